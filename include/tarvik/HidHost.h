// The host seam: every operation the device link needs of the host's HID stack. The link calls
// nothing of the host but these; the system's own backend, the simulator and test fakes all
// implement this one class.
#pragma once

#include <tarvik/Export.h>
#include <tarvik/HostDiagnostics.h>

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

    // The members below have defaults, so that a host written without them keeps working as
    // before: it has no claims, nothing to drain, and reports no open errors.

    /// Takes the device that `handle` (opened on `path`) reaches for this process alone, until
    /// `handle` is closed; other processes that use the library are refused it meanwhile. False
    /// when another process holds it (LastOpenError() then says so). The default claims nothing
    /// and returns true.
    virtual bool Claim(Handle /*handle*/, const std::u16string& /*path*/) { return true; }
    /// Throws away every input report already queued on `handle`, without waiting for more,
    /// at most kDrainLimit of them; returns how many. The default throws away nothing and
    /// returns 0: a host whose reads never deliver a report that arrived before the request (a
    /// fake that answers every read, say) has nothing to drain.
    virtual int Drain(Handle /*handle*/) { return 0; }
    /// Why this host's most recent Open or Claim failed: a system error number (errno on POSIX,
    /// GetLastError on Windows; kDeviceInUse for a device another process holds), or 0 when it
    /// succeeded or the host does not tell. The default returns 0.
    virtual int LastOpenError() const { return 0; }

    static constexpr int kDrainLimit = 256;  // bounds a drain on a device that never stops sending
};

// The host that the link uses. Until UseHidHost names one, the system's own.
TARVIK_API HidHost& CurrentHidHost();
// Makes `host` the one the link uses (nullptr: the system's own) and returns the previous
// one (nullptr when that was the system's own). The caller keeps ownership.
TARVIK_API HidHost* UseHidHost(HidHost* host);

}  // namespace Tarvik
