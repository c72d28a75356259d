#include "Terminal.h"

#include "Output.h"

#include "base/SecureWipe.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>

namespace Tarvik::Tool {

namespace {

// Strips the line end (LF or CR LF).
void Chomp(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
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

// The terminal whose echo is off while a password is typed, so that an interrupt turns it back
// on before the tool ends.
int quietTerminal = -1;
termios echoingSettings{};

void RestoreEchoAndDie(int signal) {
    if (quietTerminal >= 0) {
        ::tcsetattr(quietTerminal, TCSAFLUSH, &echoingSettings);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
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
    using Handler = void (*)(int);
    Handler previousInt = SIG_DFL;
    Handler previousTerm = SIG_DFL;
    if (isTerminal) {
        echoingSettings = saved;
        quietTerminal = fd;
        previousInt = std::signal(SIGINT, RestoreEchoAndDie);
        previousTerm = std::signal(SIGTERM, RestoreEchoAndDie);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const std::string shown = prompt + ": ";
    [[maybe_unused]] ssize_t written = ::write(fd, shown.data(), shown.size());
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    c = 0;
    if (isTerminal) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        quietTerminal = -1;
        std::signal(SIGINT, previousInt);
        std::signal(SIGTERM, previousTerm);
    }
    ::close(fd);
    Chomp(line);
    Secret secret(std::move(line));
    return secret;
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

#endif

Secret ReadFromStdin() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        throw UsageError("no password on standard input",
                         "with --password-stdin, give each password on a line of its own");
    }
    Chomp(line);
    return Secret(std::move(line));
}

}  // namespace

Secret& Secret::operator=(Secret&& other) noexcept {
    Wipe();
    text_ = std::move(other.text_);
    other.Wipe();
    return *this;
}

void Secret::Wipe() {
    Tarvik::detail::SecureWipe(text_.data(), text_.size());
    text_.clear();
}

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

Progress::Progress(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), shown_(StderrIsTerminal()) {}

Progress::~Progress() {
    if (shown_ && lastPercent_ >= 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size() + 32), "");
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
    std::fprintf(stderr, "\r%s: %zu of %zu bytes (%d%%)", label_.c_str(), done, total_, percent);
    std::fflush(stderr);
}

}  // namespace Tarvik::Tool
