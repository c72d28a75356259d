/*
 * Finds, opens and describes chips, on real hosts or on a simulated one. Chips is the host side:
 * its constructor settles the USB IDs, builds the simulator from its state file if asked, and lays
 * the trace over the host in use. Device picks one chip from a fresh listing, by index, by serial
 * number or as the first, and opens it by path. The flash and chip records live in simState_;
 * SetUpSimulator loads them into the simulated parts and Save() reads them back, so a run that
 * should keep its changes has to call Save().
 */
#include "Device.h"

#include "Output.h"
#include "Parse.h"

#include <tarvik/HostDiagnostics.h>
#include <tarvik/Protocol.h>
#include <tarvik/ext/SpiPacing.h>

#include <algorithm>
#include <iostream>

namespace Tarvik::Tool {

namespace {

using Tarvik::Sim::FactorySimState;
using Tarvik::Sim::SimChipRecord;
using Tarvik::Sim::SimState;
using Tarvik::Sim::SimStateFile;
using Tarvik::Sim::StateError;

// The simulator state's refusals as the tool's failures, with the same message and hint; a path
// that names no state file is a command-line error that names the option.
template <typename Call>
auto StateCall(Call call) -> decltype(call()) {
    // Runs the call and passes its result through; only StateError is translated, other exceptions
    // go on unchanged.
    try {
        return call();
    } catch (const StateError& error) {
        if (error.GetKind() == StateError::Kind::Usage) {
            throw UsageError(std::string("--sim-state: ") + error.what(), error.Hint());
        }
        throw OtherError(error.what(), error.Hint());
    }
}

std::uint16_t ParseId(const std::string& text, const char* what) {
    // 0xFFFF is the largest 16-bit value, so the cast loses nothing of a number within that limit.
    return static_cast<std::uint16_t>(ParseNumber(text, 0xFFFF, what));
}

std::string IdPair(const DeviceIds& ids) { return Id(ids.vid) + ":" + Id(ids.pid); }

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

// The NOR flash on a simulated chip's SPI bus, as the state file left it, its busy times on the
// simulated host's clock.
std::shared_ptr<Tarvik::Sim::SpiNorFlash> MakeFlash(const SimChipRecord& record,
                                                    const Tarvik::Sim::SimHost& host) {
    using Tarvik::Sim::SpiNorFlash;
    // A copy, so that the size set below does not reach the record.
    SpiNorFlash::Config config = record.flashConfig;
    // An empty flash in the record means the state file left the contents out; the size then comes
    // from the configuration and the memory stays as a new SpiNorFlash has it.
    if (!record.flash.empty()) {
        config.size = record.flash.size();
    }
    // The first erase type is taken as the smallest one; a configuration without erase types falls
    // back to the sector size.
    const std::size_t smallest =
        config.eraseTypes.empty() ? SpiNorFlash::kSectorSize : config.eraseTypes.front().size;
    // With a smallest erase of 4096 bytes, 10000 bytes would leave a remainder of 1808 and be
    // refused.
    if (config.size % smallest != 0) {
        throw OtherError("the simulator state's flash is not a whole number of sectors",
                         "remove the file to start from factory defaults");
    }
    auto flash = std::make_shared<SpiNorFlash>(config);
    if (!record.flash.empty()) {
        flash->Memory() = record.flash;
    }
    // Save() stores the write-enable latch apart from the other status bits, so the two are joined
    // again here.
    flash->SetStatus(static_cast<std::uint8_t>(
        config.status | (record.flashWriteEnabled ? SpiNorFlash::kStatusWel : 0)));
    // The mode is entered by the flash's own command, framed by select and deselect as on the bus.
    if (record.flashFourByteMode) {
        flash->Select();
        flash->Exchange(SpiNorFlash::kEnter4Byte);
        flash->Deselect();
    }
    // Milliseconds times 1000 give microseconds. The clock keeps a reference to the host, which
    // therefore has to outlive the flash's use of it.
    flash->SetClock([&host] { return host.NowMs() * 1000; });
    return flash;
}

}  // namespace

Chips::Chips(const DeviceOptions& options) : options_(options) {
    if (options_.fastPoll) {
        Tarvik::Ext::SetSpiPollPolicy(Tarvik::Ext::SpiPollPolicy::Fast);
    }
    if (options_.simulate) {
        SetUpSimulator();
    } else {
        // With neither ID, nothing is refused yet: Ids() throws when a command first needs them,
        // so one that doesn't can still run.
        if (options_.vid && options_.pid) {
            ids_ = {ParseId(*options_.vid, "--vid"), ParseId(*options_.pid, "--pid")};
            idsGiven_ = true;
            SetPermissionAdvice(true, ids_.vid, ids_.pid);
        } else if (options_.vid || options_.pid) {
            Ids();  // one without the other is refused at once
        }
    }
    // The trace wraps whichever host the library would use.
    if (options_.trace) {
        // Has to come after SetUpSimulator, whose ScopedHost makes the simulator the current host;
        // built earlier, the trace would wrap the host that was current before.
        trace_ = std::make_unique<Tarvik::TracingHidHost>(Tarvik::CurrentHidHost());
        useTrace_ = std::make_unique<Tarvik::Sim::ScopedHost>(*trace_);
    }
}

// Goes from state to records to simulated chips, then installs the simulator as the library's host
// and settles the IDs. The records in simState_ stay the master copy that Save() updates.
void Chips::SetUpSimulator() {
    std::optional<SimState> kept;
    const int chips = options_.simChips.value_or(1);
    if (options_.simState) {
        // Held until the state is saved, so that invocations on one state queue up; a wait for
        // another invocation's turn is said after a second.
        const std::string path = *options_.simState;
        stateFile_ = StateCall([&] {
            return std::make_unique<SimStateFile>(path, [&path] {
                std::cerr << "tarvik: waiting for the simulator state " << Printable(path)
                          << ", which another tarvik invocation is using\n";
            });
        });
        kept = StateCall([&] { return stateFile_->Load(chips); });
    }
    // A mismatch counts only when --sim-chips was given: 3 asked for and 2 in the file is refused,
    // while without the option the file's 2 are used.
    if (kept && options_.simChips && kept->chips.size() != static_cast<std::size_t>(chips)) {
        throw UsageError("--sim-chips " + std::to_string(chips) + ": the simulator state " +
                             *options_.simState + " holds " + std::to_string(kept->chips.size()) +
                             (kept->chips.size() == 1 ? " chip" : " chips"),
                         "leave out --sim-chips to use the chips it holds, or give another "
                         "--sim-state file (a new one starts with --sim-chips factory chips)");
    }
    // Without a kept state, such as when no --sim-state was given, the chips start with factory
    // settings.
    simState_ = kept ? std::move(*kept) : FactorySimState(chips);

    sim_ = std::make_unique<Tarvik::Sim::SimHost>();
    // The wall clock needs link timing, so either option turns the timing on.
    if (options_.simLinkTiming || options_.simWallClock) {
        sim_->SetLinkTiming(Tarvik::Sim::SimHost::LinkTiming{});
        sim_->SetWallClock(options_.simWallClock);
    }
    // By reference, so that the IDs and flags changed by a power cycle also end up in the saved
    // state. Each round adds one entry to flashes_ and simChips_, which keeps both in step with
    // the records; Save() relies on equal indexes.
    for (SimChipRecord& record : simState_.chips) {
        if (options_.simPowerCycle) {
            // A chip that restarts enumerates with the USB IDs of its power-up parameters; the
            // flash beside it loses its write-enable latch.
            record.vid = record.state.usb.vid;
            record.pid = record.state.usb.pid;
            record.flashWriteEnabled = false;
            record.flashFourByteMode = false;
        }
        // Comes after the power-cycle changes, because the chip is added under the record's IDs.
        const auto id = sim_->AddChip(record.vid, record.pid);
        Tarvik::Sim::SimChip& chip = sim_->Chip(id);
        // The kept state goes in before PowerCycle(), so that the restart acts on it and not on a
        // new chip's state.
        chip.State() = record.state;
        if (options_.simPowerCycle) {
            chip.PowerCycle();
        }
        flashes_.push_back(MakeFlash(record, *sim_));
        if (options_.simPowerCycle) {
            flashes_.back()->PowerCycle();
        }
        chip.Attach(flashes_.back());
        simChips_.push_back(id);
    }
    use_ = std::make_unique<Tarvik::Sim::ScopedHost>(*sim_);

    const SimChipRecord& first = simState_.chips.front();
    // Unlike with real devices, one ID alone will do: the other comes from the first chip, after
    // any power cycle. This needs at least one chip in the state.
    ids_ = {options_.vid ? ParseId(*options_.vid, "--vid") : first.vid,
            options_.pid ? ParseId(*options_.pid, "--pid") : first.pid};
    idsGiven_ = true;
    SetPermissionAdvice(false, ids_.vid, ids_.pid);
}

// Does not save; whoever owns the Chips calls Save() first.
Chips::~Chips() = default;

const DeviceIds& Chips::Ids() const {
    if (!idsGiven_) {
        throw UsageError("--vid and --pid are required for real devices",
                         "give the chip's vendor and product ID (tarvik list --all-hid shows "
                         "every HID device's), or use the simulated chip with --simulate");
    }
    return ids_;
}

// Asked anew at each call, so it gives the trace or the simulator while one is installed.
Tarvik::HidHost& Chips::Host() { return Tarvik::CurrentHidHost(); }

std::vector<Tarvik::BridgeListing> Chips::List() {
    std::vector<Tarvik::BridgeListing> listed;
    Tarvik::Bridge::List(Ids().vid, Ids().pid, listed, &Host());
    return listed;
}

std::string Chips::NoneFoundHint() const {
    // Permission advice goes first; the simulator's IDs or the plug check are offered only when
    // there is none.
    std::string hint = PermissionAdvice();
    if (hint.empty() && Simulated()) {
        hint = "the simulated chip enumerates as " + Id(simState_.chips.front().vid) + ":" +
               Id(simState_.chips.front().pid) + "; leave out --vid and --pid";
    } else if (hint.empty()) {
        hint = "check that the chip is plugged in and that the IDs are right";
    }
    return hint;
}

std::vector<Selection> Chips::Selections() {
    std::vector<Selection> selections;
    // --all makes one index per chip in the listing of this moment and ignores other selections.
    // If no chip is found the result is empty, which RunGang reports as a failure.
    if (options_.all) {
        const std::size_t count = List().size();
        for (std::size_t i = 0; i < count; ++i) {
            selections.push_back({static_cast<int>(i), std::nullopt});
        }
        return selections;
    }
    for (int index : options_.devices) {
        selections.push_back({index, std::nullopt});
    }
    for (const std::string& serial : options_.serials) {
        selections.push_back({std::nullopt, serial});
    }
    // Neither an index nor a serial number: a single empty selection stands for the first chip.
    if (selections.empty()) {
        selections.push_back({});
    }
    return selections;
}

std::optional<std::uint64_t> Chips::SimulatedUs() const {
    // No time is reported on real hosts, nor for a simulator without link timing.
    if (!sim_ || !sim_->GetLinkTiming()) {
        return std::nullopt;
    }
    return sim_->NowUs();
}

void Chips::LetGoOfState() {
    if (stateFile_) {
        stateFile_->Release();
    }
}

void Chips::Save() {
    // Real devices, and a simulator without a state file, have nothing to keep.
    if (!sim_ || !stateFile_) {
        return;
    }
    for (std::size_t i = 0; i < simChips_.size(); ++i) {
        using Tarvik::Sim::SpiNorFlash;
        SimChipRecord& record = simState_.chips[i];
        record.state = sim_->Chip(simChips_[i]).State();
        const SpiNorFlash& flash = *flashes_[i];
        const Tarvik::Sim::FlashMemory& memory = flash.Memory();
        record.flashWriteEnabled = (flash.Status() & SpiNorFlash::kStatusWel) != 0;
        // The busy bit is passing and is dropped; the write-enable latch has its own field in the
        // record, from which MakeFlash puts it back.
        record.flashConfig.status =
            flash.Status() & ~(SpiNorFlash::kStatusWip | SpiNorFlash::kStatusWel);
        record.flashConfig.status2 = flash.StatusRegister(2);
        record.flashConfig.status3 = flash.StatusRegister(3);
        // The mode is recorded only for a flash that can switch between three and four address
        // bytes, as MakeFlash replays it with the enter command.
        record.flashFourByteMode =
            flash.AddressingMode() == SpiNorFlash::Addressing::ThreeOrFour && flash.FourByteMode();
        // A file that leaves the flash out keeps leaving it out while the flash is factory-new.
        const bool factoryNew =
            memory == Tarvik::Sim::FlashMemory(Tarvik::Sim::FactoryFlashConfig().size) &&
            !record.flashWriteEnabled && record.flashConfig.status == 0 &&
            record.flashConfig.status2 == 0 && record.flashConfig.status3 == 0;
        // Once the record holds contents they are updated at each save, even if the flash has
        // become blank again.
        if (!record.flash.empty() || !factoryNew) {
            record.flash = memory;
        }
    }
    StateCall([&] { stateFile_->Save(simState_); });
}

// Keeps a reference, so the Chips must outlive the Device.
Device::Device(Chips& chips, Selection selection)
    : chips_(chips), selection_(std::move(selection)) {}

std::string Device::ReadSerial() {
    // Starts zeroed, and a failed read gives an empty string instead of an exception: a chip
    // without a readable serial number can still be used.
    char16_t serial[64] = {};
    if (chip_.GetSerialNumber(serial) != 0) {
        return {};
    }
    return Utf16ToUtf8(serial);
}

// Returns the position in the listing if exactly one chip matches. The loop also collects what the
// failure messages need.
int Device::FindSerial(const std::vector<Tarvik::BridgeListing>& listed,
                       const std::string& serial) {
    std::vector<int> matches;
    std::string seen;
    bool someInUse = false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string found = Narrow(listed[i].serial);
        if (found == serial) {
            matches.push_back(static_cast<int>(i));
        }
        someInUse = someInUse || listed[i].inUse;
        // Joins the serial numbers for the hint, with "?" for an empty one, as in "A1, ?, B2".
        seen += (seen.empty() ? "" : ", ") + (found.empty() ? std::string("?") : found);
    }
    if (matches.size() == 1) {
        return matches.front();
    }
    // Shared serial numbers are not resolved by guessing: matches at 0 and 2 are reported as
    // "devices 0, 2".
    if (matches.size() > 1) {
        std::string list;
        for (int i : matches) {
            list += (list.empty() ? "" : ", ") + std::to_string(i);
        }
        throw OtherError(std::to_string(matches.size()) + " devices with ID " + IdPair(Ids()) +
                             " have the serial number " + serial + ": devices " + list,
                         "pick one of them with --device N (see tarvik list)");
    }
    std::string hint = seen.empty() ? std::string() : "the serial numbers found: " + seen;
    if (someInUse) {
        hint += std::string(hint.empty() ? "" : "; ") +
                "? is a chip in use by another process, whose serial number could not be read";
    }
    throw OtherError("no device with ID " + IdPair(Ids()) + " has the serial number " + serial,
                     hint);
}

