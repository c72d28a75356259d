/// @file
/// A host that passes every call on to another host and writes a line for each: every report
/// sent and received (password bytes masked), opens, closes and sleeps, each with the time since
/// the trace began. For finding out what the library and a chip said to each other.
///
///   Tarvik::TracingHidHost trace(Tarvik::CurrentHidHost());   // lines on standard error
///   Tarvik::UseHidHost(&trace);
#pragma once

#include <tarvik/Export.h>
#include <tarvik/HidHost.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace Tarvik {

/// The host seam with a trace: another host's calls, each written as one line.
class TARVIK_API TracingHidHost : public HidHost {
public:
    /// Receives one trace line at a time, without its line end. It must not call the library.
    using Sink = std::function<void(std::string_view line)>;

    /// Traces the calls made to another host.
    /// @param inner The host that does the work; kept by the caller, and to outlive this host.
    /// @param sink Where the lines go; without one, to standard error.
    explicit TracingHidHost(HidHost& inner, Sink sink = {});
    /// Ends the trace; the library must not use this host any more.
    ~TracingHidHost() override;
    TracingHidHost(const TracingHidHost&) = delete;             ///< Not copyable.
    TracingHidHost& operator=(const TracingHidHost&) = delete;  ///< Not copyable.

    /// The inner host's interfaces; the trace line gives their number.
    /// @return What the inner host lists.
    std::vector<Interface> ListHidInterfaces() override;
    /// The inner host's devices; the trace line gives their number.
    /// @return What the inner host lists.
    std::vector<DeviceInfo> ListAllHidDevices() override;
    /// The inner host's open; the trace line gives the path and the handle, or the failure.
    /// @param path The device path.
    /// @param access What the handle is for.
    /// @return The inner host's handle.
    Handle Open(const std::u16string& path, Access access) override;
    /// The inner host's write; the trace line gives the report (masked) and any failure.
    /// @param handle A handle from Open.
    /// @param report The report to send.
    /// @param timeoutMs The longest wait.
    /// @return The inner host's outcome.
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override;
    /// The inner host's read; the trace line gives the report received, or the failure.
    /// @param handle A handle from Open.
    /// @param report Receives the report.
    /// @param timeoutMs The longest wait.
    /// @return The inner host's outcome.
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override;
    /// The inner host's close, traced.
    /// @param handle A handle from Open.
    void Close(Handle handle) override;
    /// The inner host's sleep, traced.
    /// @param ms How long.
    void SleepMs(unsigned ms) override;
    /// The inner host's claim; the trace line gives the handle and whether another process
    /// holds the device.
    /// @param handle A handle from Open.
    /// @param path The path it was opened on.
    /// @return The inner host's answer.
    bool Claim(Handle handle, const std::u16string& path) override;
    /// Asks the inner host, untraced.
    /// @param path A listed path.
    /// @param serial Receives the serial number when the inner host knows it.
    /// @return The inner host's answer.
    bool SerialNumber(const std::u16string& path, std::u16string& serial) override;
    /// The inner host's drain; a line when it threw reports away.
    /// @param handle A handle from Open.
    /// @param quietMs How long no report must arrive.
    /// @return How many the inner host threw away.
    int Drain(Handle handle, unsigned quietMs) override;
    /// The inner host's reason for its last failed open or claim.
    /// @return What the inner host says.
    int LastOpenError() const override;
    /// The wrapped host's watch, unchanged: the watch crosses no report, so there is nothing
    /// to trace.
    /// @return What the wrapped host gives.
    std::unique_ptr<HidInterfaceWatch> WatchHidInterfaces() override;

    /// A report as the trace shows it: "[00] 10 00 2a", the report ID, then the 64 bytes in hex
    /// up to the last one that is not zero; in a request the password bytes show as "**".
    /// @param report The report as it crossed the seam.
    /// @param request True for a report sent to the chip, false for one received.
    /// @return The text.
    static std::string FormatReport(const Report& report, bool request);

private:
    void Emit(const char* text);

    HidHost& inner_;
    Sink sink_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace Tarvik
