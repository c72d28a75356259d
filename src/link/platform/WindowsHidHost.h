// The Windows host: HID interfaces come from SetupAPI's HID interface class, reports move with
// overlapped WriteFile and ReadFile on the interface path, each waited out on an event of the
// calling thread's own, so that links on several threads use the host at the same time.
#pragma once

#include <tarvik/HidHost.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct _GUID;  // the system's GUID, declared by windows.h

namespace Tarvik::detail {

class WindowsHidHost : public HidHost {
public:
    WindowsHidHost() = default;
    ~WindowsHidHost() override;
    WindowsHidHost(const WindowsHidHost&) = delete;
    WindowsHidHost& operator=(const WindowsHidHost&) = delete;

    // The present HID interfaces in SetupAPI's order: the first string of each one's hardware
    // ID list and its interface path. An interface whose hardware ID cannot be read is skipped.
    std::vector<Interface> ListHidInterfaces() override;
    // The same interfaces with the IDs their hardware IDs name and the name the bus reported
    // when the system enumerated the device (DEVPKEY_Device_BusReportedDeviceDesc: a USB
    // device's product string), read from the system's records without opening the device.
    std::vector<DeviceInfo> ListAllHidDevices() override;
    // Device interface notifications (WindowsInterfaceWatch.h), or SetupAPI every
    // kHidInterfacePollMs where the system gives no notifications.
    std::unique_ptr<HidInterfaceWatch> WatchHidInterfaces() override;
    // Shared for reading and writing, existing devices only, overlapped transfers. On failure,
    // kInvalidHandle and LastOpenError() holds GetLastError().
    Handle Open(const std::u16string& path, Access access) override;
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override;
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override;
    // Also ends the handle's claim, if it has one.
    void Close(Handle handle) override;
    void SleepMs(unsigned ms) override;
    // A named kernel object per device path (its name made from the path, letters lowered):
    // the first process to create it holds the device until the handle is closed (or the
    // process ends); any other creation of the name is refused with kDeviceInUse (ERROR_BUSY).
    // A system that cannot make the object claims nothing and succeeds.
    bool Claim(Handle handle, const std::u16string& path) override;
    // Reads with time-out quietMs until a read does not complete.
    int Drain(Handle handle, unsigned quietMs) override;

    // GetLastError() of this host's most recent failed Open or Claim (kDeviceInUse for a device
    // another process holds), 0 after a successful one.
    int LastOpenError() const override { return lastOpenError_; }

private:
    // Starts one overlapped transfer of a whole report and waits it out, however it ends.
    Outcome Transfer(Handle handle, bool write, std::uint8_t* buffer, unsigned timeoutMs);

    std::atomic<int> lastOpenError_{0};
    std::mutex mutex_;                // guards claims_
    std::map<Handle, void*> claims_;  // each claimed handle's named object
};

// The published HID device interface class.
extern const ::_GUID kHidInterfaceClass;
// The present HID interfaces with their serial numbers, as arrivals.
std::vector<HidInterfaceChange> ListHidNodes();
// The hardware ID and serial number of the interface at `path`; false when it is not present.
bool InterfaceIdentity(const std::u16string& path, HidInterfaceChange& change);

}  // namespace Tarvik::detail