// Lists, selects, connects and then settles the serial number, in that order, since each step uses
// the result of the one before.
void Device::Open() {
    listed_ = chips_.List();
    if (listed_.empty()) {
        throw OtherError("no Tarvik device with ID " + IdPair(Ids()) + " found",
                         chips_.NoneFoundHint());
    }
    // An index wins over a serial number; an empty selection means 0.
    selected_ = selection_.index    ? *selection_.index
                : selection_.serial ? FindSerial(listed_, *selection_.serial)
                                    : 0;
    // The listing is indexed with selected_ below, so it must lie within it: with two chips, -1
    // and 2 both go to Check as a bad device index.
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= listed_.size()) {
        Check(Tarvik::ERR_DEV_INDEX, "selecting device " + std::to_string(selected_));
    }
    // Opened by the path from the listing, so that a chip plugged in or removed meanwhile cannot
    // shift the choice to another one.
    const int opened =
        chip_.Open(listed_[static_cast<std::size_t>(selected_)].path, &chips_.Host());
    NoteOpenError(chip_.LastOpenError());
    if (opened != Tarvik::SUCCESS) {
        std::string hint = PermissionAdvice();
        throw OtherError("device " + std::to_string(selected_) + " (" + SelectedPath() +
                             ") could not be connected",
                         hint.empty() ? "unplug the chip and plug it in again" : hint);
    }
    if (chips_.Options().fastPoll) {
        chip_.SetSpiPollPolicy(Tarvik::Ext::SpiPollPolicy::Fast);
    }
    // A selected serial number has already matched the listing and needs no read from the chip.
    serial_ = selection_.serial ? *selection_.serial : ReadSerial();
}

