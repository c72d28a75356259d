// A long seeded mix of every operation on three simulated chips, with time-outs, vanished
// devices, wrong echoes, refusals, unplugging and plugging, and changes of the enumeration
// order. A shadow of each chip says what it must hold: a setter that returned 0 is on the chip;
// a failed one changed at most the blocks whose write reached the chip, each to the new value
// or not at all; a block that no write reached is as it was (the EEPROM byte by byte, the
// GPIO words, both copies of both settings blocks, the USB key parameters, the strings). After
// every step: the chip agrees with its shadow, getters returned what the chip holds, every
// negative result is a return code, no host misuse, few open handles, and a chip re-plugged at
// the selected index under the selected path is reached again at once.
//
// ctest runs a fixed seed for a few seconds. A longer run:
//   TARVIK_SOAK_SEED=7 TARVIK_SOAK_STEPS=200000 build/tests/soak/soak_tests
// or the same as arguments: soak_tests --seed=7 --steps=200000
#include "Operations.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevIO.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/Protocol.h>
#include <tarvik/ReturnCodes.h>
#include <tarvik/sim/SimHost.h>

#include <gtest/gtest.h>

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
namespace {

using Sim::ChipState;
using Sim::Report64;
using Sim::SimHost;
using Access = HidHost::Access;
using Outcome = HidHost::Outcome;
using DeviceId = SimHost::DeviceId;

// Builds random library calls, each with a prediction of its effect, runs them on three simulated
// chips and stops at the first disagreement. Run chooses between a host event, a new selection and
// an operation. OperationStep copies the chips' states before and after a call and compares the
// difference with the recorded requests and the prediction. What the link should manage next
// passes between steps in healthy_, replug_ and noticed_, which each step must leave right for its
// successor. At the end, the names in stepped_ are matched against the shared operation table.
constexpr std::uint16_t kVid = 0x1234;
constexpr std::uint16_t kPid = 0x0042;
constexpr int kChips = 3;
// Upper limit for the transfer sizes the mix writes to a chip; 0 is drawn as well.
constexpr std::uint16_t kMaxTxferSize = 150;
constexpr std::uint64_t kDefaultSeed = 20261222;
constexpr long kDefaultSteps = 40000;

// ---- What the chip holds, block by block ------------------------------------------------------

enum Block {
    // The values index kBlockNames and the written flags in OperationStep, so they must stay
    // consecutive from 0, with kBlocks last as their count.
    ChipCur,
    ChipPu,
    SpiCur,
    SpiPu,
    UsbKey,
    Product,
    Manufacturer,
    Eeprom,
    GpioDir,
    GpioVal,
    kBlocks
};
// The order is that of Block; a name out of place would make a failure message blame the wrong
// block.
constexpr const char* kBlockNames[kBlocks] = {"current chip settings", "power-up chip settings",
                                              "current SPI settings",  "power-up SPI settings",
                                              "USB key parameters",    "product string",
                                              "manufacturer string",   "EEPROM",
                                              "GPIO directions",       "GPIO values"};

bool SameChipCopy(const Sim::ChipSettingsCopy& a, const Sim::ChipSettingsCopy& b) {
    // Access control is left out here because only the power-up copy is compared on it, in
    // SameBlock.
    return a.pinDes == b.pinDes && a.dfltOutput == b.dfltOutput && a.dfltDir == b.dfltDir &&
           a.options == b.options;
}
bool SameSpiCopy(const Sim::SpiSettingsCopy& a, const Sim::SpiSettingsCopy& b) {
    return a.bitRate == b.bitRate && a.idleCsVal == b.idleCsVal && a.activeCsVal == b.activeCsVal &&
           a.csToDataDly == b.csToDataDly && a.dataToDataDly == b.dataToDataDly &&
           a.dataToCsDly == b.dataToCsDly && a.txferSize == b.txferSize && a.spiMd == b.spiMd;
}

bool SameBlock(Block block, const ChipState& a, const ChipState& b) {
    switch (block) {
    case ChipCur:
        return SameChipCopy(a.chipCurrent, b.chipCurrent);
    case ChipPu:
        // Access control and the password count as part of this block, since the protection
        // setters change them together with the power-up chip settings.
        return SameChipCopy(a.chipPowerUp, b.chipPowerUp) &&
               a.chipPowerUp.accessCtrl == b.chipPowerUp.accessCtrl && a.password == b.password;
    case SpiCur:
        return SameSpiCopy(a.spiCurrent, b.spiCurrent);
    case SpiPu:
        return SameSpiCopy(a.spiPowerUp, b.spiPowerUp);
    case UsbKey:
        return a.usb.vid == b.usb.vid && a.usb.pid == b.usb.pid &&
               a.usb.pwrOptions == b.usb.pwrOptions && a.usb.reqCurrent == b.usb.reqCurrent;
    case Product:
        return a.product == b.product;
    case Manufacturer:
        return a.manufacturer == b.manufacturer;
    case Eeprom:
        return a.eeprom == b.eeprom;
    case GpioDir:
        return a.gpioDir == b.gpioDir;
    case GpioVal:
        return a.gpioVal == b.gpioVal;
    case kBlocks:
        break;
    }
    return true;
}

// The block a request writes, if any.
std::optional<Block> WrittenBlock(const Report64& request) {
    // The first byte is the command. Reads, transfers and password entries end in the default
    // branch, so OperationStep treats them as changing nothing.
    switch (request[0]) {
    case CMD_SET_CHIP_SETTINGS:
        return ChipCur;
    case CMD_SET_SPI_SETTINGS:
        return SpiCur;
    case CMD_WRITE_EEPROM:
        return Eeprom;
    case CMD_SET_GPIO_DIR:
        return GpioDir;
    case CMD_SET_GPIO_VAL:
        return GpioVal;
    case CMD_SET_NVRAM_PARAM:
        // All permanent parameters share one command, and the second byte tells which is meant. A
        // subcode that is not listed counts as no block, so a change it made would be reported as
        // one without a write.
        switch (request[1]) {
        case NVRAM_CHIP_SETTINGS:
            return ChipPu;
        case NVRAM_SPI_SETTINGS:
            return SpiPu;
        case NVRAM_USB_KEY_PARAMS:
            return UsbKey;
        case NVRAM_PRODUCT_NAME:
            return Product;
        case NVRAM_MANUFACTURER_NAME:
            return Manufacturer;
        default:
            return std::nullopt;
        }
    default:
        return std::nullopt;
    }
}

// ---- Operations -------------------------------------------------------------------------------

struct Op {
    using Apply = std::function<void(ChipState&)>;
    using Value = std::function<bool(long long, const ChipState&)>;
    using After = std::function<bool(const ChipState&)>;
    // Any result: whether the caller's buffers are right for it (the chip reached, before the
    // step, or null when none was reached).
    using Post = std::function<bool(long long, const ChipState*)>;
    // The arguments after the call are optional, and an empty function switches off the check it
    // stands for. The post check is not among them; builders that need it assign it afterwards.
    Op(std::string opName, std::function<long long()> opCall, Apply opApply = {},
       Value opValue = {}, After opAfter = {}, bool opExchanges = true)
        : name(std::move(opName)),
          call(std::move(opCall)),
          apply(std::move(opApply)),
          value(std::move(opValue)),
          after(std::move(opAfter)),
          exchanges(opExchanges) {}

