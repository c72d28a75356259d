/*
 * Plays the device side of a report exchange on its own thread, which starts in the constructor
 * and blocks on the far descriptor. Each request is answered before the next is read, so exchanges
 * are strictly serial. Shutting down the near end wakes the thread and lets the destructor join
 * it.
 */
#include "SocketChip.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Tarvik::Bench {

SocketChip::SocketChip(Kind kind) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        std::perror("socketpair");
        std::abort();
    }
    near_ = fds[0];
    far_ = fds[1];
    if (kind == Kind::Simulated) {
        chip_ = std::make_unique<Sim::SimChip>(0x1234, 0x0042);
    }
    // Started last, because Serve uses far_ and chip_ without a lock.
    thread_ = std::thread([this] { Serve(); });
}

SocketChip::~SocketChip() {
    // Shutting the socket down reaches every descriptor of it, also those the link still holds.
    ::shutdown(near_, SHUT_RDWR);
    // Joining before the closes keeps the thread from reading a descriptor number that has been
    // closed and reused.
    thread_.join();
    ::close(near_);
    ::close(far_);
}

void SocketChip::Serve() {
    std::array<std::uint8_t, 65> output{};
    for (;;) {
        const ssize_t n = ::read(far_, output.data(), output.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // hung up
        }
        Sim::Report64 request{};
        for (std::size_t i = 1; i < output.size(); ++i) {
            request[i - 1] = output[i];  // byte 0 is the report ID
        }
        Sim::Report64 answer{};
        if (chip_) {
            answer = chip_->Answer(request);
        } else {
            answer[0] = request[0];  // echo, status 0
        }
        // Counted before the write, so whoever has received an answer already finds it in
        // Requests().
        ++requests_;
        if (::write(far_, answer.data(), answer.size()) < 0) {
            return;
        }
    }
}

}  // namespace Tarvik::Bench
