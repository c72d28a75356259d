// A host that passes everything on to another host and writes a line for each call: every
// report sent and received (password bytes masked), opens, closes and sleeps, each with the time
// since the trace began. For finding out what the library and a chip said to each other.
//
//   Tarvik::TracingHidHost trace(Tarvik::CurrentHidHost());   // stderr by default
//   Tarvik::UseHidHost(&trace);
#pragma once

#include <tarvik/Export.h>
#include <tarvik/HidHost.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace Tarvik {

class TARVIK_API TracingHidHost : public HidHost {
public:
    /// Receives one trace line at a time, without its line end. It must not call the library.
    using Sink = std::function<void(std::string_view line)>;

    /// Traces the calls made to `inner` (kept by the caller, and to outlive this host). Without
    /// a sink the lines go to standard error.
    explicit TracingHidHost(HidHost& inner, Sink sink = {});
    ~TracingHidHost() override;
    TracingHidHost(const TracingHidHost&) = delete;
    TracingHidHost& operator=(const TracingHidHost&) = delete;

    /// The inner host's interfaces; the trace line gives their number.
    std::vector<Interface> ListHidInterfaces() override;
    /// The inner host's handle; the trace line gives the path and the handle, or the failure.
    Handle Open(const std::u16string& path, Access access) override;
    /// The inner host's write; the trace line gives the report (masked) and any failure.
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override;
    /// The inner host's read; the trace line gives the report received, or the failure.
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override;
    /// The inner host's close, traced.
    void Close(Handle handle) override;
    /// The inner host's sleep, traced.
    void SleepMs(unsigned ms) override;

    /// The trace line of a report as it crossed the seam: report ID, then the 64 bytes in hex
    /// with the trailing zero bytes left out, the bytes of a password in a request shown as "**".
    static std::string FormatReport(const Report& report, bool request);

private:
    void Emit(const char* text);

    HidHost& inner_;
    Sink sink_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace Tarvik
