// The host on the hidapi library: HID interfaces as hidapi enumerates them, reports through its
// write and timed read. The backend for systems without a native one (macOS, the BSDs), and on
// Linux over hidapi's hidraw build for the kernel guest to compare with the native backend.
#pragma once

#include <tarvik/HidHost.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Tarvik::detail {

class HidapiHidHost : public HidHost {
public:
    HidapiHidHost();
    ~HidapiHidHost() override;
    HidapiHidHost(const HidapiHidHost&) = delete;
    HidapiHidHost& operator=(const HidapiHidHost&) = delete;

    // The USB HID interfaces in hidapi's order: hardware ID "HID\VID_vvvv&PID_pppp" (with
    // "&MI_nn" when the interface number is known) and hidapi's path.
    std::vector<Interface> ListHidInterfaces() override;
    // Every device hidapi enumerates, of any bus: its IDs and product string as hidapi has them
    // (on Linux from sysfs; some systems' hidapi reads the string from the device), the
    // hardware ID as above for the devices ListHidInterfaces lists (empty for others).
    std::vector<DeviceInfo> ListAllHidDevices() override;
    // hidapi's enumeration (with the serial numbers) every kHidInterfacePollMs, from the watch's
    // thread: hidapi has no notifications of its own.
    std::unique_ptr<HidInterfaceWatch> WatchHidInterfaces() override;
    // A handle on the device at `path`. Handles on one path share one hidapi device, so that
    // systems whose hidapi opens devices exclusively still give the link its two handles. On
    // failure, kInvalidHandle and LastOpenError() holds errno (EIO when hidapi left none).
    Handle Open(const std::u16string& path, Access access) override;
    // One hid_write of the 65 bytes (report ID first).
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override;
    // One hid_read_timeout; a report without its report-ID byte gets ID 0 put in front.
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override;
    // Also ends the handle's claim, if it has one.
    void Close(Handle handle) override;
    void SleepMs(unsigned ms) override;

    // Where hidapi's path names a device node (Linux), an exclusive flock on a descriptor of the
    // node's own, as the native backend takes: the two backends refuse each other's processes
    // alike. Where it does not (macOS), nothing is claimed.
    bool Claim(Handle handle, const std::u16string& path) override;
    // Reads with time-out quietMs until a read does not complete.
    int Drain(Handle handle, unsigned quietMs) override;
    // hidapi's serial number of the device at `path`, from its enumeration (no device opened).
    bool SerialNumber(const std::u16string& path, std::u16string& serial) override;
    // errno of this host's most recent failed Open, 0 after a successful one.
    int LastOpenError() const override { return lastOpenError_; }

private:
    struct Device {
        void* device;  // hid_device*
        int users;
    };
    void* DeviceOf(Handle handle) const;

    // Guards the tables and hidapi's enumeration; transfers run outside it, each on its own
    // device, so that links on different devices use the host at the same time.
    mutable std::mutex mutex_;
    std::map<std::string, Device> devices_;  // by path
    std::map<Handle, std::string> handles_;  // handle -> path
    std::map<Handle, int> claims_;           // handle -> the descriptor that holds its claim
    Handle nextHandle_ = 1;
    std::atomic<int> lastOpenError_{0};
};

}  // namespace Tarvik::detail
