/*
 * Runs a command on one chip, or on several in parallel, and gathers its text, JSON result and
 * failure. A handler works through a Context: Host() sets up the chips and the device object,
 * Dev() opens the device once, Text() picks the stream for readable lines and Result() collects
 * the JSON. A command on one chip owns its Chips and saves them in Finish(). RunGang shares one
 * Chips between threads, gives each thread a Context and text buffer of its own, joins them, saves
 * once and prints in selection order. The helpers at the end turn copy flags into selector values
 * and wording.
 */
#include "Context.h"

#include "Parse.h"

#include <tarvik/Protocol.h>

#include "Terminal.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <thread>

namespace Tarvik::Tool {

namespace {

// A stream buffer that drops everything.
class NullBuffer : public std::streambuf {
protected:
    // EOF as a return value means failure, so a call with EOF gets 0 and the stream stays good.
    int overflow(int c) override { return c == EOF ? 0 : c; }
};

// Standard output for people: each line passed on with bytes that are not UTF-8 escaped
// (Printable), a line at a time so that a character written in two pieces stays whole.
class PrintableBuffer : public std::streambuf {
public:
    // Passes on a last line that never got its newline.
    ~PrintableBuffer() override { sync(); }

protected:
    // The buffer sets up no put area, so characters arrive here one by one and collect in line_
    // until a newline sends them on. A failed sync() returns EOF, which marks the stream that
    // writes here as bad.
    int overflow(int c) override {
        if (c == EOF) {
            return 0;
        }
        line_ += static_cast<char>(c);
        return c == '\n' && sync() != 0 ? EOF : c;
    }
    int sync() override {
        if (!line_.empty()) {
            std::cout << Printable(line_);
            line_.clear();
        }
        // Cleared first, so that an errno left by some earlier call is not taken for the reason of
        // this flush.
        errno = 0;
        if (std::cout.flush()) {
            return 0;
        }
        // Only the first failure is kept; later ones often just follow from it.
        if (error_ == 0) {
            error_ = errno != 0 ? errno : -1;
        }
        return -1;
    }

public:
    // The reason of the first write that failed (-1 when none was given), or 0.
    int Error() const { return error_; }

private:
    std::string line_;
    int error_ = 0;
};

// Built at the first call and shared by Text(), which writes to it, and FlushText(), which asks it
// for the error.
PrintableBuffer& TextBuffer() {
    static PrintableBuffer buffer;
    return buffer;
}

}  // namespace

// The one chip a command line without a gang names.
Selection SingleSelection(const DeviceOptions& options) {
    // Device numbers go before serial numbers, and the first of each list counts. With neither,
    // the selection stays empty and Device::Open takes the chip at index 0.
    Selection selection;
    if (!options.devices.empty()) {
        selection.index = options.devices.front();
    } else if (!options.serials.empty()) {
        selection.serial = options.serials.front();
    }
    return selection;
}

Context::Context(DeviceOptions options, bool json)
    : selection_(SingleSelection(options)), json_(json) {
    // The chips are set up at the first use, so that a command that needs none touches nothing.
    ownChips_ = nullptr;
    // SingleSelection has already read the options in the initializer list, so they can be moved
    // away here.
    pendingOptions_ = std::move(options);
}

// ownChips_ stays null, so Finish() saves nothing for a gang member; RunGang does that once for
// all. The text pointer doubles as the mark that InGang() tests.
Context::Context(Chips& chips, Selection selection, bool json, std::ostream& text)
    : chips_(&chips), selection_(std::move(selection)), json_(json), gangText_(&text) {}

Context::~Context() = default;

// Creates the Chips only if none were handed in. When their setup throws, chips_ is still null and
// a later call tries again.
Device& Context::Host() {
    if (!device_) {
        if (chips_ == nullptr) {
            ownChips_ = std::make_unique<Chips>(pendingOptions_);
            chips_ = ownChips_.get();
        }
        device_ = std::make_unique<Device>(*chips_, selection_);
    }
    return *device_;
}

Device& Context::Dev() {
    Device& device = Host();
    // opened_ is set after Open() has returned, so a failed open leaves OpenedDevice() empty. In a
    // gang, the progress row began with the label of the selection and now gets the serial number
    // the chip turned out to have.
    if (!opened_) {
        device.Open();
        opened_ = true;
        if (InGang()) {
            SetThreadProgressLabel(device.Serial().empty()
                                       ? "device " + std::to_string(device.Selected())
                                       : device.Serial());
        }
    }
    return device;
}

std::ostream& Context::Text() {
    static NullBuffer nullBuffer;
    static std::ostream sink(&nullBuffer);
    // JSON mode is tested first, so the sink also applies in a gang and the chip's text buffer
    // stays empty.
    if (json_) {
        return sink;
    }
    static std::ostream text(&TextBuffer());
    return gangText_ != nullptr ? *gangText_ : text;
}

int Context::FlushText() {
    if (!json_) {
        // The flush reaches PrintableBuffer::sync(), so an unfinished line is written before the
        // error is read.
        Text().flush();
    }
    return TextBuffer().Error();
}

// Works byte by byte: "A/1 b" becomes "A_1_b", and a character of two UTF-8 bytes becomes two
// underscores.
std::string FileNamePart(const std::string& text) {
    std::string safe;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    return safe;
}

std::string Context::ChipFileName(const std::string& pattern) {
    constexpr std::string_view kSerial = "{serial}";
    const std::size_t at = pattern.find(kSerial);
    // Without the placeholder the device is not opened here; a single chip gets the pattern back
    // unchanged.
    if (at == std::string::npos) {
        if (InGang()) {
            throw UsageError("with several chips, every chip would write " + pattern,
                             "put {serial} into the file name, as in flash-{serial}.bin");
        }
        return pattern;
    }
    Device& device = Dev();
    std::string safe = FileNamePart(device.Serial());
    // An empty name, "." and ".." all pass the character filter but are no usable file names. For
    // the chip at index 2 the name part becomes "device-2".
    if (safe.find_first_not_of('.') == std::string::npos) {
        safe = "device-" + std::to_string(device.Selected());
    }
    std::string name = pattern;
    // Replaces each occurrence and goes on searching behind the inserted text:
    // "{serial}/{serial}.bin" with serial A1 gives "A1/A1.bin".
    for (std::size_t p = name.find(kSerial); p != std::string::npos;
         p = name.find(kSerial, p + safe.size())) {
        name.replace(p, kSerial.size(), safe);
    }
    return name;
}

std::optional<Json> Context::OpenedDevice() {
    if (!opened_) {
        return std::nullopt;
    }
    return device_->Describe();
}

void Context::Finish() {
    // Null in a gang, and also when the command never asked for the device.
    if (ownChips_) {
        ownChips_->Save();
    }
}

std::optional<std::uint64_t> Context::SimulatedUs() const {
    return chips_ != nullptr ? chips_->SimulatedUs() : std::nullopt;
}

void CheckResultFile(const Context& context, const std::string& path) {
    if (path == "-" && context.JsonOutput()) {
        throw UsageError("--out -: with --json, standard output carries the JSON result",
                         "give a file name, or leave out --out to have the bytes in the result");
    }
}

void WriteResultFile(Context& context, const std::string& path,
                     const std::vector<std::uint8_t>& bytes) {
    // Checked again here, so the bytes cannot mix with the JSON even if the command skipped the
    // early check.
    CheckResultFile(context, path);
    WriteFile(path, bytes);
    context.Result()["out"] = FileName(path, true);
    context.Result()["bytes"] = bytes.size();
}

// The pointer refers to the entry inside the map and holds as long as that entry does; null means
// the command was never registered.
const Handler* Registry::Find(const CLI::App* command) const {
    auto it = handlers_.find(command);
    return it == handlers_.end() ? nullptr : &it->second.handler;
}

bool Registry::RunsOnGangs(const CLI::App* command) const {
    auto it = handlers_.find(command);
    return it != handlers_.end() && it->second.gang;
}

namespace {

// What one chip of a gang left: its text lines, its result or failure, the device it opened.
struct ChipRun {
    // Takes the chip's lines while the threads run, so that lines of different chips do not
    // interleave. Each thread touches its own ChipRun, and RunGang reads them after the join.
    std::ostringstream text;
    std::string label;
    Json result = Json::object();
    std::optional<Json> device;
    std::optional<Failure> failure;
};

// The name a chip's lines start with: its serial number, else what selected it.
std::string LabelOf(const Selection& selection, const std::optional<Json>& device) {
    // Before the device is open this gives the selected serial or "device N"; an empty selection
    // gives "device 0".
    if (device && !(*device)["serial"].get<std::string>().empty()) {
        return (*device)["serial"].get<std::string>();
    }
    if (selection.serial) {
        return *selection.serial;
    }
    return "device " +
           std::to_string(device ? (*device)["index"].get<int>() : selection.index.value_or(0));
}

// With label A1, "x\ny" becomes "A1: x" and "A1: y", each ended by a newline even where the last
// had none. Empty text prints nothing.
void PrintPrefixed(std::ostream& out, const std::string& label, const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        out << label << ": " << line << '\n';
    }
}

}  // namespace

