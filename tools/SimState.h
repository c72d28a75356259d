// The simulated chips' state in a JSON file, so that a shell session can set something with one
// invocation and read it back with the next. Every field is optional when read: what a file does
// not name keeps its factory value, so a hand-written file can set just the inputs of a test.
#pragma once

#include "Output.h"

#include <tarvik/sim/SimChip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Tool {

// The IDs the built-in simulated chip enumerates with from the factory.
inline constexpr std::uint16_t kSimVid = 0x1234;
inline constexpr std::uint16_t kSimPid = 0x5678;

struct SimChipRecord {
    // The IDs the chip enumerates with. They follow its USB key parameters at a power cycle.
    std::uint16_t vid = kSimVid;
    std::uint16_t pid = kSimPid;
    Tarvik::Sim::ChipState state;
    // The NOR flash on the chip's SPI bus: its memory (empty: factory-new, erased) and its
    // write-enable latch. A program or erase has finished by the next invocation.
    std::vector<std::uint8_t> flash;
    bool flashWriteEnabled = false;
};

struct SimState {
    std::vector<SimChipRecord> chips;
};

// `count` chips as they leave the factory, serial numbers TV000001, TV000002, ...
SimState FactorySimState(int count);

// The state kept in `path`, or nothing when the file does not exist. A file that cannot be read
// or parsed throws a Failure.
std::optional<SimState> LoadSimState(const std::string& path);
// Writes the state to `path` (readable by its owner only: it holds the simulated password).
void SaveSimState(const std::string& path, const SimState& state);

Json ChipStateToJson(const Tarvik::Sim::ChipState& state);
// Fields missing from `json` keep the values of `base`.
Tarvik::Sim::ChipState ChipStateFromJson(const Json& json, Tarvik::Sim::ChipState base);

}  // namespace Tarvik::Tool
