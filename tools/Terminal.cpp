#include "Terminal.h"

#include "Output.h"

#include "base/SecureWipe.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace Tarvik::Tool {

namespace {

// Strips the line end (LF or CR LF).
void Chomp(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
}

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
