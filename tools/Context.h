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
    Context(DeviceOptions options, bool json);
    ~Context();

    bool JsonOutput() const { return json_; }
    // The device, opened and connected at the first call.
    Device& Dev();
    // The device's host, not opened yet (for listing).
    Device& Host();
    // The JSON result of the command (printed at the end with --json).
    Json& Result() { return result_; }
    // Standard output in text mode; a sink in JSON mode.
    std::ostream& Text();

    // The device the command worked on, as JSON results name it; nothing when none was opened.
    std::optional<Json> OpenedDevice();
    // Writes the simulator state; call once the command is over (also after a failure).
    void Finish();
    // The simulated link time so far in microseconds, when the simulator models it.
    std::optional<std::uint64_t> SimulatedUs() const;

private:
    DeviceOptions options_;
    bool json_;
    std::unique_ptr<Device> device_;
    bool opened_ = false;
    Json result_ = Json::object();
};

using Handler = std::function<void(Context&)>;

// Which command runs what.
class Registry {
public:
    void On(CLI::App* command, Handler handler) { handlers_[command] = std::move(handler); }
    const Handler* Find(const CLI::App* command) const;

private:
    std::map<const CLI::App*, Handler> handlers_;
};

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

}  // namespace Tarvik::Tool
