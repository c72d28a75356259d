// What every command gets: the device, where its results go, and the shared option helpers.
#pragma once

#include "Device.h"
#include "Output.h"

#include <CLI/CLI.hpp>

#include <cstdint>

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Tool {

class Context {
public:
    // A command on one chip, with the chips (the host side) of its own.
    Context(DeviceOptions options, bool json);
    // One chip of a gang: the chips shared with the other chips' contexts, the selection of
    // this one, and where its text goes (its lines, each starting with its serial number).
    Context(Chips& chips, Selection selection, bool json, std::ostream& text);
    ~Context();

    bool JsonOutput() const { return json_; }
    // Whether this chip is one of a gang.
    bool InGang() const { return gangText_ != nullptr; }
    // The device, opened and connected at the first call.
    Device& Dev();
    // The device's host, not opened yet (for listing).
    Device& Host();
    // The JSON result of the command (printed at the end with --json).
    Json& Result() { return result_; }
    // Standard output in text mode (bytes that are not UTF-8 escaped, see Printable; this chip's
    // lines in a gang); a sink in JSON mode.
    std::ostream& Text();
    // Passes on what Text() holds (also a last line without its end); the system's error number
    // of the first write of it that failed (-1 for one without a reason), or 0.
    int FlushText();
    // A file name for this chip's output: "{serial}" in `pattern` replaced by the chip's serial
    // number, made safe as a file name (FileNamePart; one that is empty or only dots becomes
    // "device-N"). In a gang, a pattern without "{serial}", or "-", is refused: the chips would
    // write one file.
    std::string ChipFileName(const std::string& pattern);

    // For a command that prints its JSON results itself, one object a line as they come
    // (`tarvik watch`): main then adds no result object on success, and its failure object on
    // one line.
    void StreamJson() { streamed_ = true; }
    bool Streamed() const { return streamed_; }

    // The device the command worked on, as JSON results name it; nothing when none was opened.
    std::optional<Json> OpenedDevice();
    // Writes the simulator state; call once the command is over (also after a failure).
    void Finish();
    // The simulated link time so far in microseconds, when the simulator models it.
    std::optional<std::uint64_t> SimulatedUs() const;

private:
    DeviceOptions pendingOptions_;  // the options of a command on one chip, until set up
    std::unique_ptr<Chips> ownChips_;
    Chips* chips_ = nullptr;
    Selection selection_;
    bool json_;
    std::ostream* gangText_ = nullptr;
    std::unique_ptr<Device> device_;
    bool opened_ = false;
    bool streamed_ = false;
    Json result_ = Json::object();
};

using Handler = std::function<void(Context&)>;

// Which command runs what, and which commands run on several chips at once.
class Registry {
public:
    void On(CLI::App* command, Handler handler) {
        handlers_[command] = {std::move(handler), false};
    }
    // A command that also runs on a gang of chips (--serial or --device more than once, --all):
    // the handler then runs on every chip in parallel, each on a thread and a Context of its own.
    void OnEachChip(CLI::App* command, Handler handler) {
        handlers_[command] = {std::move(handler), true};
    }
    const Handler* Find(const CLI::App* command) const;
    bool RunsOnGangs(const CLI::App* command) const;

private:
    struct Entry {
        Handler handler;
        bool gang;
    };
    std::map<const CLI::App*, Entry> handlers_;
};

// Runs a gang command on every chip the options select: one thread per chip; each chip's text
// lines and failures start with its serial number; on a terminal, progress shows one line per
// chip. With --json the result is an array with one object per chip (its device, "ok", and its
// result or its error). The exit status is 0 only when every chip succeeded.
int RunGang(const Handler& handler, const DeviceOptions& options, bool json);

// The copy of a settings block a command reads or changes.
enum class Copies { Current, PowerUp, Both };

struct CopyChoice {
    bool current = false;
    bool powerUp = false;
    bool both = false;
    Copies Get() const;
};

// Adds --current, --power-up and --both (one at most; --current when none is given).
std::shared_ptr<CopyChoice> AddCopyFlags(CLI::App* command);
// The library's selector values for a copy choice, current first.
std::vector<int> Selectors(Copies copies);
// "current" or "power-up".
const char* CopyName(int selector);
// The copies in a sentence: "the current copy", "the power-up copy", "both copies".
std::string CopiesPhrase(Copies copies);

// Tells which copies a change went to: JSON "changed", and in text a line for any change of the
// power-up copy (a change of the current copy alone is quiet).
void ReportChange(Context& context, const std::string& what, Copies copies);

// `text` as part of a file name: letters, digits, '.', '-' and '_' as they are, any other byte
// '_'.
std::string FileNamePart(const std::string& text);

// Refuses "-" (standard output) as the file of an --out option with --json, which keeps standard
// output for the JSON result; call it before the command does anything.
void CheckResultFile(const Context& context, const std::string& path);
// Writes bytes a command produced to the file of its --out option ("-": standard output) and
// names it in the result.
void WriteResultFile(Context& context, const std::string& path,
                     const std::vector<std::uint8_t>& bytes);

// Registration of each command family.
void AddDeviceCommands(CLI::App& app, Registry& registry);
void AddSpiCommands(CLI::App& app, Registry& registry);
void AddGpioCommands(CLI::App& app, Registry& registry);
void AddEepromCommands(CLI::App& app, Registry& registry);
void AddUsbCommands(CLI::App& app, Registry& registry);
void AddProtectionCommands(CLI::App& app, Registry& registry);
void AddFlashCommands(CLI::App& app, Registry& registry);
// flash protect and flash layout, under the flash family.
void AddFlashBenchCommands(CLI::App* flash, Registry& registry);
void AddWatchCommands(CLI::App& app, Registry& registry);

}  // namespace Tarvik::Tool
