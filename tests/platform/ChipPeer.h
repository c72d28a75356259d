// The far end of a SOCK_SEQPACKET socket pair, played by a simulated chip on a thread of its
// own: it takes one 65-byte output report per message and answers each, so that the hidraw
// backend's report I/O runs on real descriptors without hardware.
#pragma once

#include <tarvik/HidHost.h>
#include <tarvik/sim/SimChip.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

namespace Tarvik::Test {

// A write to a socket whose far end has gone raises SIGPIPE; a hidraw node never does. The
// tests take the error instead.
inline const bool kSigpipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

struct SocketPair {
    int host = -1;
    int peer = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0) {
            host = fds[0];
            peer = fds[1];
        }
    }
    ~SocketPair() {
        CloseHost();
        ClosePeer();
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    void CloseHost() {
        if (host >= 0) {
            ::close(host);
            host = -1;
        }
    }
    void ClosePeer() {
        if (peer >= 0) {
            ::close(peer);
            peer = -1;
        }
    }
};

class ChipPeer {
public:
    enum class Framing { Unnumbered, Numbered };  // 64-byte answers, or 65 with a report ID

    // Serves `chip` on `peerFd` until the host end closes or HangUp is called. Takes ownership
    // of `peerFd`.
    ChipPeer(Sim::SimChip& chip, int peerFd, Framing framing = Framing::Unnumbered)
        : chip_(chip), fd_(peerFd), framing_(framing), thread_([this] { Serve(); }) {}
    ~ChipPeer() { HangUp(); }
    ChipPeer(const ChipPeer&) = delete;
    ChipPeer& operator=(const ChipPeer&) = delete;

    // The next `count` requests are taken and not answered.
    void DropNextAnswers(int count) { drop_ = count; }
    // The next answer is preceded by a message that is no report of the chip (10 bytes), both
    // queued at once (unnumbered framing).
    void SendJunkBeforeNextAnswer() { junk_ = true; }
    int Requests() const { return requests_; }

    // The chip goes away: its end of the pair is closed.
    void HangUp() {
        if (thread_.joinable()) {
            ::shutdown(fd_, SHUT_RDWR);
            thread_.join();
            ::close(fd_);
        }
    }

private:
    void Serve() {
        HidHost::Report wire;
        for (;;) {
            const ssize_t n = ::recv(fd_, wire.data(), wire.size(), 0);
            if (n <= 0) {
                return;
            }
            ++requests_;
            EXPECT_EQ(n, static_cast<ssize_t>(HidHost::kReportSize));
            EXPECT_EQ(wire[0], 0) << "report ID";
            if (drop_ > 0) {
                --drop_;
                continue;
            }
            Sim::Report64 request;
            std::memcpy(request.data(), wire.data() + 1, request.size());
            Sim::Report64 answer = chip_.Answer(request);
            if (junk_.exchange(false)) {
                SendAfterJunk(answer);
                continue;
            }
            if (framing_ == Framing::Numbered) {
                wire[0] = 0;
                std::memcpy(wire.data() + 1, answer.data(), answer.size());
                ::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL);
            } else {
                ::send(fd_, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
    }

    // The junk and the answer in one call, so that both are queued together.
    void SendAfterJunk(Sim::Report64& answer) {
        std::uint8_t junk[10] = {};
        iovec parts[2] = {{junk, sizeof junk}, {answer.data(), answer.size()}};
        mmsghdr messages[2] = {};
        for (int i = 0; i < 2; ++i) {
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        ::sendmmsg(fd_, messages, 2, MSG_NOSIGNAL);
    }

    Sim::SimChip& chip_;
    int fd_;
    Framing framing_;
    std::atomic<int> drop_{0};
    std::atomic<bool> junk_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace Tarvik::Test
