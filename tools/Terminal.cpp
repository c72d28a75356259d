#include "Terminal.h"

#include "Output.h"

#include "base/SecureWipe.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <optional>

namespace Tarvik::Tool {

namespace {

// Strips the line end (LF or CR LF).
void Chomp(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
}

// One line from `fd`, read a byte at a time (so that nothing after the line is consumed and no
// buffer holds a copy) into a string whose memory is reserved once. Nothing when the input ended
// before any byte.
std::optional<Secret> ReadLine(int fd) {
    std::string line;
    line.reserve(PasswordReader::kMaxLine + 1);
    Secret held(std::move(line));  // wiped on every way out
    std::string& text = held.Text();
    bool any = false;
    bool tooLong = false;
    char c = 0;
    for (;;) {
        const auto n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        any = true;
        if (c == '\n') {
            break;
        }
        if (text.size() < PasswordReader::kMaxLine) {
            text.push_back(c);
        } else {
            tooLong = true;
        }
    }
    *static_cast<volatile char*>(&c) = 0;
    if (tooLong) {
        throw UsageError("the password line is longer than " +
                         std::to_string(PasswordReader::kMaxLine) + " bytes; nothing was sent");
    }
    if (!any) {
        return std::nullopt;
    }
    Chomp(text);
    return held;
}

#ifdef _WIN32

// The console whose echo is off while a password is typed, and the mode to give back to it when
// Ctrl+C ends the tool.
HANDLE quietConsole = INVALID_HANDLE_VALUE;
DWORD echoingMode = 0;

BOOL WINAPI RestoreEchoOnInterrupt(DWORD) {
    if (quietConsole != INVALID_HANDLE_VALUE) {
        ::SetConsoleMode(quietConsole, echoingMode);
    }
    return FALSE;  // the default handler ends the tool
}

// Reads one line from the console with echo off (also when standard input is redirected).
Secret ReadFromTerminal(const std::string& prompt) {
    const HANDLE in =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    if (in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &saved)) {
        if (in != INVALID_HANDLE_VALUE) {
            ::CloseHandle(in);
        }
        throw UsageError("there is no console to ask for the password",
                         "give the password on standard input with --password-stdin");
    }
    const HANDLE out =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    echoingMode = saved;
    quietConsole = in;
    ::SetConsoleCtrlHandler(RestoreEchoOnInterrupt, TRUE);
    ::SetConsoleMode(in, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                             ENABLE_PROCESSED_INPUT);
    const std::string shown = prompt + ": ";
    DWORD written = 0;
    if (out != INVALID_HANDLE_VALUE) {
        ::WriteConsoleA(out, shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr);
    }
    // UTF-16 from the console, to UTF-8 for the library; every buffer is wiped after use.
    // The console hands over a whole line (with its CR LF) once Enter is pressed.
    std::wstring wide;
    wchar_t chunk[128];
    DWORD got = 0;
    while (wide.find(L'\n') == std::wstring::npos &&
           ::ReadConsoleW(in, chunk, static_cast<DWORD>(std::size(chunk)), &got, nullptr) &&
           got > 0) {
        wide.append(chunk, got);
    }
    Tarvik::detail::SecureWipe(chunk, sizeof chunk);
    wide.resize(std::min(wide.find_first_of(L"\r\n"), wide.size()));
    ::SetConsoleMode(in, saved);
    quietConsole = INVALID_HANDLE_VALUE;
    ::SetConsoleCtrlHandler(RestoreEchoOnInterrupt, FALSE);
    if (out != INVALID_HANDLE_VALUE) {
        ::WriteConsoleA(out, "\r\n", 2, &written, nullptr);  // the line end that was not echoed
        ::CloseHandle(out);
    }
    ::CloseHandle(in);
    std::string line;
    if (!wide.empty()) {
        const int size = ::WideCharToMultiByte(
            CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        line.resize(static_cast<std::size_t>(size));
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line.data(),
                              size, nullptr, nullptr);
        Tarvik::detail::SecureWipe(wide.data(), wide.size() * sizeof(wchar_t));
    }
    return Secret(std::move(line));
}

bool StderrIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

#else

// The terminal whose echo is off while a password is typed, so that a signal that ends or stops
// the tool turns it back on first (and a stopped tool that continues turns it off again).
volatile sig_atomic_t quietTerminal = -1;
termios echoingSettings{};
termios quietSettings{};

// The signals that can end or stop the prompt, and what they did before.
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction previousActions[std::size(kPromptSignals)];

void OnPromptSignal(int signal);

void Install(int signal, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, previous);
}

void OnPromptSignal(int signal) {
    const int saved = errno;
    const int fd = quietTerminal;
    if (fd >= 0) {
        ::tcsetattr(fd, TCSAFLUSH, &echoingSettings);
    }
    // The signal's own action now: the end of the tool, or a stop until SIGCONT.
    Install(signal, SIG_DFL, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    // Only a stop comes back here: continued, the prompt goes on without echo.
    Install(signal, OnPromptSignal, nullptr);
    if (fd >= 0) {
        ::tcsetattr(fd, TCSAFLUSH, &quietSettings);
    }
    errno = saved;
}

// Reads one line from the controlling terminal with echo off.
Secret ReadFromTerminal(const std::string& prompt) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw UsageError("there is no terminal to ask for the password",
                         "give the password on standard input with --password-stdin");
    }
    termios saved{};
    const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
    if (isTerminal) {
        echoingSettings = saved;
        quietSettings = saved;
        quietSettings.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quietSettings.c_lflag |= ECHONL;
        quietTerminal = fd;
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
            Install(kPromptSignals[i], OnPromptSignal, &previousActions[i]);
        }
        ::tcsetattr(fd, TCSAFLUSH, &quietSettings);
    }
    const std::string shown = prompt + ": ";
    [[maybe_unused]] ssize_t written = ::write(fd, shown.data(), shown.size());
    std::optional<Secret> line;
    std::exception_ptr error;
    try {
        line = ReadLine(fd);
    } catch (...) {
        error = std::current_exception();
    }
    if (isTerminal) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        quietTerminal = -1;
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
            ::sigaction(kPromptSignals[i], &previousActions[i], nullptr);
        }
    }
    ::close(fd);
    if (error) {
        std::rethrow_exception(error);
    }
    if (!line) {
        throw UsageError("no password was typed; nothing was sent");
    }
    return std::move(*line);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

