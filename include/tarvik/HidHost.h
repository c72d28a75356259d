// The host seam: every operation the device link needs of the host's HID stack. The link calls
// nothing of the host but these; the system's own backend, the simulator and test fakes all
// implement this one class.
#pragma once

#include <tarvik/Export.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik {

class TARVIK_INTERFACE_API HidHost {
public:
    using Handle = std::intptr_t;
    static constexpr Handle kInvalidHandle = -1;
    static constexpr std::size_t kReportSize = 65;  // report ID 0, then 64 bytes
    using Report = std::array<std::uint8_t, kReportSize>;
    enum class Access { Write, Read };
    // Completed: the report moved. TimedOut: not within the time-out (the transfer is cancelled).
    // Gone: the device is no longer there (unplugged); the link drops it as on a time-out.
    // Failed: any other failure; the link state stays as it is.
    enum class Outcome { Completed, TimedOut, Failed, Gone };
    struct Interface {
        std::u16string hardwareId;  // first string of the hardware-ID list, as the host gives it
        std::u16string path;        // device path, as the host gives it
    };

    virtual ~HidHost() = default;
    // The present HID interfaces, in the host's enumeration order.
    virtual std::vector<Interface> ListHidInterfaces() = 0;
    // kInvalidHandle when the path cannot be opened.
    virtual Handle Open(const std::u16string& path, Access access) = 0;
    // Sends one output report; waits at most timeoutMs. A timed-out write is cancelled first.
    virtual Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) = 0;
    // Receives one input report into `report` (byte 0 = report ID); waits at most timeoutMs.
    // A timed-out read is cancelled first and writes nothing into `report` afterwards.
    virtual Outcome Read(Handle handle, Report& report, unsigned timeoutMs) = 0;
    virtual void Close(Handle handle) = 0;
    virtual void SleepMs(unsigned ms) = 0;
};

// The host that the link uses. Until UseHidHost names one, the system's own.
TARVIK_API HidHost& CurrentHidHost();
// Makes `host` the one the link uses (nullptr: the system's own) and returns the previous
// one (nullptr when that was the system's own). The caller keeps ownership.
TARVIK_API HidHost* UseHidHost(HidHost* host);

}  // namespace Tarvik
