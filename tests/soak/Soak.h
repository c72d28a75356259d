// The fault soak's pieces (soak_test.cpp runs it): its operations, each drawn at random with
// what it must do to the chip (Op); the helpers the operations of every area share; and the run
// itself (Soak), whose operations are made area by area in RuntimeOps.cpp, SettingsOps.cpp,
// UsbOps.cpp, ProtectionOps.cpp and FacadeOps.cpp, and whose host events are in HostEvents.cpp.
#pragma once

#include <tarvik/DevFunctions.h>
#include <tarvik/DevIO.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/Protocol.h>
#include <tarvik/ReturnCodes.h>
#include <tarvik/sim/SimHost.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik::Test {

using Sim::ChipState;
using Sim::Report64;
using Sim::SimHost;
using Access = HidHost::Access;
using Outcome = HidHost::Outcome;
using DeviceId = SimHost::DeviceId;

inline constexpr std::uint16_t kVid = 0x1234;
inline constexpr std::uint16_t kPid = 0x0042;
inline constexpr int kChips = 3;
inline constexpr std::uint16_t kMaxTxferSize = 150;
inline constexpr std::uint64_t kDefaultSeed = 20261222;
inline constexpr long kDefaultSteps = 40000;

// ---- Operations -------------------------------------------------------------------------------

struct Op {
    using Apply = std::function<void(ChipState&)>;
    using Value = std::function<bool(long long, const ChipState&)>;
    using After = std::function<bool(const ChipState&)>;
    // Any result: whether the caller's buffers are right for it (the chip reached, before the
    // step, or null when none was reached).
    using Post = std::function<bool(long long, const ChipState*)>;
    Op(std::string opName, std::function<long long()> opCall, Apply opApply = {},
       Value opValue = {}, After opAfter = {}, bool opExchanges = true)
        : name(std::move(opName)),
          call(std::move(opCall)),
          apply(std::move(opApply)),
          value(std::move(opValue)),
          after(std::move(opAfter)),
          exchanges(opExchanges) {}

    std::string name;
    std::function<long long()> call;
    // The chip after the operation succeeded; empty for operations that change no block.
    std::function<void(ChipState&)> apply;
    // For getters: whether a non-negative result is right for the chip as it was before.
    std::function<bool(long long, const ChipState&)> value;
    // After a success, further checks of the caller's buffers against the chip before.
    std::function<bool(const ChipState&)> after;
    bool exchanges = true;
    Post post;
};

using Rng = std::mt19937_64;

inline int Pick(Rng& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}
inline bool Chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }

inline Sim::ChipSettingsCopy& ChipCopy(ChipState& s, int which) {
    return which == PWRUP_DEFAULTS_ONLY ? s.chipPowerUp : s.chipCurrent;
}
inline const Sim::ChipSettingsCopy& ChipCopy(const ChipState& s, int which) {
    return which == PWRUP_DEFAULTS_ONLY ? s.chipPowerUp : s.chipCurrent;
}
inline Sim::SpiSettingsCopy& SpiCopy(ChipState& s, int which) {
    return which == PWRUP_DEFAULTS_ONLY ? s.spiPowerUp : s.spiCurrent;
}
inline const Sim::SpiSettingsCopy& SpiCopy(const ChipState& s, int which) {
    return which == PWRUP_DEFAULTS_ONLY ? s.spiPowerUp : s.spiCurrent;
}

// A read-modify-write of the copies a selector names: fields outside the change stay; the
// option byte loses bits 5 to 7, which the library does not carry.
inline std::function<void(ChipState&)> ChangeChip(
    int which, std::function<void(Sim::ChipSettingsCopy&)> change) {
    return [which, change](ChipState& s) {
        for (int copy : {CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY}) {
            if (which == BOTH || which == copy) {
                Sim::ChipSettingsCopy& c = ChipCopy(s, copy);
                c.options &= 0x1F;
                change(c);
            }
        }
    };
}
inline std::function<void(ChipState&)> ChangeSpi(
    int which, std::function<void(Sim::SpiSettingsCopy&)> change) {
    return [which, change](ChipState& s) {
        for (int copy : {CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY}) {
            if (which == BOTH || which == copy) {
                change(SpiCopy(s, copy));
            }
        }
    };
}

