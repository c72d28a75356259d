// The Linux host's watch of its hidraw nodes: the kernel's uevents, received on a netlink socket
// (the kernel's own multicast group, so no udev daemon is needed), for the hidraw subsystem. A
// node's identity is read from sysfs when it arrives and remembered for its departure, when
// sysfs no longer has it. When the socket's queue overflowed and uevents were lost, the nodes
// are listed again and the difference reported.
#pragma once

#include "link/platform/LinuxHidHost.h"

#include <tarvik/HidInterfaceWatch.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvik::detail {

class LinuxInterfaceWatch : public HidInterfaceWatch {
public:
    // The uevent socket's receive buffer: room for thousands of uevents while the watch's
    // thread is busy elsewhere.
    static constexpr int kReceiveBuffer = 1 << 20;
    // The largest uevent message taken (the kernel's are at most 2 KiB).
    static constexpr std::size_t kMessageLimit = 8192;

    // Watches the nodes of `nodes`' tree (its sysfs and device roots). Without `source`, a
    // netlink uevent socket of its own; with one, that descriptor's datagrams are the uevents
    // (for tests; it is closed with the watch). The present nodes are listed after the socket
    // is bound, so that no node that arrives meanwhile is missed.
    explicit LinuxInterfaceWatch(const LinuxHidHost& nodes, int source = -1);
    ~LinuxInterfaceWatch() override;
    LinuxInterfaceWatch(const LinuxInterfaceWatch&) = delete;
    LinuxInterfaceWatch& operator=(const LinuxInterfaceWatch&) = delete;

    // Whether the socket and the wake-up descriptor were made.
    bool Ok() const { return source_ >= 0 && wake_ >= 0; }
    bool Wait(std::vector<HidInterfaceChange>& changes, unsigned timeoutMs) override;
    void Wake() override;
    // Lists the nodes again and appends what differs from the nodes known (after lost uevents).
    void Resync(std::vector<HidInterfaceChange>& changes);
    // One uevent message: a change of a hidraw node appended, anything else ignored.
    void Take(std::string_view message, std::vector<HidInterfaceChange>& changes);

private:
    // Reads every queued message; false when the socket broke.
    bool Drain(std::vector<HidInterfaceChange>& changes);

    LinuxHidHost nodes_;
    int source_ = -1;
    int wake_ = -1;
    bool first_ = true;
    std::vector<HidInterfaceChange> present_;
    std::map<std::u16string, HidInterfaceChange> known_;  // by path (KnownInterfaces)
    std::vector<char> buffer_;
};

}  // namespace Tarvik::detail