int RunGang(const Handler& handler, const DeviceOptions& options, bool json) {
    Chips chips(options);
    const std::vector<Selection> selections = chips.Selections();
    if (selections.empty()) {
        throw OtherError("no Tarvik device with ID " + Id(chips.Ids().vid) + ":" +
                             Id(chips.Ids().pid) + " found",
                         chips.NoneFoundHint());
    }
    // Sized before any thread starts, because the threads hold references to its elements and
    // growing would move them.
    std::vector<ChipRun> runs(selections.size());
    {
        ProgressBoard board(selections.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < selections.size(); ++i) {
            // The loop index is captured by value since it changes while threads start. Everything
            // else is captured by reference and outlives the threads, which are joined below.
            threads.emplace_back([&, i] {
                ChipRun& run = runs[i];
                SetThreadProgressRow(&board, i, LabelOf(selections[i], std::nullopt));
                Context context(chips, selections[i], json, run.text);
                // An exception that leaves a thread function ends the whole process, so a failure
                // is stored and the other chips carry on.
                try {
                    handler(context);
                } catch (const Failure& failure) {
                    run.failure = failure;
                } catch (const std::exception& unexpected) {
                    run.failure =
                        OtherError(std::string("unexpected failure: ") + unexpected.what());
                }
                // Describing the device may fail too; the run then goes without one, and LabelOf
                // falls back to the selection.
                try {
                    run.device = context.OpenedDevice();
                } catch (...) {
                    run.device.reset();
                }
                run.result = context.Result();
                run.label = LabelOf(selections[i], run.device);
            });
        }
        // Must finish before Save() reads the simulated chips and before the runs are printed.
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    chips.Save();

    int status = kExitOk;
    Json out = Json::array();
    for (ChipRun& run : runs) {
        if (run.failure) {
            // The highest exit status among the failed chips becomes that of the command: 1 and 3
            // give 3.
            status = std::max(status, run.failure->ExitStatus());
        }
        PrintPrefixed(std::cout, run.label, Printable(run.text.str()));
        if (run.failure) {
            std::cerr << "tarvik: " << run.label << ": " << Printable(run.failure->Message())
                      << '\n';
            if (!run.failure->Hint().empty()) {
                std::cerr << "hint: " << run.label << ": " << Printable(run.failure->Hint())
                          << '\n';
            }
        }
        Json chip{{"ok", !run.failure}};
        if (run.device) {
            chip["device"] = *run.device;
        }
        if (run.failure) {
            chip["error"] = run.failure->ToJson();
        } else {
            // The result's keys join "ok" and "device" in the same object; a failed chip shows its
            // error in their place, even if it had collected results.
            chip.update(run.result);
        }
        out.push_back(chip);
    }
    if (json) {
        std::cout << JsonText(out) << '\n';
    }
    return status;
}

Copies CopyChoice::Get() const {
    // `current` is not consulted, since it is also what no flag means.
    if (both) {
        return Copies::Both;
    }
    return powerUp ? Copies::PowerUp : Copies::Current;
}

std::shared_ptr<CopyChoice> AddCopyFlags(CLI::App* command) {
    // The flags write into this object when the command line is parsed, so the caller has to keep
    // the pointer until the handler has read it.
    auto choice = std::make_shared<CopyChoice>();
    auto* current =
        command->add_flag("--current", choice->current, "the current copy (the default)");
    auto* powerUp = command->add_flag("--power-up", choice->powerUp,
                                      "the power-up copy, which the chip takes when it starts");
    auto* both = command->add_flag("--both", choice->both,
                                   "both copies (changes only; each copy keeps its other fields)");
    current->excludes(powerUp)->excludes(both);
    powerUp->excludes(both);
    return choice;
}

std::vector<int> Selectors(Copies copies) {
    switch (copies) {
    case Copies::Current:
        return {Tarvik::CURRENT_SETTINGS_ONLY};
    case Copies::PowerUp:
        return {Tarvik::PWRUP_DEFAULTS_ONLY};
    case Copies::Both:
        break;
    }
    // Reached for Both, with the current copy first.
    return {Tarvik::CURRENT_SETTINGS_ONLY, Tarvik::PWRUP_DEFAULTS_ONLY};
}

const char* CopyName(int selector) {
    return selector == Tarvik::PWRUP_DEFAULTS_ONLY ? "power-up" : "current";
}

std::string CopiesPhrase(Copies copies) {
    switch (copies) {
    case Copies::Current:
        return "the current copy";
    case Copies::PowerUp:
        return "the power-up copy";
    case Copies::Both:
        break;
    }
    return "both copies";
}

void ReportChange(Context& context, const std::string& what, Copies copies) {
    Json changed = Json::array();
    // Both copies give ["current","power-up"] in JSON.
    for (int selector : Selectors(copies)) {
        changed.push_back(CopyName(selector));
    }
    context.Result()["changed"] = changed;
    if (copies != Copies::Current) {
        context.Text() << what << ": changed " << CopiesPhrase(copies)
                       << (copies == Copies::Both ? " (current and power-up)"
                                                  : " (in effect when the chip next powers up)")
                       << '\n';
    }
}

}  // namespace Tarvik::Tool