inline void SetOptionBits(Sim::ChipSettingsCopy& c, std::uint8_t mask, std::uint8_t bits) {
    c.options = static_cast<std::uint8_t>((c.options & ~mask) | (bits & mask));
}

inline std::array<std::uint8_t, 8> PasswordField(const std::string& passwd) {
    std::array<std::uint8_t, 8> field{};
    std::copy_n(passwd.begin(), std::min<std::size_t>(8, passwd.size()), field.begin());
    return field;
}

inline std::u16string Truncated(const std::u16string& text) { return text.substr(0, 29); }

class Soak {
public:
    Soak(std::uint64_t seed, long steps) : rng_(seed), seed_(seed), steps_(steps) {
        for (int i = 0; i < kChips; ++i) {
            chips_.push_back(sim_.AddChip(kVid, kPid));
            order_.push_back(chips_.back());
        }
        keyboard_ = sim_.AddInterface(u"HID\\VID_0001&PID_0001", u"sim://keyboard");
        order_.insert(order_.begin() + 1, keyboard_);
        sim_.SetEnumerationOrder(order_);
    }

    void Run();

private:
    // Steps.
    void HostEvent();
    void Reselect(DeviceId chip);
    void OperationStep(bool allowFaults);
    Op MakeOp();
    Op MakeRuntimeOp();
    Op MakeChipSettingsOp();
    Op MakeSpiSettingsOp();
    Op MakeUsbOp();
    Op MakeFacadeOp();
    Op MakeProtectionOp();

    // What the link is expected to do.
    std::optional<DeviceId> SelectedChip()
        const;  // the plugged chip at the selected index and path
    std::vector<DeviceId> PluggedChips() const;
    int Index(DeviceId chip) const;

    [[noreturn]] void Broken(const std::string& what);
    std::string Where() const;

    // Chip state before each step.
    std::vector<ChipState> Snapshot();
    std::optional<std::uint16_t> MaxTxferSize();

    SimHost sim_;
    Sim::ScopedHost use_{sim_};
    DevSettings init_{kVid, kPid};
    DevIO io_{kVid, kPid};  // initialises the link again, as an application of the facade does
    DevSettings settings_;
    DevFunctions functions_;
    DevSpecial special_;
    Rng rng_;
    std::uint64_t seed_;
    long steps_;
    long step_ = 0;
    std::vector<DeviceId> chips_;
    DeviceId keyboard_ = -1;
    std::vector<DeviceId> order_;
    std::string lastOp_;
    std::string lastFault_;
    // The methods the run has called, by name (the selection queries of the checks among them).
    mutable std::set<std::string> stepped_;

    // The chip the link reached with the last successful exchange, while nothing happened on the
    // host since: the next fault-free exchange must reach it again.
    std::optional<DeviceId> healthy_;
    // A re-plug of the selected chip: 2 while the first exchange may still meet the handles of
    // before (only when nothing since the unplug could have told the link), 1 when the next
    // exchange must reach the chip.
    struct Replug {
        DeviceId chip;
        bool mayFailOnce;
    };
    std::optional<Replug> replug_;
    std::vector<bool> noticed_ = std::vector<bool>(kChips + 1, true);

    // What the run went through, printed at its end.
    std::map<long long, long> results_;
    long writesDone_ = 0;
    long replugsSeen_ = 0;
    long replugsStale_ = 0;  // of which the first exchange met the handles of before
    long faults_ = 0;
    long hostEvents_ = 0;
    // Fault-free operations in a row that found no connected chip.
    int disconnectedRun_ = 0;
    // TARVIK_SOAK_TRACE=1 prints every operation.
    bool trace_ = std::getenv("TARVIK_SOAK_TRACE") != nullptr;

public:
    void PrintSummary() const;
    const std::set<std::string>& Stepped() const { return stepped_; }
};

}  // namespace Tarvik::Test
