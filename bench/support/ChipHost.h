// An in-process host with one simulated chip and nothing else: a write hands the request to the
// chip at once, a read returns its answer. Unlike the simulator's own host it keeps no log, so
// that what a benchmark counts or times is the library's work. The chip's own allocations are
// not counted.
#pragma once

#include "AllocCount.h"

#include <tarvik/HidHost.h>
#include <tarvik/sim/SimChip.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Bench {

inline constexpr std::uint16_t kVid = 0x1234;
inline constexpr std::uint16_t kPid = 0x0042;

class ChipHost final : public HidHost {
public:
    ChipHost() : chip_(kVid, kPid) {}

    Sim::SimChip& Chip() { return chip_; }
    // Reports the chip received since the last call.
    std::uint64_t TakeRequests() { return std::exchange(requests_, 0); }

    std::vector<Interface> ListHidInterfaces() override {
        return {{u"HID\\VID_1234&PID_0042", u"/bench/chip"}};
    }
    Handle Open(const std::u16string&, Access access) override {
        return access == Access::Write ? 1 : 2;
    }
    Outcome Write(Handle, const Report& report, unsigned) override {
        NotCounting chipsOwn;
        Sim::Report64 request;
        std::copy(report.begin() + 1, report.end(), request.begin());
        answer_ = chip_.Answer(request);
        pending_ = true;
        ++requests_;
        return Outcome::Completed;
    }
    Outcome Read(Handle, Report& report, unsigned) override {
        if (!pending_) {
            return Outcome::TimedOut;
        }
        pending_ = false;
        report[0] = 0;
        std::copy(answer_.begin(), answer_.end(), report.begin() + 1);
        return Outcome::Completed;
    }
    void Close(Handle) override {}
    void SleepMs(unsigned) override {}

private:
    Sim::SimChip chip_;
    Sim::Report64 answer_{};
    bool pending_ = false;
    std::uint64_t requests_ = 0;
};

}  // namespace Tarvik::Bench
