// The device a command works on: a real chip through the system's host, or simulated chips
// (kept in a state file between invocations), found by vendor and product ID and selected by
// index or serial number.
#pragma once

#include "Output.h"
#include "SimStateFile.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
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
    std::optional<int> device;
    std::optional<std::string> serial;
    bool simulate = false;
    std::optional<std::string> simState;  // none: factory defaults, nothing kept
    bool simPowerCycle = false;
    int simChips = 1;
    bool fastPoll = false;       // the fast SPI poll policy for every transfer of the command
    bool simLinkTiming = false;  // the simulator models the link's frames and the bus time
    bool trace = false;          // every report on standard error
};

// The vendor and product ID to look for: --vid/--pid, or with --simulate the simulated chip's.
struct DeviceIds {
    std::uint16_t vid;
    std::uint16_t pid;
};

class Device {
public:
    struct Entry {
        int index;
        std::string path;
        std::string serial;  // empty when it could not be read
        bool selected;
        bool connected;
    };

    // Sets up the host (simulated or the system's); talks to no device yet.
    explicit Device(const DeviceOptions& options);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceIds& Ids() const { return ids_; }
    bool Simulated() const { return sim_ != nullptr; }

    // Finds the devices and connects to the one the options select; throws a Failure when there
    // is none or it cannot be connected.
    void Open();
    // Looks for the chip once: true when a device with the IDs (and the serial number, when one
    // is given) is attached; selects it then.
    bool Attached();
    // The serial number the options ask for; empty when they ask for none.
    std::string SerialWanted() const { return options_.serial.value_or(""); }
    // Every device with the IDs, the one the options select marked; empty when there are none.
    std::vector<Entry> List();

    int Selected() const { return selected_; }
    // The opened device as every JSON result names it: index, path, serial number (empty when it
    // could not be read), vendor and product ID.
    Json Describe();
    std::string SelectedPath();
    Tarvik::DevSettings& Settings() { return *settings_; }
    Tarvik::DevFunctions& Functions() { return functions_; }
    Tarvik::DevSpecial& Special() { return special_; }

    // Writes the simulated chips back to the state file, when there is one.
    void Save();
    // The simulated clock in microseconds, when the simulator models the link's timing.
    std::optional<std::uint64_t> SimulatedUs() const;

private:
    void SetUpHost();
    void Discover();
    // The indices of the devices with the serial number; `seen` gets every serial number read.
    std::vector<int> WithSerial(const std::string& serial, std::vector<std::string>& seen);
    // The one device with the serial number; none, or several, throw a Failure.
    int FindSerial(const std::string& serial);
    std::string ReadSerial();
    void ConnectSelected();

    DeviceOptions options_;
    DeviceIds ids_{};
    std::unique_ptr<Tarvik::Sim::SimStateFile> stateFile_;
    Tarvik::Sim::SimState simState_;
    std::unique_ptr<Tarvik::Sim::SimHost> sim_;
    std::vector<Tarvik::Sim::SimHost::DeviceId> simChips_;
    std::vector<std::shared_ptr<Tarvik::Sim::SpiNorFlash>> flashes_;
    std::unique_ptr<Tarvik::Sim::ScopedHost> use_;
    std::unique_ptr<Tarvik::TracingHidHost> trace_;
    std::unique_ptr<Tarvik::Sim::ScopedHost> useTrace_;
    std::optional<Tarvik::DevSettings> settings_;
    Tarvik::DevFunctions functions_;
    Tarvik::DevSpecial special_;
    int count_ = 0;
    int selected_ = 0;
    std::string serial_;
};

}  // namespace Tarvik::Tool
