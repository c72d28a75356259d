#include "Device.h"

#include "Output.h"
#include "Parse.h"

#include <tarvik/ext/SpiPacing.h>

#include <algorithm>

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
    return static_cast<std::uint16_t>(ParseNumber(text, 0xFFFF, what));
}

std::string IdPair(const DeviceIds& ids) { return Id(ids.vid) + ":" + Id(ids.pid); }

// The NOR flash on a simulated chip's SPI bus, as the state file left it, its busy times on the
// simulated host's clock.
std::shared_ptr<Tarvik::Sim::SpiNorFlash> MakeFlash(const SimChipRecord& record,
                                                    const Tarvik::Sim::SimHost& host) {
    using Tarvik::Sim::SpiNorFlash;
    SpiNorFlash::Config config = record.flashConfig;
    if (!record.flash.empty()) {
        config.size = record.flash.size();
    }
    const std::size_t smallest =
        config.eraseTypes.empty() ? SpiNorFlash::kSectorSize : config.eraseTypes.front().size;
    if (config.size % smallest != 0) {
        throw OtherError("the simulator state's flash is not a whole number of sectors",
                         "remove the file to start from factory defaults");
    }
    auto flash = std::make_shared<SpiNorFlash>(config);
    if (!record.flash.empty()) {
        flash->Memory() = record.flash;
    }
    flash->SetStatus(static_cast<std::uint8_t>(
        config.status | (record.flashWriteEnabled ? SpiNorFlash::kStatusWel : 0)));
    if (record.flashFourByteMode) {
        flash->Select();
        flash->Exchange(SpiNorFlash::kEnter4Byte);
        flash->Deselect();
    }
    flash->SetClock([&host] { return host.NowMs() * 1000; });
    return flash;
}

}  // namespace

Device::Device(const DeviceOptions& options) : options_(options) {
    if (options_.fastPoll) {
        Tarvik::Ext::SetSpiPollPolicy(Tarvik::Ext::SpiPollPolicy::Fast);
    }
    SetUpHost();
    // The trace wraps whichever host the library would use.
    if (options_.trace) {
        trace_ = std::make_unique<Tarvik::TracingHidHost>(Tarvik::CurrentHidHost());
        useTrace_ = std::make_unique<Tarvik::Sim::ScopedHost>(*trace_);
    }
}

