// The Linux host: HID interfaces are the kernel's hidraw nodes. Enumeration reads sysfs, reports
// move with plain write and read on /dev/hidrawN, and waits are bounded with poll.
#pragma once

#include <tarvik/HidHost.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace Tarvik::detail {

class LinuxHidHost : public HidHost {
public:
    // The roots are the places of sysfs and of the device nodes, so that tests can lay out a
    // tree of their own.
    explicit LinuxHidHost(std::string sysfsRoot = "/sys", std::string devRoot = "/dev");

    // The USB hidraw nodes in numeric order of N: hardware ID "HID\VID_vvvv&PID_pppp" (with
    // "&MI_nn" when the USB interface number is known) and path <devRoot>/hidrawN.
    std::vector<Interface> ListHidInterfaces() override;
    // Every hidraw node, of any bus, from sysfs alone: the IDs of HID_ID, the hardware ID as
    // above for a USB node (empty otherwise), and the product string the kernel read from a USB
    // device at enumeration (its sysfs "product"), or else the HID device's HID_NAME.
    std::vector<DeviceInfo> ListAllHidDevices() override;
    // One descriptor per call, opened blocking (reads wait in poll, never in read). On failure,
    // kInvalidHandle and LastOpenError() holds errno.
    Handle Open(const std::u16string& path, Access access) override;
    // The rest works on any descriptor (a hidraw node, a socket in tests). Write is one plain
    // write, bounded by the kernel (a USB hidraw write ends with ETIMEDOUT after its own
    // time-out of about 5 s, which counts as TimedOut); Read waits for input in poll for
    // timeoutMs (longer by up to a tick of the coarse clock when signals interrupt it), then
    // reads.
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override;
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override;
    void Close(Handle handle) override;
    void SleepMs(unsigned ms) override;
    // An exclusive flock on the descriptor's open file, without waiting: another process's
    // claim on the same node refuses it (kDeviceInUse). The link's own second descriptor of the
    // node is never claimed, so it does not collide with the first. A file system without
    // flock claims nothing and succeeds.
    bool Claim(Handle handle, const std::u16string& path) override;
    // The HID device's unique ID (HID_UNIQ in its uevent), which the kernel fills with the USB
    // serial-number string (and a uhid device with its own), read from sysfs without opening the
    // node. False for a path that is not <devRoot>/hidrawN or a node without the entry.
    bool SerialNumber(const std::u16string& path, std::u16string& serial) override;
    // Reads whatever poll shows as queued, waiting up to quietMs for each next one.
    int Drain(Handle handle, unsigned quietMs) override;

    // The value of KEY in uevent text: KEY=value fields, each ended by `separator` ('\n' in a
    // sysfs uevent file, '\0' in a netlink uevent message); empty when there is none.
    static std::string_view UeventField(std::string_view text, char separator,
                                        std::string_view key);

    // How a write that failed with errno `error` ends: ETIMEDOUT (the kernel's bound ran out)
    // TimedOut, a vanished device Gone, anything else Failed.
    static Outcome WriteFailure(int error);

    // A watch of the hidraw nodes from the kernel's uevents (LinuxInterfaceWatch.h), or of sysfs
    // every kHidInterfacePollMs where the system refuses the netlink socket.
    std::unique_ptr<HidInterfaceWatch> WatchHidInterfaces() override;
    // The USB hidraw nodes as ListHidInterfaces lists them, each with the serial number the
    // kernel holds for its HID device (HID_UNIQ), as arrivals.
    std::vector<HidInterfaceChange> ListNodes() const;
    // One node's identity by its name ("hidrawN"), as ListNodes gives it; false when it is not
    // a USB hidraw node (or it is gone).
    bool NodeIdentity(const std::string& name, HidInterfaceChange& node) const;
    // The path of node `name` ("hidrawN"), as ListHidInterfaces gives it.
    std::u16string NodePath(const std::string& name) const;
    const std::string& SysfsRoot() const { return sysfsRoot_; }
    const std::string& DevRoot() const { return devRoot_; }

    // errno of this host's most recent failed Open or Claim (kDeviceInUse for a node another
    // process holds), 0 after a successful one or before any.
    int LastOpenError() const override { return lastOpenError_; }

private:
    std::string sysfsRoot_;
    std::string devRoot_;
    std::atomic<int> lastOpenError_{0};
};

}  // namespace Tarvik::detail