// Index and path follow the latest listing, which Attached() and List() renew as well; the serial
// number is the one settled in Open().
Json Device::Describe() {
    return Json{{"index", selected_},
                {"path", SelectedPath()},
                {"serial", serial_},
                {"vid", Ids().vid},
                {"pid", Ids().pid}};
}

// Looks at a new listing without opening the chip, and moves selected_ to where the chip is now.
bool Device::Attached() {
    listed_ = chips_.List();
    if (listed_.empty()) {
        return false;
    }
    if (!selection_.serial) {
        selected_ = selection_.index.value_or(0);
        // Without a serial number only the position counts, so another chip in that place passes
        // too. A negative index turns into a huge unsigned value and gives false.
        return static_cast<std::size_t>(selected_) < listed_.size();
    }
    // Any chip with the serial number is one attached, also when several share it.
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        if (Narrow(listed_[i].serial) == *selection_.serial) {
            selected_ = static_cast<int>(i);
            return true;
        }
    }
    return false;  // the chips attached have other serial numbers
}

std::vector<Device::Entry> Device::List() {
    listed_ = chips_.List();
    if (selection_.index) {
        // Not checked against the listing: an index beyond it simply marks no entry as selected.
        selected_ = *selection_.index;
    } else if (selection_.serial && !listed_.empty()) {
        // FindSerial throws when the serial number is missing or shared. An empty listing skips it
        // and returns no entries.
        selected_ = FindSerial(listed_, *selection_.serial);
    }
    std::vector<Entry> entries;
    int lastError = 0;
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        const Tarvik::BridgeListing& chip = listed_[i];
        Entry entry{static_cast<int>(i), Narrow(chip.path), Narrow(chip.serial),
                    static_cast<int>(i) == selected_, false};
        // Opened for a moment: whether this process could have the chip now.
        Tarvik::Bridge probe;
        entry.connected = probe.Open(chip.path, &chips_.Host()) == Tarvik::SUCCESS;
        // A successful open leaves the earlier error in place, so one chip that opens does not
        // hide another that failed; 0 means all of them opened.
        lastError = entry.connected ? lastError : probe.LastOpenError();
        // Fills in a serial number the listing lacked, which takes an open chip; if the read fails
        // it stays empty.
        if (entry.connected && entry.serial.empty()) {
            char16_t serial[64] = {};
            if (probe.GetSerialNumber(serial) == 0) {
                entry.serial = Utf16ToUtf8(serial);
            }
        }
        entries.push_back(std::move(entry));
    }
    NoteOpenError(lastError);
    return entries;
}

std::string Device::SelectedPath() {
    // selected_ can lie outside the listing after Attached() or List(), or when nothing is listed;
    // the path is then empty.
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= listed_.size()) {
        return {};
    }
    return Narrow(listed_[static_cast<std::size_t>(selected_)].path);
}

}  // namespace Tarvik::Tool
