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
#include "Soak.h"

#include "Operations.h"

#include <gtest/gtest.h>

namespace Tarvik::Test {
namespace {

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

// The method an operation's name calls: "SetAllChipSettings(1)" and "Settings.GetVid" name
// SetAllChipSettings and GetVid.
std::string MethodOf(const std::string& name) {
    // The parenthesis is cut off first so that nothing in the argument part can be taken for a
    // separator. A name without a dot or space stays whole, because npos + 1 is 0.
    // "DevSettings_M::GetVid" is such a name and therefore does not count as a call of GetVid.
    const std::string call = name.substr(0, name.find('('));
    return call.substr(call.find_last_of(". ") + 1);
}

}  // namespace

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

namespace {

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
