// A host that plays the chip badly on purpose: which HID interfaces exist, whether a device
// opens, how each transfer ends and what every answer holds all come from the fuzzer's input.
// It also watches how the library uses the seam and stops the run at the first misuse: a handle
// closed twice, a transfer on a closed or unknown handle or in the wrong direction, a report
// without report ID 0, a time-out other than 1000 ms.
#pragma once

#include "FuzzInput.h"

#include <tarvik/HidHost.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Fuzz {

// Ends the run with a message; the fuzzer records the input as a crash.
[[noreturn]] void Fail(const std::string& what);

class FuzzHost final : public HidHost {
public:
    explicit FuzzHost(FuzzInput& input) : in_(input) {}

    // The IDs that a "matching" interface carries in its hardware ID.
    void SetIds(std::uint32_t vid, std::uint32_t pid) {
        vid_ = vid;
        pid_ = pid;
    }
    // While set, every answer to CMD_GET_SPI_SETTINGS reports this transfer size (the native
    // transfer trusts it to size the caller's buffers).
    void ForceTxferSize(std::optional<std::uint16_t> size) { forcedTxferSize_ = size; }

    int OpenHandles() const;
    // Interfaces of the most recent enumeration.
    int LastListed() const { return lastListed_; }
    // Since the counters were last cleared: calls of Write (of any outcome), and calls of any
    // kind but Close and SleepMs.
    int Writes() const { return writes_; }
    int Calls() const { return calls_; }
    void ClearCounters() {
        writes_ = 0;
        calls_ = 0;
    }

    std::vector<Interface> ListHidInterfaces() override;
    Handle Open(const std::u16string& path, Access access) override;
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override;
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override;
    void Close(Handle handle) override;
    void SleepMs(unsigned ms) override;

private:
    struct HandleState {
        Access access;
        bool open;
    };

    HandleState& Use(Handle handle, Access direction, const char* what);
    Outcome DrawOutcome();
    std::u16string DrawHardwareId();
    std::u16string DrawPath();
    void BuildAnswer(Report& report);

    FuzzInput& in_;
    std::uint32_t vid_ = 0;
    std::uint32_t pid_ = 0;
    std::optional<std::uint16_t> forcedTxferSize_;
    std::map<Handle, HandleState> handles_;
    Handle nextHandle_ = 3;
    int lastListed_ = 0;
    int writes_ = 0;
    int calls_ = 0;
    std::array<std::uint8_t, 64> lastRequest_{};
};

}  // namespace Tarvik::Fuzz