#endif

Secret ReadFromStdin() {
    std::optional<Secret> line = ReadLine(0);  // standard input
    if (!line) {
        throw UsageError("no password on standard input",
                         "with --password-stdin, give each password on a line of its own");
    }
    return std::move(*line);
}

}  // namespace

Secret& Secret::operator=(Secret&& other) noexcept {
    Wipe();
    text_ = std::move(other.text_);
    other.Wipe();
    return *this;
}

void Secret::Wipe() {
    // All the memory the string holds, not only its present length: a moved-from short string
    // keeps its characters in its own buffer.
    Tarvik::detail::SecureWipe(text_.data(), text_.capacity());
    text_.clear();
}

#ifdef _WIN32

// Windows writes no core files; its crash reports are the system's to configure.
CoreDumpsOff::CoreDumpsOff() : dumpable_(0), coreLimit_(0), limitSaved_(false) {}

CoreDumpsOff::~CoreDumpsOff() = default;

#else

CoreDumpsOff::CoreDumpsOff() : dumpable_(::prctl(PR_GET_DUMPABLE)), coreLimit_(0) {
    ::prctl(PR_SET_DUMPABLE, 0);
    rlimit limit{};
    limitSaved_ = ::getrlimit(RLIMIT_CORE, &limit) == 0;
    if (limitSaved_) {
        coreLimit_ = limit.rlim_cur;
        limit.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &limit);
    }
}

CoreDumpsOff::~CoreDumpsOff() {
    if (limitSaved_) {
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(coreLimit_);
        ::setrlimit(RLIMIT_CORE, &limit);
    }
    if (dumpable_ > 0) {
        ::prctl(PR_SET_DUMPABLE, dumpable_);
    }
}

#endif

Secret PasswordReader::Read(const std::string& prompt) {
    return fromStdin_ ? ReadFromStdin() : ReadFromTerminal(prompt);
}

Secret PasswordReader::ReadNew(const std::string& prompt) {
    Secret first = Read(prompt);
    if (!fromStdin_) {
        Secret again = Read("Repeat it");
        if (!(first == again)) {
            throw UsageError("the two passwords differ; nothing was changed");
        }
    }
    return first;
}

bool StdoutIsTerminal() {
#ifdef _WIN32
    return ::_isatty(::_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) == 1;
#endif
}

unsigned TerminalColumns() {
    constexpr unsigned kDefault = 80;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
        return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
    }
#else
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    return kDefault;
}

namespace {
struct ThreadRow {
    ProgressBoard* board = nullptr;
    std::size_t row = 0;
    std::string label;
};
thread_local ThreadRow threadRow;
}  // namespace

ProgressBoard::ProgressBoard(std::size_t rows) : rows_(rows), shown_(StderrIsTerminal()) {
    if (shown_) {
        for (std::size_t i = 0; i < rows_; ++i) {
            std::fputc('\n', stderr);
        }
        std::fflush(stderr);
    }
}

ProgressBoard::~ProgressBoard() = default;

void ProgressBoard::Draw(std::size_t row, const std::string& text) {
    if (!shown_ || row >= rows_) {
        return;
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    // Up to the row, the line anew, and back below the board.
    const int up = static_cast<int>(rows_ - row);
    std::fprintf(stderr, "\x1b[%dA\r%s\x1b[K\x1b[%dB\r", up, text.c_str(), up);
    std::fflush(stderr);
}

void SetThreadProgressRow(ProgressBoard* board, std::size_t row, std::string label) {
    threadRow = {board, row, std::move(label)};
}

void SetThreadProgressLabel(std::string label) { threadRow.label = std::move(label); }

Progress::Progress(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), shown_(StderrIsTerminal()) {}

Progress::~Progress() {
    if (threadRow.board != nullptr) {
        return;  // the row stays, showing where the chip got to
    }
    if (shown_ && lastPercent_ >= 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size() + 72), "");
        std::fflush(stderr);
    }
}

void Progress::Set(std::size_t done) {
    if (!shown_ || total_ == 0) {
        return;
    }
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == lastPercent_) {
        return;
    }
    lastPercent_ = percent;
    constexpr int kBar = 24;
    const int filled = percent * kBar / 100;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char rate[48] = "";
    if (seconds > 0.2 && done > 0) {  // after 0.2 s the rate no longer jumps with each step
        const double perSecond = static_cast<double>(done) / seconds;
        const double left = static_cast<double>(total_ - std::min(done, total_)) / perSecond;
        std::snprintf(rate, sizeof rate, " %.1f KiB/s, %d:%02d left", perSecond / 1024,
                      static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    }
    char line[256];
    // Padded to the longest line it writes, so that a shorter one covers a longer one.
    std::snprintf(line, sizeof line, "%s [%s%s] %3d%% of %zu bytes%-40s", label_.c_str(),
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(kBar - filled), '.').c_str(), percent,
                  total_, rate);
    if (threadRow.board != nullptr) {
        threadRow.board->Draw(threadRow.row, threadRow.label + ": " + line);
        return;
    }
    std::fprintf(stderr, "\r%s", line);
    std::fflush(stderr);
}

}  // namespace Tarvik::Tool
