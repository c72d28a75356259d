#include "Terminal.h"

#include "Output.h"

#include "base/SecureWipe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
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
        const ssize_t n = ::read(fd, &c, 1);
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

Secret ReadFromStdin() {
    std::optional<Secret> line = ReadLine(STDIN_FILENO);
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
    : label_(std::move(label)), total_(total), shown_(::isatty(STDERR_FILENO) == 1) {}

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