    // Ends up in failure messages and in the coverage check, so the part before any parenthesis
    // must be the real method name.
    std::string name;
    std::function<long long()> call;
    // The chip after the operation succeeded; empty for operations that change no block.
    std::function<void(ChipState&)> apply;
    // For getters: whether a non-negative result is right for the chip as it was before.
    std::function<bool(long long, const ChipState&)> value;
    // After a success, further checks of the caller's buffers against the chip before.
    std::function<bool(const ChipState&)> after;
    // When false, the result says nothing reliable about an exchange, and OperationStep leaves the
    // link's expectations as they are unless a fault was injected.
    bool exchanges = true;
    // Runs after failures too, unlike the value and after checks, and so has to accept each result
    // that can occur.
    Post post;
};

using Rng = std::mt19937_64;

// The method an operation's name calls: "SetAllChipSettings(1)" and "Settings.GetVid" name
// SetAllChipSettings and GetVid.
std::string MethodOf(const std::string& name) {
    // The parenthesis is cut off first so that nothing in the argument part can be taken for a
    // separator. A name without a dot or space stays whole, because npos + 1 is 0.
    // "DevSettings_M::GetVid" is such a name and therefore does not count as a call of GetVid.
    const std::string call = name.substr(0, name.find('('));
    return call.substr(call.find_last_of(". ") + 1);
}

// Both ends are included: Pick(rng, 0, 2) can return 0, 1 or 2.
int Pick(Rng& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
bool Chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }

Sim::ChipSettingsCopy& ChipCopy(ChipState& s, int which) {
    // Any selector other than the power-up one yields the current copy, BOTH included. Code that
    // means both copies has to ask for each in turn, as ChangeChip and ChangeSpi do.
    return which == PWRUP_DEFAULTS_ONLY ? s.chipPowerUp : s.chipCurrent;
}
const Sim::ChipSettingsCopy& ChipCopy(const ChipState& s, int which) {
    return which == PWRUP_DEFAULTS_ONLY ? s.chipPowerUp : s.chipCurrent;
}
Sim::SpiSettingsCopy& SpiCopy(ChipState& s, int which) {
    return which == PWRUP_DEFAULTS_ONLY ? s.spiPowerUp : s.spiCurrent;
}
const Sim::SpiSettingsCopy& SpiCopy(const ChipState& s, int which) {
    return which == PWRUP_DEFAULTS_ONLY ? s.spiPowerUp : s.spiCurrent;
}

// A read-modify-write of the copies a selector names: fields outside the change stay; the
// option byte loses bits 5 to 7, which the library does not carry.
std::function<void(ChipState&)> ChangeChip(int which,
                                           std::function<void(Sim::ChipSettingsCopy&)> change) {
    // Captures by value, because the returned function runs long after the builder's locals are
    // gone.
    return [which, change](ChipState& s) {
        for (int copy : {CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY}) {
            if (which == BOTH || which == copy) {
                Sim::ChipSettingsCopy& c = ChipCopy(s, copy);
                // Comes before the change, so that a setter of the whole byte has the last word
                // and a setter of single bits keeps the other low bits. A stored 0xF1 becomes 0x11
                // even if the change only concerns the pins.
                c.options &= 0x1F;
                change(c);
            }
        }
    };
}
std::function<void(ChipState&)> ChangeSpi(int which,
                                          std::function<void(Sim::SpiSettingsCopy&)> change) {
    return [which, change](ChipState& s) {
        for (int copy : {CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY}) {
            if (which == BOTH || which == copy) {
                // No masking is needed here: the SPI fields are carried over whole.
                change(SpiCopy(s, copy));
            }
        }
    };
}

void SetOptionBits(Sim::ChipSettingsCopy& c, std::uint8_t mask, std::uint8_t bits) {
    // The second mask keeps a value that is too large from spilling into neighbouring bits. With
    // options 0x11, mask 0x0E and mode 2, shifted to 0x04, the result is 0x15.
    c.options = static_cast<std::uint8_t>((c.options & ~mask) | (bits & mask));
}

std::array<std::uint8_t, 8> PasswordField(const std::string& passwd) {
    // Starts zeroed, so a shorter password would be padded with zeros. Longer ones are cut:
    // "Tarvik-2026" is kept as "Tarvik-2".
    std::array<std::uint8_t, 8> field{};
    std::copy_n(passwd.begin(), std::min<std::size_t>(8, passwd.size()), field.begin());
    return field;
}

// A report has room for 29 units, so a getter can return no more than that of a longer stored
// text. A shorter text comes back unchanged, since substr stops at its end.
std::u16string Truncated(const std::u16string& text) { return text.substr(0, 29); }

class Soak {
public:
    // The chips are added first, which gives them the ids 0 to 2. OperationStep relies on an id
    // being equal to the chip's position in chips_.
    Soak(std::uint64_t seed, long steps) : rng_(seed), seed_(seed), steps_(steps) {
        for (int i = 0; i < kChips; ++i) {
            chips_.push_back(sim_.AddChip(kVid, kPid));
            order_.push_back(chips_.back());
        }
        keyboard_ = sim_.AddInterface(u"HID\\VID_0001&PID_0001", u"sim://keyboard");
        // Puts an interface with other IDs between the first two chips, so that a chip's index
        // among the matching devices differs from its place in the full enumeration.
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
    // Declared after the host it refers to and before the library objects below. Members are built
    // in this order and destroyed in reverse, so the library objects live entirely within its
    // scope.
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
    // The full order of enumeration, with the keyboard and the chips that are unplugged at the
    // moment. PluggedChips filters it to get the order in which the link counts.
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
        // Cleared after the one failure it allows; a second failure in a row then stops the run.
        bool mayFailOnce;
    };
    std::optional<Replug> replug_;
    // Indexed by device id. False means that the chip was unplugged and the link has had no sign
    // of it since, neither a vanished handle nor a new listing. It starts as true because nothing
    // has been unplugged yet.
    std::vector<bool> noticed_ = std::vector<bool>(kChips + 1, true);

