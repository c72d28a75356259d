// The simulated chips' state in a JSON file, so that a shell session can set something with one
// invocation and read it back with the next. Every field is optional when read: what a file does
// not name keeps its factory value, so a hand-written file can set just the inputs of a test.
// Everything a file names is checked: its type and range, and that the key is one of the format's
// (a misspelt key is an error that names it, never silently dropped).
#pragma once

#include "Output.h"

#include <tarvik/sim/SimChip.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Tool {

// The IDs the built-in simulated chip enumerates with from the factory.
inline constexpr std::uint16_t kSimVid = 0x1234;
inline constexpr std::uint16_t kSimPid = 0x5678;

// The most simulated chips at once, from --sim-chips or from a state file.
inline constexpr int kMaxSimChips = 8;
// The longest USB string the chip holds, in UTF-16 code units.
inline constexpr std::size_t kMaxChipStringUnits = 29;
// The largest flash a state file may give a simulated chip (the model's largest: its memory is
// stored sparse, so only what is written costs).
inline constexpr std::size_t kMaxSimFlashBytes = Tarvik::Sim::SpiNorFlash::kMaxSize;
// The most flash a state file may hold written, per chip.
inline constexpr std::size_t kMaxSimFlashWrittenBytes = 16u << 20;
// The deepest nesting of arrays and objects in a state file (the format needs six levels).
inline constexpr int kMaxSimStateDepth = 12;
// The largest state file: the most chips, each with its most written flash pages (a page takes
// its 512 hex digits and at most 128 bytes of keys and layout), and their settings.
inline constexpr std::size_t kMaxSimStateBytes =
    kMaxSimChips * (kMaxSimFlashWrittenBytes / 256 * (512 + 128) + (64u << 10));

struct SimChipRecord {
    // The IDs the chip enumerates with. They follow its USB key parameters at a power cycle.
    std::uint16_t vid = kSimVid;
    std::uint16_t pid = kSimPid;
    Tarvik::Sim::ChipState state;
    // The NOR flash on the chip's SPI bus: what part it is (its size is the memory's, when the
    // memory is not empty), its memory (empty: factory-new, erased), its status bits (in
    // flashConfig.status), write-enable latch and address mode. A program or erase has
    // finished by the next invocation.
    Tarvik::Sim::SpiNorFlash::Config flashConfig;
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
// chips. Throws a Failure that names `name`, the key concerned and the reason.
SimState ParseSimState(const std::string& text, const std::string& name, int factoryChips = 1);
// The text of a state file.
std::string SimStateText(const SimState& state);

// A state file held for one invocation. The constructor waits for the folder's lock (so that
// invocations on one state queue up: each sees the whole state the previous one left) and reads
// the file; the lock is held until the object goes. Save writes a new file beside the old one
// under a name of its own, created exclusively and readable by its owner only (it holds the
// simulated password), and renames it into place; a state that did not change is not written
// again, so that reading works in a folder without write permission. A state path that is a
// symbolic link is refused: the rename would replace the link rather than write through it.
class SimStateFile {
public:
    explicit SimStateFile(std::string path);
    ~SimStateFile();
    SimStateFile(const SimStateFile&) = delete;
    SimStateFile& operator=(const SimStateFile&) = delete;

    // The state the file held, or nothing when it does not exist yet.
    std::optional<SimState> Load(int factoryChips = 1);
    // Writes `state` unless it is what the file holds already.
    void Save(const SimState& state);

private:
    std::string path_;
    std::string folder_;
    std::string name_;
    int folderFd_ = -1;
    std::optional<std::string> text_;  // the file's text as read; nothing when it did not exist
    std::optional<std::string> kept_;  // the state the file holds, as SimStateText writes it
};

// One-shot forms (each takes the lock for its own duration).
std::optional<SimState> LoadSimState(const std::string& path);
void SaveSimState(const std::string& path, const SimState& state);

Json ChipStateToJson(const Tarvik::Sim::ChipState& state);
// Fields missing from `json` keep the values of `base`; a wrong field throws a Failure naming it.
Tarvik::Sim::ChipState ChipStateFromJson(const Json& json, Tarvik::Sim::ChipState base);

}  // namespace Tarvik::Tool