void Device::SetUpHost() {
    if (!options_.simulate) {
        if (!options_.vid || !options_.pid) {
            throw UsageError("--vid and --pid are required for real devices",
                             "give the chip's vendor and product ID, or use the simulated chip "
                             "with --simulate");
        }
        ids_ = {ParseId(*options_.vid, "--vid"), ParseId(*options_.pid, "--pid")};
        SetPermissionAdvice(true, ids_.vid, ids_.pid);
        return;
    }

    std::optional<SimState> kept;
    if (options_.simState) {
        // Held until the state is saved, so that invocations on one state queue up.
        stateFile_ = StateCall([&] { return std::make_unique<SimStateFile>(*options_.simState); });
        kept = StateCall([&] { return stateFile_->Load(options_.simChips); });
    }
    simState_ = kept ? std::move(*kept) : FactorySimState(options_.simChips);

    sim_ = std::make_unique<Tarvik::Sim::SimHost>();
    if (options_.simLinkTiming) {
        sim_->SetLinkTiming(Tarvik::Sim::SimHost::LinkTiming{});
    }
    for (SimChipRecord& record : simState_.chips) {
        if (options_.simPowerCycle) {
            // A chip that restarts enumerates with the USB IDs of its power-up parameters; the
            // flash beside it loses its write-enable latch.
            record.vid = record.state.usb.vid;
            record.pid = record.state.usb.pid;
            record.flashWriteEnabled = false;
            record.flashFourByteMode = false;
        }
        const auto id = sim_->AddChip(record.vid, record.pid);
        Tarvik::Sim::SimChip& chip = sim_->Chip(id);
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
    ids_ = {options_.vid ? ParseId(*options_.vid, "--vid") : first.vid,
            options_.pid ? ParseId(*options_.pid, "--pid") : first.pid};
    SetPermissionAdvice(false, ids_.vid, ids_.pid);
}

Device::~Device() = default;

std::optional<std::uint64_t> Device::SimulatedUs() const {
    if (!sim_ || !sim_->GetLinkTiming()) {
        return std::nullopt;
    }
    return sim_->NowUs();
}

void Device::Discover() {
    settings_.emplace(ids_.vid, ids_.pid);
    settings_->GetConnectionStatus();
    count_ = special_.GetDevCount();
}

void Device::ConnectSelected() {
    Check(special_.SelectDev(selected_), "selecting device " + std::to_string(selected_));
    settings_->GetConnectionStatus();
}

std::string Device::ReadSerial() {
    char16_t serial[64] = {};
    if (settings_->GetSerialNumber(serial) != 0) {
        return {};
    }
    return Utf16ToUtf8(serial);
}

std::vector<int> Device::WithSerial(const std::string& serial, std::vector<std::string>& seen) {
    std::vector<int> matches;
    for (int i = 0; i < count_; ++i) {
        if (special_.SelectDev(i) != 0 || !settings_->GetConnectionStatus()) {
            continue;
        }
        const std::string found = ReadSerial();
        if (found == serial) {
            matches.push_back(i);
        }
        seen.push_back(found.empty() ? "?" : found);
    }
    return matches;
}

int Device::FindSerial(const std::string& serial) {
    std::vector<std::string> seen;
    const std::vector<int> matches = WithSerial(serial, seen);
    if (matches.size() == 1) {
        return matches.front();
    }
    if (matches.size() > 1) {
        std::string list;
        for (int i : matches) {
            list += (list.empty() ? "" : ", ") + std::to_string(i);
        }
        throw OtherError(std::to_string(matches.size()) + " devices with ID " + IdPair(ids_) +
                             " have the serial number " + serial + ": devices " + list,
                         "pick one of them with --device N (see tarvik list)");
    }
    std::string list;
    for (const std::string& s : seen) {
        list += (list.empty() ? "" : ", ") + s;
    }
    throw OtherError("no device with ID " + IdPair(ids_) + " has the serial number " + serial,
                     list.empty() ? std::string() : "the serial numbers found: " + list);
}

void Device::Open() {
    Discover();
    if (count_ == 0) {
        std::string hint = PermissionAdvice();
        if (hint.empty() && Simulated()) {
            hint = "the simulated chip enumerates as " + Id(simState_.chips.front().vid) + ":" +
                   Id(simState_.chips.front().pid) + "; leave out --vid and --pid";
        } else if (hint.empty()) {
            hint = "check that the chip is plugged in and that the IDs are right";
        }
        throw OtherError("no Tarvik device with ID " + IdPair(ids_) + " found", hint);
    }
    if (options_.device || options_.serial) {
        selected_ = options_.device ? *options_.device : FindSerial(*options_.serial);
        Check(special_.SelectDev(selected_), "selecting device " + std::to_string(selected_));
    }
    if (!settings_->GetConnectionStatus()) {
        std::string hint = PermissionAdvice();
        throw OtherError("device " + std::to_string(selected_) + " (" + SelectedPath() +
                             ") could not be connected",
                         hint.empty() ? "unplug the chip and plug it in again" : hint);
    }
    serial_ = options_.serial ? *options_.serial : ReadSerial();
}

Json Device::Describe() {
    return Json{{"index", selected_},
                {"path", SelectedPath()},
                {"serial", serial_},
                {"vid", ids_.vid},
                {"pid", ids_.pid}};
}

bool Device::Attached() {
    Discover();
    if (count_ == 0) {
        return false;
    }
    if (!options_.serial) {
        return true;
    }
    // Any chip with the serial number is one attached, also when several share it.
    std::vector<std::string> seen;
    const std::vector<int> matches = WithSerial(*options_.serial, seen);
    if (matches.empty()) {
        return false;  // the chips attached have other serial numbers
    }
    selected_ = matches.front();
    ConnectSelected();
    return true;
}

std::vector<Device::Entry> Device::List() {
    Discover();
    if (options_.device) {
        selected_ = *options_.device;
    } else if (options_.serial && count_ > 0) {
        selected_ = FindSerial(*options_.serial);
    }
    std::vector<Entry> entries;
    for (int i = 0; i < count_; ++i) {
        Entry entry{i, {}, {}, i == selected_, false};
        if (special_.SelectDev(i) == 0) {
            entry.connected = settings_->GetConnectionStatus();
            entry.path = SelectedPath();
            if (entry.connected) {
                entry.serial = ReadSerial();
            }
        }
        entries.push_back(std::move(entry));
    }
    if (selected_ >= 0 && selected_ < count_) {
        ConnectSelected();
    }
    return entries;
}

std::string Device::SelectedPath() {
    char path[256] = {};
    special_.GetSelectedDevInfo(path);
    return path;
}

void Device::Save() {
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
        record.flashConfig.status =
            flash.Status() & ~(SpiNorFlash::kStatusWip | SpiNorFlash::kStatusWel);
        record.flashConfig.status2 = flash.StatusRegister(2);
        record.flashConfig.status3 = flash.StatusRegister(3);
        record.flashFourByteMode =
            flash.AddressingMode() == SpiNorFlash::Addressing::ThreeOrFour && flash.FourByteMode();
        // A file that leaves the flash out keeps leaving it out while the flash is factory-new.
        const bool factoryNew = memory == Tarvik::Sim::FlashMemory(SpiNorFlash::Config{}.size) &&
                                !record.flashWriteEnabled && record.flashConfig.status == 0 &&
                                record.flashConfig.status2 == 0 && record.flashConfig.status3 == 0;
        if (!record.flash.empty() || !factoryNew) {
            record.flash = memory;
        }
    }
    StateCall([&] { stateFile_->Save(simState_); });
}

}  // namespace Tarvik::Tool
