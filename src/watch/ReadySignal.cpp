/*
 * Keeps a waitable descriptor in step with the flag set_, through an event on Windows and a pipe
 * elsewhere. Open has to succeed before Set has an effect. Set makes the descriptor ready and
 * Clear takes that back; set_ turns repeated calls into no-ops, so a second Set adds no second
 * byte to the pipe.
 */
#include "watch/ReadySignal.h"

#ifdef _WIN32
#include "base/WinApi.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#endif

namespace Tarvik::detail {

#ifdef _WIN32

ReadySignal::~ReadySignal() {
    if (event_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(event_));
    }
}

bool ReadySignal::Open() {
    // TRUE asks for manual reset: a finished wait leaves the event signalled until Clear.
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event_ != nullptr;
}

void ReadySignal::Set() {
    if (!set_ && event_ != nullptr) {
        set_ = SetEvent(static_cast<HANDLE>(event_)) != 0;
    }
}

void ReadySignal::Clear() {
    if (set_) {
        ResetEvent(static_cast<HANDLE>(event_));
        set_ = false;
    }
}

std::intptr_t ReadySignal::Descriptor() const {
    return event_ != nullptr ? reinterpret_cast<std::intptr_t>(event_) : -1;
}

#else

ReadySignal::~ReadySignal() {
    for (const int fd : {read_, write_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool ReadySignal::Open() {
    int fds[2];
    if (::pipe(fds) != 0) {
        return false;
    }
    read_ = fds[0];
    write_ = fds[1];
    // With non-blocking ends, neither Set nor Clear can hang on the pipe.
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void ReadySignal::Set() {
    if (set_ || write_ < 0) {
        return;
    }
    const char one = 1;
    ssize_t n = 0;
    do {
        n = ::write(write_, &one, 1);
    } while (n < 0 && errno == EINTR);
    // A failed write leaves set_ false, so the next Set tries again.
    set_ = n == 1;
}

void ReadySignal::Clear() {
    if (!set_) {
        return;
    }
    char byte = 0;
    ssize_t n = 0;
    do {
        n = ::read(read_, &byte, 1);
    } while (n < 0 && errno == EINTR);
    set_ = false;
}

std::intptr_t ReadySignal::Descriptor() const { return read_; }

#endif

}  // namespace Tarvik::detail
