// The simulated chips' state as the text of a JSON file (the schema and its codec), so that a
// shell session can set something with one invocation and read it back with the next. Every
// field is optional when read: what a file does not name keeps its factory value, so a
// hand-written file can set just the inputs of a test. Everything a file names is checked: its
// type and range, and that the key is one of the format's (a misspelt key is an error that names
// it, never silently dropped). SimStateFile.h keeps the text in a file.
#pragma once

#include <tarvik/ext/ChipLimits.h>
#include <tarvik/sim/SimChip.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Sim {

// The IDs the built-in simulated chip enumerates with from the factory.
inline constexpr std::uint16_t kSimVid = 0x1234;
inline constexpr std::uint16_t kSimPid = 0x5678;

// The most simulated chips at once, from --sim-chips or from a state file.
inline constexpr int kMaxSimChips = 8;
// The longest USB string the chip holds, in UTF-16 code units.
inline constexpr std::size_t kMaxChipStringUnits = Tarvik::Ext::kUsbStringUnits;
// The largest flash a state file may give a simulated chip (the model's largest: its memory is
// stored sparse, so only what is written costs).
inline constexpr std::size_t kMaxSimFlashBytes = Tarvik::Sim::SpiNorFlash::kMaxSize;
// The deepest nesting of arrays and objects in a state file (the format needs six levels).
inline constexpr int kMaxSimStateDepth = 12;
// The largest state file, which is also the most a save writes: a flash of the largest size
// written whole (its runs of written pages take two hex digits a byte, and a few bytes of keys a
// run) with all the chips' settings (at most 64 KiB a chip). A save of a larger state is refused
// before anything is replaced, so that every state the simulator saves loads again; the written
// flash of all the chips together may come to one largest flash.
inline constexpr std::size_t kMaxSimStateBytes =
    2 * kMaxSimFlashBytes + kMaxSimChips * (std::size_t{64} << 10);

// What a refusal of a state file advises.
inline constexpr const char* kSimStateHint =
    "correct the file, or remove it to start from factory defaults";

// A state, or a state path, that cannot be used. The message names the file and the reason
// (for a wrong value, its key path such as chips[0].state.usb.vid); the hint says what to do.
// A usage error is a path that cannot name a state file at all (empty, "-", a folder's name).
class StateError : public std::runtime_error {
public:
    enum class Kind { Usage, Other };

    StateError(Kind kind, const std::string& message, std::string hint = {})
        : std::runtime_error(message), kind_(kind), hint_(std::move(hint)) {}

    Kind GetKind() const { return kind_; }
    const std::string& Hint() const { return hint_; }

private:
    Kind kind_;
    std::string hint_;
};

// The NOR flash part of a factory simulated chip: 8 MiB, large enough for a realistic image (the
// model's own default part is 64 KiB), with the identification that says so (capacity byte
// 0x17: 2^23 bytes). Its memory is kept sparse, so an unwritten flash costs nothing.
inline Tarvik::Sim::SpiNorFlash::Config FactoryFlashConfig() {
    Tarvik::Sim::SpiNorFlash::Config config;
    config.size = std::size_t{8} << 20;
    config.jedecId = {0xA5, 0x40, 0x17};
    return config;
}

struct SimChipRecord {
    // The IDs the chip enumerates with. They follow its USB key parameters at a power cycle.
    std::uint16_t vid = kSimVid;
    std::uint16_t pid = kSimPid;
    Tarvik::Sim::ChipState state;
    // The NOR flash on the chip's SPI bus: what part it is (its size is the memory's, when the
    // memory is not empty), its memory (empty: factory-new, erased), its status bits (in
    // flashConfig.status), write-enable latch and address mode. A program or erase has
    // finished by the next invocation.
    Tarvik::Sim::SpiNorFlash::Config flashConfig = FactoryFlashConfig();
    Tarvik::Sim::FlashMemory flash;
    bool flashWriteEnabled = false;
    bool flashFourByteMode = false;
};

struct SimState {
    std::vector<SimChipRecord> chips;
};

// `count` chips as they leave the factory, serial numbers TV000001, TV000002, ...
SimState FactorySimState(int count);

// The state in the text of a state file. A file without "chips" gives `factoryChips` factory
// chips. Throws a StateError that names `name`, the key concerned and the reason.
SimState ParseSimState(const std::string& text, const std::string& name, int factoryChips = 1);
// The text of a state file.
std::string SimStateText(const SimState& state);

nlohmann::ordered_json ChipStateToJson(const Tarvik::Sim::ChipState& state);
// Fields missing from `json` keep the values of `base`; a wrong field throws a StateError naming
// it.
Tarvik::Sim::ChipState ChipStateFromJson(const nlohmann::ordered_json& json,
                                         Tarvik::Sim::ChipState base);

}  // namespace Tarvik::Sim
