#include "link/platform/LinuxInterfaceWatch.h"

#include "link/platform/PollingInterfaceWatch.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

namespace Tarvik::detail {

namespace {

constexpr unsigned kKernelGroup = 1;  // the kernel's own uevents (udev's re-sent ones are 2)
constexpr std::string_view kHidraw = "hidraw";

int OpenUeventSocket() {
    const int fd =
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        return -1;
    }
    // A larger queue where the process may force it, else as large as the limit allows.
    const int size = LinuxInterfaceWatch::kReceiveBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A node name the kernel gives: "hidraw" and digits, nothing that could lead elsewhere.
bool IsNodeName(std::string_view name) {
    if (name.size() <= kHidraw.size() || name.substr(0, kHidraw.size()) != kHidraw ||
        name.size() > kHidraw.size() + 10) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kHidraw.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

LinuxInterfaceWatch::LinuxInterfaceWatch(const LinuxHidHost& nodes, int source)
    : nodes_(nodes.SysfsRoot(), nodes.DevRoot()),
      source_(source >= 0 ? source : OpenUeventSocket()),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    try {
        buffer_.resize(kMessageLimit + 1);
        present_ = nodes_.ListNodes();
        for (HidInterfaceChange& node : present_) {
            node.present = true;
            known_[node.path] = node;
        }
    } catch (...) {
        // Out of memory: the watch starts from the nodes it could take.
    }
}

LinuxInterfaceWatch::~LinuxInterfaceWatch() {
    if (source_ >= 0) {
        ::close(source_);
    }
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

void LinuxInterfaceWatch::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

void LinuxInterfaceWatch::Take(std::string_view message, std::vector<HidInterfaceChange>& changes) {
    // "action@devpath", then the fields; messages of udev's own format start "libudev".
    const std::size_t header = message.find('\0');
    if (header == std::string_view::npos || message.substr(0, 7) == "libudev") {
        return;
    }
    const std::string_view fields = message.substr(header + 1);
    if (LinuxHidHost::UeventField(fields, '\0', "SUBSYSTEM") != kHidraw) {
        return;
    }
    const std::string_view action = LinuxHidHost::UeventField(fields, '\0', "ACTION");
    const std::string_view name = LinuxHidHost::UeventField(fields, '\0', "DEVNAME");
    if (!IsNodeName(name)) {
        return;
    }
    if (action == "add") {
        HidInterfaceChange node;
        if (!nodes_.NodeIdentity(std::string(name), node)) {
            return;  // not a USB node, or gone again already (its remove follows)
        }
        const auto before = known_.find(node.path);
        if (before != known_.end()) {
            if (before->second.hardwareId == node.hardwareId &&
                before->second.serial == node.serial) {
                return;  // listed at the start and announced once more
            }
            changes.push_back(
                {false, false, before->second.hardwareId, node.path, before->second.serial});
        }
        known_[node.path] = node;
        changes.push_back(std::move(node));
    } else if (action == "remove") {
        const std::u16string path = nodes_.NodePath(std::string(name));
        const auto known = known_.find(path);
        if (known == known_.end()) {
            return;  // not a USB node, or its arrival was never seen complete
        }
        changes.push_back({false, false, known->second.hardwareId, path, known->second.serial});
        known_.erase(known);
    }
}

void LinuxInterfaceWatch::Resync(std::vector<HidInterfaceChange>& changes) {
    KnownInterfaces now;
    for (HidInterfaceChange& node : nodes_.ListNodes()) {
        now.emplace(node.path, std::move(node));
    }
    AppendDifference(known_, std::move(now), changes);
}

bool LinuxInterfaceWatch::Drain(std::vector<HidInterfaceChange>& changes) {
    for (;;) {
        sockaddr_nl sender{};
        iovec chunk{buffer_.data(), buffer_.size()};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &chunk;
        header.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(source_, &header, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            if (errno == ENOBUFS) {
                Resync(changes);  // uevents were lost: the nodes as they are now
                continue;
            }
            return false;
        }
        if (n == 0 && header.msg_namelen == 0) {
            return false;  // a test's stream end: the source is gone
        }
        // Only the kernel sends uevents; anything else on the socket is not one.
        if (header.msg_namelen >= sizeof(sa_family_t) && sender.nl_family == AF_NETLINK &&
            sender.nl_pid != 0) {
            continue;
        }
        if ((header.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(n) > kMessageLimit) {
            continue;
        }
        Take(std::string_view(buffer_.data(), static_cast<std::size_t>(n)), changes);
    }
}

bool LinuxInterfaceWatch::Wait(std::vector<HidInterfaceChange>& changes, unsigned timeoutMs) {
    if (!Ok()) {
        return false;
    }
    try {
        if (TakePresent(first_, present_, changes)) {
            return Drain(changes);
        }
        const std::size_t before = changes.size();
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p[2] = {{source_, POLLIN, 0}, {wake_, POLLIN, 0}};
            const int rc = ::poll(p, 2,
                                  static_cast<int>(std::clamp<std::int64_t>(
                                      left, 0, std::numeric_limits<int>::max())));
            if (rc < 0 && errno != EINTR) {
                return false;
            }
            if (rc > 0 && (p[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
                return true;
            }
            if (rc > 0 && (p[0].revents & (POLLERR | POLLNVAL)) != 0 &&
                (p[0].revents & POLLIN) == 0) {
                return false;
            }
            if (rc > 0 && !Drain(changes)) {
                return false;
            }
            if (changes.size() != before || Clock::now() >= deadline) {
                return true;
            }
        }
    } catch (...) {
        return true;  // out of memory for a change: tried again at the next Wait
    }
}

}  // namespace Tarvik::detail
