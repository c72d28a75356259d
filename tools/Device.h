// The chips a command works on: real chips through the system's host, or simulated chips (kept
// in a state file between invocations), found by vendor and product ID; and each chip the
// command opens, selected by index or serial number, on a Bridge of its own, so that several
// chips can be driven at once from threads of one process.
#pragma once

#include "Output.h"
#include "SimStateFile.h"

#include <tarvik/Bridge.h>
#include <tarvik/TracingHidHost.h>
#include <tarvik/sim/SimHost.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Tool {

// The most devices the library tells apart; indices run from 0 to one less.
inline constexpr int kMaxDevices = 64;

struct DeviceOptions {
    std::optional<std::string> vid;
    std::optional<std::string> pid;
    std::vector<int> devices;          // --device, once or more
    std::vector<std::string> serials;  // --serial, once or more
    bool all = false;                  // --all: every attached chip with the IDs
    bool simulate = false;
    std::optional<std::string> simState;  // none: factory defaults, nothing kept
    bool simPowerCycle = false;
    std::optional<int> simChips;  // none: 1 for a new state, as many as a kept state has
    bool fastPoll = false;       // the fast SPI poll policy for every transfer of the command
    bool simLinkTiming = false;  // the simulator models the link's frames and the bus time
    bool simWallClock = false;   // ... and lets that time pass for real (parallel work shows)
    bool trace = false;          // every report on standard error

    // Whether the command line asks for several chips (a gang).
    bool Gang() const { return all || devices.size() + serials.size() > 1; }
};

// The vendor and product ID to look for: --vid/--pid, or with --simulate the simulated chip's.
struct DeviceIds {
    std::uint16_t vid;
    std::uint16_t pid;
};

// One chip as the options name it: by index, by serial number, or (neither) index 0.
struct Selection {
    std::optional<int> index;
    std::optional<std::string> serial;
};

// The host side: the system's host or the simulator (with its state file and the flashes beside
// the simulated chips), the trace, and the IDs. One per command, shared by the chips it opens.
class Chips {
public:
    // Sets up the host (simulated or the system's); talks to no device yet. A real device needs
    // --vid and --pid, but only once something asks for them (Ids(), List(), ...).
    explicit Chips(const DeviceOptions& options);
    ~Chips();
    Chips(const Chips&) = delete;
    Chips& operator=(const Chips&) = delete;

    const DeviceOptions& Options() const { return options_; }
    // The IDs to look for; without them (a real device without --vid and --pid) a usage Failure.
    const DeviceIds& Ids() const;
    // The IDs to look for, when there are any: --vid/--pid, or with --simulate the simulated
    // chip's by default.
    std::optional<DeviceIds> GivenIds() const {
        return idsGiven_ ? std::optional(ids_) : std::nullopt;
    }
    bool Simulated() const { return sim_ != nullptr; }
    // The host the chips are opened on (the trace when tracing).
    Tarvik::HidHost& Host();
    // The chips with the IDs, in index order, with their serial numbers; none is held.
    std::vector<Tarvik::BridgeListing> List();
    // The hint when no chip with the IDs is found.
    std::string NoneFoundHint() const;
    // The selections of the options: each --device and --serial, every listed chip for --all,
    // index 0 when none is given.
    std::vector<Selection> Selections();

    // Writes the simulated chips back to the state file, when there is one.
    void Save();
    // Lets go of the state file's lock at once (see Device::LetGoOfState).
    void LetGoOfState();
    // The simulated clock in microseconds, when the simulator models the link's timing.
    std::optional<std::uint64_t> SimulatedUs() const;

private:
    void SetUpSimulator();

    DeviceOptions options_;
    DeviceIds ids_{};
    bool idsGiven_ = false;
    std::unique_ptr<Tarvik::Sim::SimStateFile> stateFile_;
    Tarvik::Sim::SimState simState_;
    std::unique_ptr<Tarvik::Sim::SimHost> sim_;
    std::vector<Tarvik::Sim::SimHost::DeviceId> simChips_;
    std::vector<std::shared_ptr<Tarvik::Sim::SpiNorFlash>> flashes_;
    std::unique_ptr<Tarvik::Sim::ScopedHost> use_;
    std::unique_ptr<Tarvik::TracingHidHost> trace_;
    std::unique_ptr<Tarvik::Sim::ScopedHost> useTrace_;
};

// One chip of the command.
class Device {
public:
    struct Entry {
        int index;
        std::string path;
        std::string serial;  // empty when it could not be read
        bool selected;
        bool connected;
    };

    // The chip `selection` names among `chips`; talks to no device yet.
    Device(Chips& chips, Selection selection);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceIds& Ids() const { return chips_.Ids(); }
    std::optional<DeviceIds> GivenIds() const { return chips_.GivenIds(); }
    bool Simulated() const { return chips_.Simulated(); }

    // Finds the chip the selection names and opens it (claiming it alone); throws a Failure when
    // there is none or it cannot be opened.
    void Open();
    // Looks for the chip once, holding none: true when a device with the IDs (and the serial
    // number, when one is given) is attached; selects it then.
    bool Attached();
    // The serial number the selection asks for; empty when it asks for none.
    std::string SerialWanted() const { return selection_.serial.value_or(""); }
    // Every device with the IDs, the one the selection names marked; empty when there are none.
    // Each is opened for a moment to tell whether it can be connected.
    std::vector<Entry> List();

    int Selected() const { return selected_; }
    // The serial number as the chip was found (the one asked for, or the one it reported).
    const std::string& Serial() const { return serial_; }
    // The simulator's state file, when the chips are simulated and kept in one.
    std::optional<std::string> SimStatePath() const {
        return Simulated() ? chips_.Options().simState : std::nullopt;
    }
    // The opened device as every JSON result names it: index, path, serial number (empty when it
    // could not be read), vendor and product ID.
    Json Describe();
    std::string SelectedPath();
    // The opened chip; its operations are the library's, on this chip alone.
    Tarvik::Bridge& Chip() { return chip_; }
    Tarvik::Bridge& Settings() { return chip_; }
    Tarvik::Bridge& Functions() { return chip_; }

    // Writes the simulated chips back to the state file, when there is one.
    void Save() { chips_.Save(); }
    // Lets go of the state file's lock at once, for a command that changes nothing of the
    // simulated chips (and may wait long for something else).
    void LetGoOfState() { chips_.LetGoOfState(); }
    // The simulated clock in microseconds, when the simulator models the link's timing.
    std::optional<std::uint64_t> SimulatedUs() const { return chips_.SimulatedUs(); }

private:
    // The one listed chip with the serial number; none, or several, throw a Failure.
    int FindSerial(const std::vector<Tarvik::BridgeListing>& listed, const std::string& serial);
    std::string ReadSerial();

    Chips& chips_;
    Selection selection_;
    std::vector<Tarvik::BridgeListing> listed_;
    Tarvik::Bridge chip_;
    int selected_ = 0;
    std::string serial_;
};

}  // namespace Tarvik::Tool