    // What the run went through, printed at its end.
    std::map<long long, long> results_;
    // Counts operations that predict a change and returned 0, not the write requests behind them.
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

void Soak::PrintSummary() const {
    std::printf(
        "soak: seed %llu, %ld steps, %ld host events, %ld faults injected, %ld setters "
        "done, %ld re-plugs reconnected (%ld at the second exchange)\n",
        static_cast<unsigned long long>(seed_), steps_, hostEvents_, faults_, writesDone_,
        replugsSeen_, replugsStale_);
    std::printf("soak: results");
    for (const auto& [result, count] : results_) {
        // Positive results are kept in one common bucket and left out here, since they mix values
        // with status bytes.
        if (result < 0 || result == 0) {
            std::printf(" %lld:%ld", result, count);
        }
    }
    std::printf("\n");
}

void Soak::Broken(const std::string& what) {
    // The failure is recorded before the exception is thrown, so the test fails even though the
    // exception is caught later. Throwing matters: after a mismatch the expectations no longer
    // describe the chips, and each further step would report consequences of the first error.
    ADD_FAILURE() << what << "\n  " << Where();
    throw std::runtime_error("soak stopped");
}

std::string Soak::Where() const {
    std::ostringstream out;
    out << "seed " << seed_ << ", step " << step_ << ", operation " << lastOp_
        << (lastFault_.empty() ? "" : ", fault " + lastFault_);
    return out.str();
}

std::vector<ChipState> Soak::Snapshot() {
    std::vector<ChipState> states;
    for (DeviceId chip : chips_) {
        // Copies the whole state, so later calls cannot alter the snapshot. The entries have the
        // same positions as chips_.
        states.push_back(sim_.Chip(chip).State());
    }
    return states;
}

std::vector<DeviceId> Soak::PluggedChips() const {
    std::vector<DeviceId> plugged;
    for (DeviceId id : order_) {
        // Keeps the order of enumeration and drops what the link would not count. With the order
        // chip 2, keyboard, chip 0, the result is chip 2 and chip 0, so chip 0 has index 1.
        if (id != keyboard_ && sim_.Plugged(id)) {
            plugged.push_back(id);
        }
    }
    return plugged;
}

int Soak::Index(DeviceId chip) const {
    const auto plugged = PluggedChips();
    const auto it = std::find(plugged.begin(), plugged.end(), chip);
    // -1 stands for a chip that is not plugged in.
    return it == plugged.end() ? -1 : static_cast<int>(it - plugged.begin());
}

std::optional<DeviceId> Soak::SelectedChip() const {
    char path[256];
    // A fresh object is enough to ask for the selection, because the library's objects share it;
    // no call is needed on the object that made the selection.
    DevSpecial special;
    special.GetSelectedDevInfo(path);
    stepped_.insert("GetSelectedDevInfo");
    const std::string selected = path;
    const auto plugged = PluggedChips();
    const int index = special.GetSelectedDevNum();
    // Fewer chips may be plugged in than when the selection was made, so the index can point past
    // the end.
    if (index < 0 || index >= static_cast<int>(plugged.size())) {
        return std::nullopt;
    }
    const std::u16string p = sim_.Path(plugged[static_cast<std::size_t>(index)]);
    // Index and path must both fit. If chip 0 was selected at index 0 and a change of order puts
    // chip 2 there, the path differs and no chip counts as selected. Copying character by
    // character is good enough for the plain ASCII paths of the simulator.
    if (std::string(p.begin(), p.end()) != selected) {
        return std::nullopt;
    }
    return plugged[static_cast<std::size_t>(index)];
}

std::optional<std::uint16_t> Soak::MaxTxferSize() {
    std::uint16_t size = 0;
    for (DeviceId chip : chips_) {
        // The maximum over all chips, not just the selected one, because a changed selection can
        // lead the next call to another chip. The result always holds a value, so callers may
        // dereference it directly.
        size = std::max(size, sim_.Chip(chip).State().spiCurrent.txferSize);
    }
    return size;
}

// ---- Runtime operations -----------------------------------------------------------------------

Op Soak::MakeRuntimeOp() {
    DevFunctions& f = functions_;
    // Each builder draws its arguments now and stores them in the lambdas, so that the call and
    // its prediction work with the same values.
    switch (Pick(rng_, 0, 11)) {
    case 0:
        return {"GetGpioPinDir",
                [&f] { return f.GetGpioPinDir(); },
                {},
                [](long long r, const ChipState& s) { return r == s.gpioDir; }};
    case 1: {
        const auto v = static_cast<std::uint16_t>(Pick(rng_, 0, 0xFFFF));
        return {"SetGpioPinDir", [&f, v] { return f.SetGpioPinDir(v); },
                [v](ChipState& s) { s.gpioDir = v; }};
    }
    case 2:
        return {"GetGpioPinVal",
                [&f] { return f.GetGpioPinVal(); },
                {},
                [](long long r, const ChipState& s) {
                    // A direction bit of 1 marks an input, whose level comes from outside; a 0
                    // marks an output, which reads back what was set. With direction 0x00FF,
                    // outputs 0x1234 and inputs 0xABCD the result is 0x12CD.
                    return r == ((s.gpioVal & ~s.gpioDir) | (s.gpioInputs & s.gpioDir));
                }};
    case 3: {
        const auto v = static_cast<std::uint16_t>(Pick(rng_, 0, 0xFFFF));
        return {"SetGpioPinVal", [&f, v] { return f.SetGpioPinVal(v); },
                [v](ChipState& s) { s.gpioVal = v; }};
    }
    case 4: {
        const auto a = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        return {"ReadEEProm",
                [&f, a] { return f.ReadEEProm(a); },
                {},
                [a](long long r, const ChipState& s) { return r == s.eeprom[a]; }};
    }
    // Two of the twelve draws lead here, so EEPROM writes come up twice as often as each of the
    // other kinds.
    case 5:
    case 6: {
        const auto a = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        const auto c = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        return {"WriteEEProm", [&f, a, c] { return f.WriteEEProm(a, c); },
                [a, c](ChipState& s) { s.eeprom[a] = c; }};
    }
    case 7:
        return {"GetEvntCntFromIntPin",
                [&f] { return f.GetEvntCntFromIntPin(); },
                {},
                [](long long r, const ChipState& s) { return r == s.eventCount; }};
    case 8:
        switch (Pick(rng_, 0, 2)) {
        case 0:
            return {"GetSpiBusCurOwner",
                    [&f] { return f.GetSpiBusCurOwner(); },
                    {},
                    [](long long r, const ChipState& s) { return r == s.busOwner; }};
        case 1:
            return {"GetSpiBusRelExtReqStatus",
                    [&f] { return f.GetSpiBusRelExtReqStatus(); },
                    {},
                    [](long long r, const ChipState& s) { return r == s.busRelExtReq; }};
        default:
            return {"GetPasswdAccessStatus",
                    [&f] { return f.GetPasswdAccessStatus(); },
                    {},
                    [](long long r, const ChipState& s) { return r == (s.accessGranted ? 1 : 0); }};
        }
    case 9:
        // Neither call has a prediction, so it must leave all blocks alone, and its result needs
        // only to be a plausible one.
        return Chance(rng_, 0.5) ? Op{"CancelSpiTxfer", [&f] { return f.CancelSpiTxfer(); }}
                                 : Op{"RequestSpiBusRel", [&f] { return f.RequestSpiBusRel(); }};
    default: {
        // Buffers for the largest transfer size any chip has; the loopback sends every byte
        // back, and nothing past the target chip's transfer size may be touched.
        const std::size_t room = *MaxTxferSize() + 8;
        // The buffers are shared by the call and the check, which both outlive this function. A
        // local array would be gone by the time the operation runs.
        auto tx = std::make_shared<std::vector<std::uint8_t>>(room);
        // 0xCC marks bytes that were never written. A received byte may be 0xCC as well, which
        // does no harm, since the mark is only looked for past the transfer size.
        auto rx = std::make_shared<std::vector<std::uint8_t>>(room, 0xCC);
        for (std::size_t i = 0; i < room; ++i) {
            (*tx)[i] = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        }
        Op op{"TxferSpiData", [&f, tx, rx] { return f.TxferSpiData(tx->data(), rx->data()); }};
        op.after = [tx, rx](const ChipState& s) {
            // The size comes from the chip's state before the step, because that is the size the
            // transfer had to use. A size of 0 makes the first comparison empty and requires all
            // of the buffer to be untouched.
            const std::size_t n = s.spiCurrent.txferSize;
            return std::equal(tx->begin(), tx->begin() + static_cast<long>(n), rx->begin()) &&
                   std::all_of(rx->begin() + static_cast<long>(n), rx->end(),
                               [](std::uint8_t b) { return b == 0xCC; });
        };
        return op;
    }
    }
}

// ---- Chip settings ----------------------------------------------------------------------------

Op Soak::MakeChipSettingsOp() {
    DevSettings& s = settings_;
    // A getter names one copy, so its selector is 0 or 1; a setter may also name both copies at
    // once, which is the third value.
    const int get = Pick(rng_, 0, 1);
    const int set = Pick(rng_, 0, 2);
    switch (Pick(rng_, 0, 11)) {
    case 0: {
        // The output buffers live in shared pointers because the call that fills them and the
        // check that reads them are separate lambdas, copied along with the operation.
        auto pins = std::make_shared<std::array<std::uint8_t, 9>>();
        auto out = std::make_shared<int>(), dir = std::make_shared<int>();
        auto wake = std::make_shared<bool>(), rel = std::make_shared<bool>();
        auto mode = std::make_shared<std::uint8_t>();
        Op op{"GetAllChipSettings(" + std::to_string(get) + ")", [=, &s] {
                  return s.GetAllChipSettings(get, pins->data(), out.get(), dir.get(), wake.get(),
                                              mode.get(), rel.get());
              }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) {
            const auto& c = ChipCopy(st, get);
            // The option byte holds the release flag in bit 0, the interrupt mode in bits 1 to 3
            // and remote wake-up in bit 4. A byte of 0x15 means release on, mode 2 and wake-up on.
            return *pins == c.pinDes && *out == c.dfltOutput && *dir == c.dfltDir &&
                   *wake == ((c.options & 0x10) != 0) && *mode == ((c.options & 0x0E) >> 1) &&
                   *rel == ((c.options & 0x01) != 0);
        };
        return op;
    }
    case 1: {
        std::array<std::uint8_t, 9> pins{};
        for (auto& p : pins) {
            p = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        }
        // The output word goes beyond sixteen bits on both sides on purpose. The prediction keeps
        // the low sixteen: 140000 becomes 0x22E0 and -70000 becomes 0xEE90.
        const int out = Pick(rng_, -70000, 140000), dir = Pick(rng_, 0, 0xFFFF);
        const bool wake = Chance(rng_, 0.5), rel = Chance(rng_, 0.5);
        // Values up to 9 reach beyond the three-bit field. The prediction masks them with 7, so 9
        // is expected to arrive as 1.
        const auto mode = static_cast<std::uint8_t>(Pick(rng_, 0, 9));
        return {
            "SetAllChipSettings(" + std::to_string(set) + ")",
            [=, &s] { return s.SetAllChipSettings(set, pins.data(), out, dir, wake, mode, rel); },
            ChangeChip(set, [=](Sim::ChipSettingsCopy& c) {
                c.pinDes = pins;
                c.dfltOutput = static_cast<std::uint16_t>(out);
                c.dfltDir = static_cast<std::uint16_t>(dir);
                // Built from nothing rather than merged, since this setter supplies all three
                // parts of the byte.
                c.options = static_cast<std::uint8_t>((rel ? 0x01 : 0) | ((mode & 7) << 1) |
                                                      (wake ? 0x10 : 0));
            })};
    }
    case 2: {
        std::array<std::uint8_t, 9> pins{};
        for (auto& p : pins) {
            p = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        }
        // The direction word leaves the sixteen-bit range here instead of the output word: -5 is
        // expected as 0xFFFB.
        const int out = Pick(rng_, 0, 0xFFFF), dir = Pick(rng_, -5, 0x1FFFF);
        return {"SetGpioConfig(" + std::to_string(set) + ")",
                [=, &s] { return s.SetGpioConfig(set, pins.data(), out, dir); },
                ChangeChip(set, [=](Sim::ChipSettingsCopy& c) {
                    // The options are not mentioned, so they must stay as they were, apart from
                    // the upper bits that ChangeChip removes.
                    c.pinDes = pins;
                    c.dfltOutput = static_cast<std::uint16_t>(out);
                    c.dfltDir = static_cast<std::uint16_t>(dir);
                })};
    }
    case 3:
        if (Chance(rng_, 0.5)) {
            auto pins = std::make_shared<std::array<std::uint8_t, 9>>();
            auto out = std::make_shared<int>(), dir = std::make_shared<int>();
            Op op{"GetGpioConfig(" + std::to_string(get) + ")",
                  [=, &s] { return s.GetGpioConfig(get, pins->data(), out.get(), dir.get()); }};
            op.value = [](long long r, const ChipState&) { return r == 0; };
            op.after = [=](const ChipState& st) {
                const auto& c = ChipCopy(st, get);
                return *pins == c.pinDes && *out == c.dfltOutput && *dir == c.dfltDir;
            };
            return op;
        }
        return {
            "GetGpioDfltOutput",
            [=, &s] { return s.GetGpioDfltOutput(get); },
            {},
            [=](long long r, const ChipState& st) { return r == ChipCopy(st, get).dfltOutput; }};
    case 4:
        return {"GetGpioDfltDirection",
                [=, &s] { return s.GetGpioDfltDirection(get); },
                {},
                [=](long long r, const ChipState& st) { return r == ChipCopy(st, get).dfltDir; }};
    case 5:
        return {"GetRmtWkupEnStatus",
                [=, &s] { return s.GetRmtWkupEnStatus(get); },
                {},
                [=](long long r, const ChipState& st) {
                    return r == ((ChipCopy(st, get).options & 0x10) != 0 ? 1 : 0);
                }};
    case 6: {
        const bool on = Chance(rng_, 0.5);
        return {"SetRmtWkupEnStatus(" + std::to_string(set) + ")",
                [=, &s] { return s.SetRmtWkupEnStatus(set, on); },
                ChangeChip(set, [=](auto& c) { SetOptionBits(c, 0x10, on ? 0x10 : 0); })};
    }
    case 7:
        return {"GetInterruptPinMode",
                [=, &s] { return s.GetInterruptPinMode(get); },
                {},
                [=](long long r, const ChipState& st) {
                    return r == ((ChipCopy(st, get).options & 0x0E) >> 1);
                }};
    case 8: {
        const int mode = Pick(rng_, 0, 4);
        return {"SetInterruptPinMode(" + std::to_string(set) + ")",
                [=, &s] { return s.SetInterruptPinMode(set, mode); }, ChangeChip(set, [=](auto& c) {
                    // The largest mode drawn is 4, which shifts to 0x08 and still fits the mask
                    // 0x0E. Remote wake-up and bus release on either side of the field stay as
                    // they were.
                    SetOptionBits(c, 0x0E, static_cast<std::uint8_t>(mode << 1));
                })};
    }
    case 9:
        return {"GetSpiBusReleaseEnStatus",
                [=, &s] { return s.GetSpiBusReleaseEnStatus(get); },
                {},
                [=](long long r, const ChipState& st) {
                    return r == (ChipCopy(st, get).options & 0x01);
                }};
    case 10: {
        const bool on = Chance(rng_, 0.5);
        return {"SetSpiBusReleaseEnStatus(" + std::to_string(set) + ")",
                [=, &s] { return s.SetSpiBusReleaseEnStatus(set, on); },
                ChangeChip(set, [=](auto& c) { SetOptionBits(c, 0x01, on ? 0x01 : 0); })};
    }
    default: {
        auto pins = std::make_shared<std::array<std::uint8_t, 9>>();
        Op op{"GetGpioPinDesignations(" + std::to_string(get) + ")",
              [=, &s] { return s.GetGpioPinDesignations(get, pins->data()); }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) { return *pins == ChipCopy(st, get).pinDes; };
        return op;
    }
    }
}

// ---- SPI settings -----------------------------------------------------------------------------

Op Soak::MakeSpiSettingsOp() {
    DevSettings& s = settings_;
    const int get = Pick(rng_, 0, 1);
    const int set = Pick(rng_, 0, 2);
    // Any sixteen-bit value may be stored in these fields, as the simulated transfer does not
    // depend on real timing.
    auto word = [this] { return static_cast<std::uint16_t>(Pick(rng_, 0, 0xFFFF)); };
    // Kept separate from word because the size decides how long later transfers are and how large
    // their buffers must be.
    auto size = [this] { return static_cast<std::uint16_t>(Pick(rng_, 0, kMaxTxferSize)); };
    const std::string sel = "(" + std::to_string(set) + ")";
    switch (Pick(rng_, 0, 12)) {
    case 0: {
        // The six words have the order of the getter's arguments: idle and active chip select, the
        // three delays, then the transfer size. The comparison below depends on that order.
        auto v = std::make_shared<std::array<std::uint16_t, 6>>();
        auto rate = std::make_shared<std::uint32_t>();
        auto mode = std::make_shared<std::uint8_t>();
        Op op{"GetAllSpiSettings(" + std::to_string(get) + ")", [=, &s] {
                  return s.GetAllSpiSettings(get, rate.get(), &(*v)[0], &(*v)[1], &(*v)[2],
                                             &(*v)[3], &(*v)[4], &(*v)[5], mode.get());
              }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) {
            const auto& c = SpiCopy(st, get);
            return *rate == c.bitRate && (*v)[0] == c.idleCsVal && (*v)[1] == c.activeCsVal &&
                   (*v)[2] == c.csToDataDly && (*v)[3] == c.dataToDataDly &&
                   (*v)[4] == c.dataToCsDly && (*v)[5] == c.txferSize && *mode == c.spiMd;
        };
        return op;
    }
    case 1: {
        // Takes the low 32 bits of a draw, so about half of these rates are 2^31 or more and come
        // back from GetSpiBitRate as negative numbers.
        const auto rate = static_cast<std::uint32_t>(rng_());
        const std::uint16_t a = word(), b = word(), c = word(), d = word(), e = word(), n = size();
        const auto mode = static_cast<std::uint8_t>(Pick(rng_, 0, 3));
        return {
            "SetAllSpiSettings" + sel,
            [=, &s] { return s.SetAllSpiSettings(set, rate, a, b, c, d, e, n, mode); },
            ChangeSpi(set, [=](Sim::SpiSettingsCopy& x) { x = {rate, a, b, c, d, e, n, mode}; })};
    }
    case 2:
        return {"GetSpiBitRate",
                [=, &s] { return s.GetSpiBitRate(get); },
                {},
                [=](long long r, const ChipState& st) {
                    // Compares as unsigned 32-bit values. OperationStep asks this only for results
                    // of 0 or more, so a rate from 2^31 up does not get here.
                    return static_cast<std::uint32_t>(r) == SpiCopy(st, get).bitRate;
                }};
    case 3: {
        // A range of ordinary rates that stay positive as an int, beside the unrestricted ones
        // that SetAllSpiSettings writes.
        const auto rate = static_cast<std::uint32_t>(Pick(rng_, 1000, 20000000));
        return {"SetSpiBitRate" + sel, [=, &s] { return s.SetSpiBitRate(set, rate); },
                ChangeSpi(set, [=](auto& x) { x.bitRate = rate; })};
    }
    case 4:
        return {"GetSpiCsIdleValue",
                [=, &s] { return s.GetSpiCsIdleValue(get); },
                {},
                [=](long long r, const ChipState& st) { return r == SpiCopy(st, get).idleCsVal; }};
    case 5: {
        if (Chance(rng_, 0.5)) {
            return {"GetSpiCsActiveValue",
                    [=, &s] { return s.GetSpiCsActiveValue(get); },
                    {},
                    [=](long long r, const ChipState& st) {
                        return r == SpiCopy(st, get).activeCsVal;
                    }};
        }
        // Both words are fetched by one call, so they must come from the same copy.
        auto v = std::make_shared<std::array<std::uint16_t, 2>>();
        Op op{"GetSpiCsValues(" + std::to_string(get) + ")",
              [=, &s] { return s.GetSpiCsValues(get, &(*v)[0], &(*v)[1]); }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) {
            const auto& c = SpiCopy(st, get);
            return (*v)[0] == c.idleCsVal && (*v)[1] == c.activeCsVal;
        };
        return op;
    }
    case 6: {
        const std::uint16_t idle = word(), active = word();
        return {"SetSpiCsValues" + sel, [=, &s] { return s.SetSpiCsValues(set, idle, active); },
                ChangeSpi(set, [=](auto& x) {
                    x.idleCsVal = idle;
                    x.activeCsVal = active;
                })};
    }
    case 7: {
        // 0 to 2 choose one of the single delay getters, 3 the getter of all three.
        const int which = Pick(rng_, 0, 3);
        if (which == 3) {
            auto v = std::make_shared<std::array<std::uint16_t, 3>>();
            Op op{"GetSpiDelays(" + std::to_string(get) + ")",
                  [=, &s] { return s.GetSpiDelays(get, &(*v)[0], &(*v)[1], &(*v)[2]); }};
            op.value = [](long long r, const ChipState&) { return r == 0; };
            op.after = [=](const ChipState& st) {
                const auto& c = SpiCopy(st, get);
                return (*v)[0] == c.csToDataDly && (*v)[1] == c.dataToDataDly &&
                       (*v)[2] == c.dataToCsDly;
            };
            return op;
        }
        // Indexed by which, in the same order as the two conditional chains below; all three have
        // to change together.
        const char* const kNames[] = {"GetSpiDelayCsToData", "GetSpiDelayDataToData",
                                      "GetSpiDelayDataToCs"};
        return {kNames[which],
                [=, &s] {
                    return which == 0   ? s.GetSpiDelayCsToData(get)
                           : which == 1 ? s.GetSpiDelayDataToData(get)
                                        : s.GetSpiDelayDataToCs(get);
                },
                {},
                [=](long long r, const ChipState& st) {
                    const auto& x = SpiCopy(st, get);
                    return r == (which == 0   ? x.csToDataDly
                                 : which == 1 ? x.dataToDataDly
                                              : x.dataToCsDly);
                }};
    }
    case 8: {
        const std::uint16_t a = word(), b = word(), c = word();
        return {"SetSpiDelays" + sel, [=, &s] { return s.SetSpiDelays(set, a, b, c); },
                ChangeSpi(set, [=](auto& x) {
                    // The order is that of the setter's arguments, not that of the wire, where the
                    // last two delays are swapped.
                    x.csToDataDly = a;
                    x.dataToDataDly = b;
                    x.dataToCsDly = c;
                })};
    }
    case 9:
        return {"GetSpiTxferSize",
                [=, &s] { return s.GetSpiTxferSize(get); },
                {},
                [=](long long r, const ChipState& st) { return r == SpiCopy(st, get).txferSize; }};
    case 10: {
        const std::uint16_t n = size();
        return {"SetSpiTxferSize" + sel, [=, &s] { return s.SetSpiTxferSize(set, n); },
                ChangeSpi(set, [=](auto& x) { x.txferSize = n; })};
    }
    case 11:
        return {"GetSpiMode",
                [=, &s] { return s.GetSpiMode(get); },
                {},
                [=](long long r, const ChipState& st) { return r == SpiCopy(st, get).spiMd; }};
    default: {
        const auto mode = static_cast<std::uint8_t>(Pick(rng_, 0, 3));
        return {"SetSpiMode" + sel, [=, &s] { return s.SetSpiMode(set, mode); },
                ChangeSpi(set, [=](auto& x) { x.spiMd = mode; })};
    }
    }
}

// ---- USB key parameters and strings -----------------------------------------------------------

Op Soak::MakeUsbOp() {
    DevSettings& s = settings_;
    switch (Pick(rng_, 0, 10)) {
    case 0: {
        if (Chance(rng_, 0.5)) {
            return {"GetVid",
                    [&s] { return s.GetVid(); },
                    {},
                    [](long long r, const ChipState& st) { return r == st.usb.vid; }};
        }
        // No result of its own: the IDs are 0 and 0 when the read failed.
        auto ids = std::make_shared<std::array<std::uint32_t, 2>>();
        // The method returns nothing, so the wrapper supplies a constant 0. That 0 means only that
        // the call came back.
        Op op{"GetVidPid", [=, &s] {
                  s.GetVidPid(&(*ids)[0], &(*ids)[1]);
                  return 0LL;
              }};
        op.post = [=](long long, const ChipState* st) {
            // Accepts the IDs the chip held or a pair of zeros. Without a chip only the zeros are
            // right, since there was nothing to read. One correct ID beside a zero does not pass.
            return (st != nullptr && (*ids)[0] == st->usb.vid && (*ids)[1] == st->usb.pid) ||
                   ((*ids)[0] == 0 && (*ids)[1] == 0);
        };
        // Its result does not tell whether the exchange went through: the link's checks, which
        // go by results, leave it out.
        op.exchanges = false;
        return op;
    }
    case 1:
        return {"GetPid",
                [&s] { return s.GetPid(); },
                {},
                [](long long r, const ChipState& st) { return r == st.usb.pid; }};
    case 2: {
        // Both are full 32-bit draws; the setter takes the low sixteen bits, and the prediction
        // cuts them in the same way.
        const auto vid = static_cast<std::uint32_t>(rng_()),
                   pid = static_cast<std::uint32_t>(rng_());
        return {"SetVidPid", [=, &s] { return s.SetVidPid(vid, pid); },
                [=](ChipState& st) {
                    st.usb.vid = static_cast<std::uint16_t>(vid);
                    st.usb.pid = static_cast<std::uint16_t>(pid);
                }};
    }
    case 3:
        switch (Pick(rng_, 0, 2)) {
        case 0:
            return {"GetPwrConfigSrc",
                    [&s] { return s.GetPwrConfigSrc(); },
                    {},
                    [](long long r, const ChipState& st) {
                        const std::uint8_t p = st.usb.pwrOptions;
                        // Bit 7 has precedence, so 0xC0 means source 0. With both bits clear the
                        // right answer is the error code.
                        return r == ((p & 0x80) != 0 ? 0 : (p & 0x40) != 0 ? 1 : ERR_FIELD_VALUE);
                    }};
        case 1:
            return {"GetPwrConfigRmtWkupCpbl",
                    [&s] { return s.GetPwrConfigRmtWkupCpbl(); },
                    {},
                    [](long long r, const ChipState& st) {
                        return r == ((st.usb.pwrOptions & 0x20) != 0 ? 1 : 0);
                    }};
        default: {
            // -7 is no valid source, so a call that reports success without writing the output is
            // caught.
            auto src = std::make_shared<int>(-7);
            auto wake = std::make_shared<bool>(false);
            Op op{"GetPwrConfig", [=, &s] { return s.GetPwrConfig(src.get(), wake.get()); }};
            op.value = [](long long r, const ChipState& st) {
                // Success is right only if at least one of the two source bits is set; otherwise
                // the call should have failed.
                return r == 0 && (st.usb.pwrOptions & 0xC0) != 0;
            };
            op.after = [=](const ChipState& st) {
                const std::uint8_t p = st.usb.pwrOptions;
                return *src == ((p & 0x80) != 0 ? 0 : 1) && *wake == ((p & 0x20) != 0);
            };
            return op;
        }
        }
    case 4: {
        const int src = Pick(rng_, 0, 1);
        const bool wake = Chance(rng_, 0.5);
        return {"SetPwrConfig", [=, &s] { return s.SetPwrConfig(src, wake); },
                [=](ChipState& st) {
                    // The whole byte is replaced, not merged. Source 1 with wake-up gives 0x40 |
                    // 0x20 = 0x60, whatever was there before.
                    st.usb.pwrOptions =
                        static_cast<std::uint8_t>((src == 0 ? 0x80 : 0x40) | (wake ? 0x20 : 0));
                }};
    }
    case 5:
        return {"GetReqdCurrentLd",
                [&s] { return s.GetReqdCurrentLd(); },
                {},
                [](long long r, const ChipState& st) { return r == 2 * st.usb.reqCurrent; }};
    case 6: {
        // Gives even values from 100 to 500, the range the setter accepts. Halved, they are 50 to
        // 250 and fit the one-byte field.
        const int current = 2 * Pick(rng_, 50, 250);
        return {"SetReqdCurrentLd", [=, &s] { return s.SetReqdCurrentLd(current); },
                [=](ChipState& st) { st.usb.reqCurrent = static_cast<std::uint8_t>(current / 2); }};
    }
    case 7:
    case 8: {
        const bool manufacturer = Pick(rng_, 0, 1) == 0;
        // Thirty units hold the longest text a getter can return, 29, and its terminator.
        auto text = std::make_shared<std::array<char16_t, 30>>();
        Op op{manufacturer ? "GetStringManufacturer" : "GetStringDescriptor", [=, &s] {
                  return manufacturer ? s.GetStringManufacturer(text->data())
                                      : s.GetStringDescriptor(text->data());
              }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) {
            // The constructor reads up to the terminator, so leftovers behind it are ignored. The
            // expected text is cut in the same way as the one read.
            return std::u16string(text->data()) ==
                   Truncated(manufacturer ? st.manufacturer : st.product);
        };
        return op;
    }
    case 9: {
        auto text = std::make_shared<std::array<char16_t, 30>>();
        Op op{"GetSerialNumber", [=, &s] { return s.GetSerialNumber(text->data()); }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) {
            return std::u16string(text->data()) == Truncated(st.serial);
        };
        return op;
    }
    default: {
        const bool manufacturer = Pick(rng_, 0, 1) == 0;
        std::u16string text;
        const int n = Pick(rng_, 0, 29);
        for (int i = 0; i < n; ++i) {
            // Printable ASCII only: a zero unit would end the string early and make the prediction
            // too long.
            text.push_back(static_cast<char16_t>(Pick(rng_, 0x20, 0x7E)));
        }
        // Replaces the last two units instead of appending, so the text keeps its length and stays
        // within 29 units. At least two are needed to hold the pair.
        if (n >= 2 && Chance(rng_, 0.2)) {
            text[static_cast<std::size_t>(n - 2)] = 0xD83D;  // a character outside the BMP
            text[static_cast<std::size_t>(n - 1)] = 0xDE00;
        }
        auto copy = std::make_shared<std::u16string>(text);
        return {manufacturer ? "SetStringManufacturer" : "SetStringDescriptor",
                [=, &s] {
                    return manufacturer ? s.SetStringManufacturer(copy->c_str())
                                        : s.SetStringDescriptor(copy->c_str());
                },
                [=](ChipState& st) { (manufacturer ? st.manufacturer : st.product) = text; }};
    }
    }
}

// ---- Access protection ------------------------------------------------------------------------

Op Soak::MakeProtectionOp() {
    DevSettings& s = settings_;
    DevFunctions& f = functions_;
    // Each has at least the eight characters that the library demands, and their first eight bytes
    // differ, so each of them counts as a different password on the chip.
    static const std::string kPasswords[] = {"soakpass", "Tarvik-2026", "facade-pw"};
    const std::string passwd = kPasswords[Pick(rng_, 0, 2)];
    switch (Pick(rng_, 0, 5)) {
    case 0:
        return {"GetPasswdEnStatus",
                [&s] { return s.GetPasswdEnStatus(); },
                {},
                [](long long r, const ChipState& st) {
                    return r == (st.chipPowerUp.accessCtrl == ACCESS_PASSWD ? 1 : 0);
                }};
    case 1:
        return {"GetPermanentDevLockStatus",
                [&s] { return s.GetPermanentDevLockStatus(); },
                {},
                [](long long r, const ChipState& st) {
                    return r == (st.chipPowerUp.accessCtrl == ACCESS_LOCKED ? 1 : 0);
                }};
    case 2:
        // The password is drawn without a look at the chip, so wrong entries and finally a blocked
        // chip are part of the mix. No block is predicted to change.
        return {"EnterAccessPasswd", [=, &f] { return f.EnterAccessPasswd(passwd.c_str()); }};
    case 3: {
        const bool on = Chance(rng_, 0.6);
        return {std::string("SetPasswdEnStatus(") + (on ? "on" : "off") + ")",
                [=, &s] { return s.SetPasswdEnStatus(on, passwd.c_str()); },
                [=](ChipState& st) {
                    // The upper option bits go here too, because the access mode travels in the
                    // same block as the power-up chip settings and the whole block is written
                    // back.
                    st.chipPowerUp.options &= 0x1F;
                    st.chipPowerUp.accessCtrl = on ? ACCESS_PASSWD : ACCESS_OPEN;
                    // Switching protection off also clears the stored password, so the field must
                    // be all zeros afterwards.
                    st.password = on ? PasswordField(passwd) : std::array<std::uint8_t, 8>{};
                }};
    }
    case 4: {
        const bool disable = Chance(rng_, 0.3);
        // Drawn independently of the new password, so it is often not the one in force. The
        // prediction counts in full only when the call returns 0.
        const std::string current = kPasswords[Pick(rng_, 0, 2)];
        return {
            std::string("SetNewPasswd") + (disable ? "(disable)" : ""),
            [=, &s] { return s.SetNewPasswd(current.c_str(), disable ? nullptr : passwd.c_str()); },
            [=](ChipState& st) {
                st.chipPowerUp.options &= 0x1F;
                // A null new password means that protection is switched off. That is why the call
                // above passes nullptr in this case, and why the prediction opens access.
                st.chipPowerUp.accessCtrl = disable ? ACCESS_OPEN : ACCESS_PASSWD;
                st.password = disable ? std::array<std::uint8_t, 8>{} : PasswordField(passwd);
            }};
    }
    default:
        // Rare: the lock is for good, until the chip is replaced (see HostEvent).
        if (!Chance(rng_, 0.05)) {
            return {"GetPasswdAttmptCnt",
                    [&f] { return f.GetPasswdAttmptCnt(); },
                    {},
                    [](long long r, const ChipState& st) { return r == st.passwdAttempts; }};
        }
        return {"SetPermanentDevLock", [&s] { return s.SetPermanentDevLock(); },
                [](ChipState& st) {
                    st.chipPowerUp.options &= 0x1F;
                    st.chipPowerUp.accessCtrl = ACCESS_LOCKED;
                    // The lock leaves no password behind, not even one that was in force before.
                    st.password.fill(0);
                }};
    }
}

// ---- The object facade ------------------------------------------------------------------------

// Text results become 0 when present and, when absent, ERR_REPORT_WRITE: the facade hides
// which failure it was, and the checks then take the weakest reading of it.
long long TextResult(const Text& text) { return text ? 0 : ERR_REPORT_WRITE; }

Op Soak::MakeFacadeOp() {
    // These names carry the class with "::", so they are left out of the coverage of the native
    // methods even when the method's name is the same.
    DevFunctions_M& f = *io_.Functions;
    DevSettings_M& s = *io_.Settings;
    const int get = Pick(rng_, 0, 1);
    const int set = Pick(rng_, 0, 2);
    switch (Pick(rng_, 0, 9)) {
    case 0: {
        // Arrays of any length up to a little more than the largest transfer size: shorter than
        // the target's size is refused after the settings read, with the receive array zeroed.
        const auto n = static_cast<std::size_t>(Pick(rng_, 0, *MaxTxferSize() + 8));
        auto tx = std::make_shared<ByteArray>(std::vector<std::uint8_t>(n));
        // The first star follows the shared pointer, the second the array handle. A length of 0 is
        // possible and leaves nothing to fill.
        for (std::uint8_t& b : **tx) {
            b = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        }
        // The array starts with 0xCC so that zeros found later must have been put there by the
        // call.
        auto rx = std::make_shared<ByteArray>(std::vector<std::uint8_t>(n, 0xCC));
        Op op{"DevFunctions_M::TxferSpiData", [&f, tx, rx] { return f.TxferSpiData(*tx, *rx); }};
        op.post = [tx, rx, n](long long r, const ChipState* st) {
            // Whatever the outcome, the handle must still hold an array of the length the caller
            // made.
            if (!*rx || (*rx)->size() != n) {
                return false;
            }
            const auto& got = **rx;
            // Taken as 0 when no chip was reached, which keeps the comparisons below within the
            // array.
            const std::size_t size = st ? st->spiCurrent.txferSize : 0;
            if (r == SUCCESS) {
                // On success the loopback has returned the sent bytes in the first part, and the
                // rest is zero. With 10 elements and a transfer size of 4, elements 4 to 9 must
                // have changed from 0xCC to 0.
                return size <= n &&
                       std::equal(got.begin(), got.begin() + static_cast<long>(size),
                                  (*tx)->begin()) &&
                       std::all_of(got.begin() + static_cast<long>(size), got.end(),
                                   [](std::uint8_t b) { return b == 0; });
            }
            if (r == ERR_PARAM_1) {
                // This error is right only if a chip was reached and its transfer size really
                // exceeds the array. An array that was long enough must not be refused.
                return st && size > n &&
                       std::all_of(got.begin(), got.end(), [](std::uint8_t b) { return b == 0; });
            }
            // After other failures the contents are left open; only the length was checked.
            return true;
        };
        return op;
    }
    case 1: {
        auto text = std::make_shared<Text>();
        Op op{"DevSettings_M::GetSerialNumber", [&s, text] {
                  *text = s.GetSerialNumber();
                  return TextResult(*text);
              }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [text](const ChipState& st) { return **text == Truncated(st.serial); };
        return op;
    }
    case 2: {
        auto text = std::make_shared<Text>();
        Op op{"DevSettings_M::GetStringManufacturer", [&s, text] {
                  *text = s.GetStringManufacturer();
                  return TextResult(*text);
              }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [text](const ChipState& st) { return **text == Truncated(st.manufacturer); };
        return op;
    }
    case 3: {
        std::u16string text;
        const int n = Pick(rng_, 0, 29);
        for (int i = 0; i < n; ++i) {
            text.push_back(static_cast<char16_t>(Pick(rng_, 0x20, 0x7E)));
        }
        return {"DevSettings_M::SetStringDescriptor",
                [&s, text] { return s.SetStringDescriptor(text); },
                [text](ChipState& st) { st.product = text; }};
    }
    case 4: {
        // Twelve elements: only the first nine are the designations.
        std::vector<std::uint8_t> pins(12);
        for (std::uint8_t& p : pins) {
            p = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        }
        const int out = Pick(rng_, 0, 0xFFFF), dir = Pick(rng_, 0, 0xFFFF);
        return {"DevSettings_M::SetGpioConfig(" + std::to_string(set) + ")",
                [=, &s] { return s.SetGpioConfig(set, ByteArray(pins), out, dir); },
                ChangeChip(set, [=](Sim::ChipSettingsCopy& c) {
                    // Copies nine of the twelve drawn values; the surplus three must have no
                    // effect on the chip.
                    std::copy_n(pins.begin(), 9, c.pinDes.begin());
                    c.dfltOutput = static_cast<std::uint16_t>(out);
                    c.dfltDir = static_cast<std::uint16_t>(dir);
                })};
    }
    case 5: {
        // One element more than there are designations. The tenth must keep 0x5A, which shows that
        // the facade neither shortens the caller's array nor writes past the nine.
        auto pins = std::make_shared<ByteArray>(std::vector<std::uint8_t>(10, 0x5A));
        Op op{"DevSettings_M::GetGpioPinDesignations(" + std::to_string(get) + ")",
              [=, &s] { return s.GetGpioPinDesignations(get, *pins); }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) {
            const auto& c = ChipCopy(st, get);
            return (*pins)->size() == 10 &&
                   std::equal(c.pinDes.begin(), c.pinDes.end(), (*pins)->begin()) &&
                   (**pins)[9] == 0x5A;
        };
        op.post = [pins](long long r, const ChipState*) {
            // Looks only at failures, where the array must be as the caller left it. A success is
            // judged by the after check above.
            return r == SUCCESS || std::all_of((*pins)->begin(), (*pins)->end(),
                                               [](std::uint8_t b) { return b == 0x5A; });
        };
        return op;
    }
    case 6:
        return {"DevSettings_M::GetVid",
                [&s] { return s.GetVid(); },
                {},
                [](long long r, const ChipState& st) { return r == st.usb.vid; }};
    case 7: {
        const auto n = static_cast<std::uint16_t>(Pick(rng_, 0, kMaxTxferSize));
        return {"DevSettings_M::SetSpiTxferSize(" + std::to_string(set) + ")",
                [=, &s] { return s.SetSpiTxferSize(set, n); },
                ChangeSpi(set, [=](auto& x) { x.txferSize = n; })};
    }
    case 8: {
        const auto a = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        const auto c = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        return {"DevFunctions_M::WriteEEProm", [=, &f] { return f.WriteEEProm(a, c); },
                [a, c](ChipState& st) { st.eeprom[a] = c; }};
    }
    default: {
        const std::u16string passwd = u"facade-pw";
        // The old password is right only part of the time, so both outcomes occur. The new one is
        // fixed, which makes the stored bytes "facade-p" after any success.
        const std::u16string current = Chance(rng_, 0.5) ? u"facade-pw" : u"soakpass";
        return {"DevSettings_M::SetNewPasswd", [=, &s] { return s.SetNewPasswd(current, passwd); },
                [](ChipState& st) {
                    st.chipPowerUp.options &= 0x1F;
                    st.chipPowerUp.accessCtrl = ACCESS_PASSWD;
                    st.password = PasswordField("facade-pw");
                }};
    }
    }
}

Op Soak::MakeOp() {
    // The limits are cumulative percentages: 22 each for the runtime, chip and SPI operations, 16
    // for USB, 6 for protection and 8 for the facade. The last 4 go to the calls below.
    const int area = Pick(rng_, 0, 99);
    if (area < 22) {
        return MakeRuntimeOp();
    }
    if (area < 44) {
        return MakeChipSettingsOp();
    }
    if (area < 66) {
        return MakeSpiSettingsOp();
    }
    if (area < 82) {
        return MakeUsbOp();
    }
    if (area < 88) {
        return MakeProtectionOp();
    }
    if (area < 96) {
        return MakeFacadeOp();
    }
    DevSpecial& sp = special_;
    DevSettings& s = settings_;
    switch (Pick(rng_, 0, 3)) {
    case 0:
        // The count may be lower than three when chips are out, but never higher: the keyboard
        // interface must not be counted. No exchange is expected, hence the false at the end.
        return {"GetDevCount",
                [&sp] { return sp.GetDevCount(); },
                {},
                [](long long r, const ChipState&) { return r >= 0 && r <= kChips; },
                {},
                false};
    case 1:
        // Releasing the link's resources is not supposed to cost the connection for good. healthy_
        // stays set, so the next exchange without a fault must reach the same chip again.
        return {"DllCleanUp",
                [&s] {
                    s.DllCleanUp();
                    return 0LL;
                },
                {},
                {},
                {},
                false};
    case 2:
        // Creates and destroys an instance in the middle of the run. As with the release above,
        // the expectations for the link stay in force.
        return {"DevSettings()",
                [] {
                    DevSettings shortLived;
                    return 0LL;
                },
                {},
                {},
                {},
                false};
    default:
        // The index is checked against the number of chips, not against those plugged in now,
        // because a selection may outlive its chip.
        return {"GetSelectedDevNum",
                [&sp] { return sp.GetSelectedDevNum(); },
                {},
                [](long long r, const ChipState&) { return r >= 0 && r < kChips; },
                {},
                false};
    }
}

// ---- Host events ------------------------------------------------------------------------------

// Selects a plugged chip by its index in a fresh pass: the link must connect to it.
void Soak::Reselect(DeviceId chip) {
    lastOp_ = "select chip " + std::to_string(chip);
    if (trace_) {
        std::printf("%ld %s\n", step_, lastOp_.c_str());
    }
    lastFault_.clear();
    // The old expectations belong to the previous selection and must not be applied while the new
    // one is being made.
    healthy_.reset();
    replug_.reset();
    // A chip that is out cannot be selected. The link is then left without expectations until the
    // next good exchange.
    if (!sim_.Plugged(chip)) {
        return;
    }
    (void)settings_.GetConnectionStatus();
    // Computed from the current order, so it is the index at which a fresh enumeration finds the
    // chip.
    const int index = Index(chip);
    const int selected = special_.SelectDev(index);
    stepped_.insert({"GetConnectionStatus", "SelectDev"});
    if (selected != SUCCESS) {
        Broken("SelectDev(" + std::to_string(index) + ") returned " + std::to_string(selected));
    }
    if (!settings_.GetConnectionStatus()) {
        Broken("no connection after selecting a plugged chip");
    }
    // The keyboard interface is in the order as well, so a count that is one too high would mean
    // the IDs were not compared.
    if (special_.GetDevCount() != static_cast<int>(PluggedChips().size())) {
        Broken("device count " + std::to_string(special_.GetDevCount()) + " with " +
               std::to_string(PluggedChips().size()) + " chips plugged");
    }
    // From here on, an exchange without a fault has to reach this chip.
    healthy_ = chip;
}

void Soak::HostEvent() {
    lastFault_.clear();
    healthy_.reset();
    replug_.reset();  // another change on the host moves what the link may find
    ++hostEvents_;
    // 0 to 2 unplug, 3 to 5 plug, 6 changes the order, 7 and 8 select, and 9 resets the
    // protection.
    const int kind = Pick(rng_, 0, 9);
    DeviceId chip = chips_[static_cast<std::size_t>(Pick(rng_, 0, kChips - 1))];
    // Most unplugs take the selected chip, most plugs bring back one that is out.
    if (const auto selected = SelectedChip(); kind <= 2 && selected && Chance(rng_, 0.7)) {
        // The link has more to recover from when its own chip disappears than when another one
        // does.
        chip = *selected;
    }
    for (DeviceId id : chips_) {
        if (kind > 2 && kind <= 5 && !sim_.Plugged(id) && Chance(rng_, 0.7)) {
            // Several chips may be out; the last one that passes the draw is taken.
            chip = id;
        }
    }
    if (trace_) {
        std::printf("%ld host event %d on chip %d\n", step_, kind, chip);
    }
    if (kind <= 2) {
        lastOp_ = "unplug chip " + std::to_string(chip);
        // One chip always stays plugged in, so there is something left to select. If the condition
        // fails, the step has no effect.
        if (sim_.Plugged(chip) && PluggedChips().size() > 1) {
            sim_.Unplug(chip);
            // The link learns of this only through a failed access or a new listing, which
            // OperationStep looks for in the events.
            noticed_[static_cast<std::size_t>(chip)] = false;
        }
    } else if (kind <= 5) {
        lastOp_ = "plug chip " + std::to_string(chip);
        if (!sim_.Plugged(chip)) {
            sim_.Plug(chip);
            // Asked after plugging in, because only then can the chip be at the selected index and
            // path again. If it returns at another index, the link is not expected to find it.
            if (SelectedChip() == chip) {
                // If the link never noticed the unplug, it may still hold the old handles, and one
                // failed exchange is allowed. If it did notice, the first exchange must succeed.
                replug_ = Replug{chip, !noticed_[static_cast<std::size_t>(chip)]};
            }
        }
    } else if (kind == 6) {
        lastOp_ = "change enumeration order";
        // Shuffles the keyboard and unplugged chips along with the rest, so a chip's index can
        // change even when nothing was plugged or unplugged.
        std::shuffle(order_.begin(), order_.end(), rng_);
        sim_.SetEnumerationOrder(order_);
    } else if (kind <= 8) {
        Reselect(chip);
    } else {
        // The chip's owner replaces a locked or blocked chip by a fresh one of the same kind.
        lastOp_ = "reset protection of chip " + std::to_string(chip);
        // The state is changed directly, between two operations. The next step takes its snapshot
        // afterwards, so this does not count as an unexplained change.
        ChipState& st = sim_.Chip(chip).State();
        st.chipPowerUp.accessCtrl = ACCESS_OPEN;
        st.password.fill(0);
        st.passwdAttempts = 0;
        st.accessGranted = false;
    }
}

// ---- One operation, checked against the shadow ------------------------------------------------

void Soak::OperationStep(bool allowFaults) {
    // Built before any fault is chosen. All draws come from one generator in a fixed sequence,
    // which lets a seed reproduce a run; adding or moving a draw changes what follows for the same
    // seed.
    Op op = MakeOp();
    lastOp_ = op.name;
    stepped_.insert(MethodOf(op.name));
    lastFault_.clear();

    // A fault on the chip the link will most likely reach, or on another one now and then.
    bool faulted = false;
    bool statusEdited = false;
    if (allowFaults && Chance(rng_, 0.3)) {
        const auto selected = SelectedChip();
        // Most faults go to the selected chip, where they are likely to be met. The others may lie
        // unused, and the step still counts as faulted.
        const DeviceId target = selected && Chance(rng_, 0.85)
                                    ? *selected
                                    : chips_[static_cast<std::size_t>(Pick(rng_, 0, kChips - 1))];
        faulted = true;
        ++faults_;
        const int skip = Pick(rng_, 0, 3);  // edits may hit a later exchange of the operation
        // Shared by copies of the edit function, so that they all count in the same place. With
        // skip 2, answers 0 and 1 pass unchanged and answer 2 is edited; the count of three edits
        // ends there.
        auto seen = std::make_shared<int>(0);
        switch (Pick(rng_, 0, 9)) {
        case 9:
            lastFault_ = "read failed";
            sim_.FailNext(target, Access::Read, Outcome::Failed);
            break;
        case 0:
            lastFault_ = "write time-out";
            sim_.FailNext(target, Access::Write, Outcome::TimedOut);
            break;
        case 1:
            lastFault_ = "write gone";
            sim_.FailNext(target, Access::Write, Outcome::Gone);
            break;
        case 2:
            lastFault_ = "write failed";
            sim_.FailNext(target, Access::Write, Outcome::Failed);
            break;
        case 3:
            lastFault_ = "read time-out";
            sim_.FailNext(target, Access::Read, Outcome::TimedOut);
            break;
        case 4:
            lastFault_ = "read gone";
            sim_.FailNext(target, Access::Read, Outcome::Gone);
            break;
        case 5:
            lastFault_ = "answer dropped";
            sim_.DropNextAnswers(target);
            break;
        case 6:
            lastFault_ = "wrong echo at answer " + std::to_string(skip);
            sim_.EditNextAnswers(
                target,
                [seen, skip](Report64& a) {
                    if ((*seen)++ == skip) {
                        // Flipping one bit is enough to make the echoed command differ from the
                        // one sent.
                        a[0] ^= 0x01;
                    }
                },
                skip + 1);
            break;
        case 7:
            lastFault_ = "access refused at answer " + std::to_string(skip);
            // An edited status can come out of a getter as a positive number that is not the
            // chip's value; the flag lets the value check accept it.
            statusEdited = true;
            sim_.EditNextAnswers(
                target,
                [seen, skip](Report64& a) {
                    if ((*seen)++ == skip) {
                        a[1] = STATUS_ACCESS_REFUSED;
                    }
                },
                skip + 1);
            break;
        default: {
            // Starts at 1 because a status of 0 would be no error at all.
            const auto status = static_cast<std::uint8_t>(Pick(rng_, 1, 0xFA));
            lastFault_ = "status " + std::to_string(status) + " at answer " + std::to_string(skip);
            statusEdited = true;
            sim_.EditNextAnswers(
                target,
                [seen, skip, status](Report64& a) {
                    if ((*seen)++ == skip) {
                        a[1] = status;
                    }
                },
                skip + 1);
            break;
        }
        }
    }

    // Taken after the fault is queued and directly before the call, so that all differences in the
    // second snapshot are due to this operation.
    const std::vector<ChipState> before = Snapshot();
    // The checks below read the requests and events of this one operation; older entries would be
    // blamed on it.
    sim_.ClearEvents();
    const long long result = op.call();
    const std::vector<ChipState> after = Snapshot();
    // A fault the operation did not use must not remain, or it would strike in a later step that
    // counts as free of faults.
    sim_.ClearFaults();

    // Host use.
    for (const std::string& problem : sim_.Problems()) {
        Broken("host misuse: " + problem);
    }
    // The limit is six handles for the three chips, so a handle lost now and then is bound to show
    // in a long run.
    if (sim_.OpenHandles() > 2 * kChips) {
        Broken(std::to_string(sim_.OpenHandles()) + " handles open");
    }
    // A bit rate from 2^31 up is a correct negative result, so this getter cannot be held to the
    // list of return codes.
    if (result < 0 && DescribeReturnCode(static_cast<int>(result)) == nullptr &&
        op.name != "GetSpiBitRate") {
        Broken("result " + std::to_string(result) + " is not a return code");
    }

    // Which chip the operation reached; all its exchanges go to one.
    std::optional<std::size_t> reached;
    bool listed = false;
    // Walks through what the simulator saw, to learn whether the link had a chance to notice that
    // a chip had gone.
    for (const SimHost::Event& e : sim_.Events()) {
        listed = listed || e.kind == SimHost::Event::Kind::List;
        for (int i = 0; i < kChips; ++i) {
            const bool gone =
                e.device == chips_[static_cast<std::size_t>(i)] && e.outcome == Outcome::Gone;
            if (gone) {
                noticed_[static_cast<std::size_t>(i)] = true;
            }
        }
    }
    if (listed) {
        // A new listing shows the link which devices are present, so after it no chip counts as
        // unnoticed.
        std::fill(noticed_.begin(), noticed_.end(), true);
    }
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        // Goes by the requests a chip received, not by the selection, since the point is to find
        // out where the operation really went. An access that failed before the chip leaves
        // reached empty.
        if (!sim_.Requests(chips_[i]).empty()) {
            if (reached && *reached != i) {
                Broken("one operation reached two chips");
            }
            reached = i;
        }
    }

    // Every block of every chip against the shadow.
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        ChipState expected = before[i];
        // Only the chip that was reached is expected to change. For the other two the expectation
        // remains the earlier state, which exposes a write that went astray.
        if (op.apply && reached == i) {
            op.apply(expected);
        }
        // Filled from the requests and not from the prediction, so a block the operation should
        // not have written is noticed too.
        bool written[kBlocks] = {};
        for (const Report64& request : sim_.Requests(chips_[i])) {
            if (const auto block = WrittenBlock(request)) {
                written[*block] = true;
            }
        }
        for (int b = 0; b < kBlocks; ++b) {
            const auto block = static_cast<Block>(b);
            const bool same = SameBlock(block, after[i], before[i]);
            // True if the block matches the prediction. For an operation without one, the
            // prediction is the old state, so even a block that was written must then be
            // unchanged.
            const bool changed = SameBlock(block, after[i], expected);
            std::string what = std::string(kBlockNames[b]) + " of chip " + std::to_string(i);
            // Without a write there is no excuse for a difference, whatever the result says.
            if (!written[b]) {
                if (!same) {
                    Broken(what + " changed although no write reached it");
                }
            } else if (op.apply && result == 0) {
                // Applies to a result of 0 only: success means that the new value is in place.
                if (!changed) {
                    Broken(what + " does not hold what the operation reported as done");
                }
            } else if (!same && !changed) {
                // After a failure, each written block may be old or new, but nothing in between.
                // If a setter of both copies fails on its second write, the current copy is new
                // and the power-up copy old, and both pass.
                Broken(what + " holds neither its old nor its new value");
            }
        }
    }

    // Getters: the value is what the chip held, unless an edited status stood in its place.
    if (op.value && result >= 0) {
        // A getter that answers from memory, without asking the chip, would be caught here.
        if (op.exchanges && !reached) {
            Broken("a value (" + std::to_string(result) + ") without any exchange");
        }
        // When no chip was reached, the first state stands in. That concerns operations without
        // exchanges, whose checks do not look at the state.
        const ChipState& st = before[reached.value_or(0)];
        // An edited status lies between 1 and 255, so any result in that range is accepted after
        // such an edit, but in no other case.
        if (!op.value(result, st) && !(statusEdited && result >= 1 && result <= 255)) {
            Broken("returned " + std::to_string(result) + ", which the chip does not hold");
        }
        if (op.after && result == 0 && !op.after(st)) {
            Broken("the caller's buffers do not hold what the chip held");
        }
    }
    // Serves operations that have a buffer check and no value check, such as the transfer. It
    // needs a reached chip, because the transfer size is read from its state.
    if (op.after && !op.value && result == 0 && reached && !op.after(before[*reached])) {
        Broken("the caller's buffers do not hold what the chip sent back");
    }
    // Receives a null state if no chip was reached; the post checks have to allow for that.
    if (op.post && !op.post(result, reached ? &before[*reached] : nullptr)) {
        Broken("the caller's arrays are wrong for the result " + std::to_string(result));
    }

    // The link: a fault-free exchange after a healthy one reaches the same chip; a chip
    // re-plugged at the selected index and path is reached at the first exchange (or, when the
    // link could not have noticed the unplug, at the second, the first failing without sending).
    const bool exchangeFailed = result == ERR_REPORT_WRITE || result == ERR_REPORT_READ ||
                                result == ERR_CMD_ECHO || result == ERR_SUBCODE_ECHO;
    // A step with a fault proves nothing about recovery, so only clean exchanges are judged here.
    if (op.exchanges && !faulted) {
        if (replug_) {
            // Uses the device id as a position, which holds because the chips were the first
            // devices added.
            const auto chipIndex = static_cast<std::size_t>(replug_->chip);
            const bool reachedChip = reached == chipIndex;
            // The allowed failure must be a write error with no request on any chip. A request
            // that did arrive, or another error, is not covered by this exception.
            if (replug_->mayFailOnce && result == ERR_REPORT_WRITE && !reached) {
                replug_->mayFailOnce = false;
                ++replugsStale_;
            } else if (!reachedChip || exchangeFailed) {
                Broken("the re-plugged chip " + std::to_string(replug_->chip) +
                       " was not reached (result " + std::to_string(result) + ")");
            } else {
                // The expectation is met. The general rule takes over again below, where this same
                // exchange marks the link as healthy.
                replug_.reset();
                ++replugsSeen_;
            }
        } else if (healthy_ && (exchangeFailed || reached != static_cast<std::size_t>(*healthy_))) {
            Broken("a fault-free exchange on a healthy link failed (result " +
                   std::to_string(result) + ")");
        }
    }
    if (op.exchanges) {
        // A positive status counts as healthy as well: the chip answered, even if it refused the
        // operation.
        if (reached && !exchangeFailed && !faulted) {
            healthy_ = chips_[*reached];
        } else if (faulted || exchangeFailed) {
            healthy_.reset();
        }
    } else if (faulted) {
        healthy_.reset();  // a fault may have made the link drop the chip, unseen in the result
    }
    if (trace_) {
        std::printf("%ld %s [%s] -> %lld, reached %d, selected %d\n", step_, op.name.c_str(),
                    lastFault_.c_str(), result, reached ? static_cast<int>(*reached) : -1,
                    special_.GetSelectedDevNum());
    }
    if (op.name != "GetSpiBitRate") {
        // Every positive result goes into bucket 1, so the table stays short. Bit rates are left
        // out because a negative one would look like an error code.
        ++results_[result < 0 ? result : (result == 0 ? 0 : 1)];
    }
    // A write error without an injected fault means that the link found no chip. Any other result,
    // or a fault, starts the count again; at three in a row Run makes a new selection.
    disconnectedRun_ = result == ERR_REPORT_WRITE && !faulted ? disconnectedRun_ + 1 : 0;
    if (op.apply && result == 0) {
        ++writesDone_;
    }
}

void Soak::Run() {
    // The counter is a member so that Where can name the step in a failure message.
    for (step_ = 0; step_ < steps_; ++step_) {
        // About six steps in a hundred are host events, which leaves runs of operations between
        // them for the link to settle and be checked.
        if (Chance(rng_, 0.06)) {
            HostEvent();
        } else if (disconnectedRun_ >= 3) {
            // The selected chip is gone or moved: select one again, as an application would.
            disconnectedRun_ = 0;
            Reselect(chips_[static_cast<std::size_t>(Pick(rng_, 0, kChips - 1))]);
        } else {
            // Right after a re-plug, the next exchanges run without faults so that the
            // reconnection is seen.
            OperationStep(!replug_);
        }
        if (step_ % 512 == 0) {
            sim_.ClearEvents();
        }
    }
}

long EnvOrArg(const char* env, const char* flag, long fallback) {
    // The command line is searched first, so an argument wins over the environment variable. The
    // flag includes its equals sign, and what follows it is the number.
    for (const std::string& arg : ::testing::internal::GetArgvs()) {
        if (arg.rfind(flag, 0) == 0) {
            // strtol stops at the first character that is not a digit and returns 0 when there is
            // none at the start, so a mistyped number does not fall back to the default.
            return std::strtol(arg.c_str() + std::strlen(flag), nullptr, 10);
        }
    }
    if (const char* value = std::getenv(env)) {
        // A variable that is set but empty also counts as given and yields 0.
        return std::strtol(value, nullptr, 10);
    }
    return fallback;
}

TEST(Soak, SeededMixOfOperationsAndFaultsKeepsEveryChipAsItsShadow) {
    const auto seed = static_cast<std::uint64_t>(
        EnvOrArg("TARVIK_SOAK_SEED", "--seed=", static_cast<long>(kDefaultSeed)));
    const long steps = EnvOrArg("TARVIK_SOAK_STEPS", "--steps=", kDefaultSteps);
    // Construction already plugs in the chips and initialises the link, so the run starts with
    // three chips present.
    Soak soak(seed, steps);
    try {
        soak.Run();
    } catch (const std::runtime_error&) {
        // Broken() has reported the failure with the seed and step to replay it.
    }
    // Printed after a failure too, because the seed and the counts help to judge how far the run
    // got.
    soak.PrintSummary();
    // The mix draws on every native operation of the table that all harnesses share.
    for (const Harness::Operation& row : Harness::NativeOperations()) {
        // The mix is random, so this needs enough steps for the rare calls as well. A very short
        // run can fail here without any mismatch on the chips.
        EXPECT_EQ(soak.Stepped().count(row.Method()), 1u)
            << row.operation << ": the soak never calls " << row.Method();
    }
}

}  // namespace
}  // namespace Tarvik::Test
