// tarvik flash: the SPI NOR flash on the chip's bus through the library's flash layer: probe,
// read, write (compare first, change only what differs, verify), erase, verify and recover. The
// bytes beside an image go through a journal file while their block is erased, and Ctrl-C or
// SIGTERM stops a flash operation at a safe point. Regions, the dry run, the diff and the map
// come from the flash bench (FlashBench.h).
#include "Context.h"
#include "Interrupt.h"
#include "Parse.h"
#include "Terminal.h"
#include "commands/FlashBench.h"

#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlash.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

namespace Tarvik::Tool {

namespace {

using Tarvik::SpiFlash;
using Tarvik::SpiFlashInfo;
using Tarvik::SpiFlashJournal;
using Tarvik::SpiFlashJournalEntry;
using Tarvik::SpiFlashOptions;
using Tarvik::SpiFlashPhase;
using Tarvik::SpiFlashPhaseName;
using Tarvik::SpiFlashRange;
using Tarvik::SpiFlashWriteResult;

// Carries out the flash commands. Those that read, write, erase or compare check their options,
// probe the flash, work out the ranges and then call the library. Run turns the command line into
// the layer's options and wraps its calls, which puts progress and interrupts in one place;
// Journal chooses where kept bytes go and words its failures. A write or erase must hand its
// journal to the Run with Use, then go through ChangeRanges, which joins the protection read
// beforehand, the change and the checks after it. AddFlashCommands binds the options and registers
// the functions.
constexpr std::uint32_t kMaxNumber = 0xFFFFFFFF;

// One type for all the commands registered here; an option that a command does not register stays
// at its default. The numbers stay as text until a command parses them, where an error can name
// the option.
struct FlashOptions {
    std::string file;
    // Unset is not the same as 0: EraseCommand erases the whole chip when offset and length are
    // both unset, while --offset 0 takes the way of a range.
    std::optional<std::string> offset;
    std::optional<std::string> length;
    std::optional<std::string> size;
    std::optional<std::string> journal;
    bool smaller = false;
    bool unprotect = false;
    // Held in the negative, as the flag is given; Run turns it into restoreProtection, and
    // noVerify into verify in the same way.
    bool leaveUnprotected = false;
    bool noVerify = false;
    bool paced = false;
    RegionChoice regions;
    bool dryRun = false;
    bool map = false;
};

// On Windows path::string would give the system's narrow encoding, so the text is taken as UTF-8
// and copied from char8_t to char, which C++20 does not convert by itself.
std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// The user's folder for the tool's state: $XDG_STATE_HOME/tarvik (else ~/.local/state/tarvik),
// %LOCALAPPDATA%\tarvik on Windows; created when missing.
std::string StateFolder() {
#ifdef _WIN32
    const char* local = std::getenv("LOCALAPPDATA");
    // An unset and an empty variable both leave base empty and so end in the usage error below.
    std::filesystem::path base = local != nullptr && *local != '\0' ? local : "";
#else
    const char* xdg = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path base;
    // A relative path is passed over: the journal would depend on the folder a command is started
    // in, and a later recover could miss it. With XDG_STATE_HOME unset and HOME=/home/u the folder
    // becomes /home/u/.local/state/tarvik.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (home != nullptr && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "state";
    }
#endif
    if (base.empty()) {
        throw UsageError("there is no folder for the flash journal (no home folder)",
                         "name the journal's file with --journal FILE");
    }
    const std::filesystem::path folder = base / "tarvik";
    std::error_code error;
    // A folder that is already there is no error for create_directories, so later runs go on with
    // the same one.
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw OtherError("cannot create the folder " + Utf8(folder) +
                             " for the flash journal: " + error.message(),
                         "name the journal's file with --journal FILE; nothing was changed");
    }
    return Utf8(folder);
}

// The journal of kept bytes a changing command uses: --journal FILE; else a file for the chip
// in the user's state folder (for simulated chips, beside their state file); for simulated
// chips that keep no state, memory, as their flash lasts no longer.
class Journal {
public:
    // A journal restored is noted on standard error, or with `restoring` (flash recover, whose
    // result it is) in the text output.
    Journal(Context& context, const FlashOptions& o, bool restoring = false) {
        Device& device = context.Dev();
        // The default names end in the serial number, so that chips do not share a journal; a chip
        // without one gets the plain name. Serial A1 gives flash-journal-A1, if FileNamePart
        // leaves it unchanged.
        const std::string chip =
            device.Serial().empty() ? std::string() : "-" + FileNamePart(device.Serial());
        // The order decides: --journal comes before the defaults, for simulated chips too, and the
        // user's state folder is looked up last, so a command with its own journal file does not
        // fail for want of a home folder.
        if (o.journal) {
            path_ = context.ChipFileName(*o.journal);  // a gang's chips need one each
        } else if (device.Simulated() && !device.SimStatePath()) {
            path_.clear();
        } else if (const std::optional<std::string> state = device.SimStatePath()) {
            path_ = *state + ".flash-journal" + chip;
        } else {
            path_ = StateFolder() + "/flash-journal" + chip;
        }
        if (path_.empty()) {
            // The three functions share one vector, which lives as long as any copy of the sink;
            // Run keeps such a copy. The comma operator does the work first and then yields 0, no
            // error.
            auto held = std::make_shared<std::vector<std::uint8_t>>();
            sink_.store = [held](const std::vector<std::uint8_t>& r) { return *held = r, 0; };
            sink_.load = [held](std::vector<std::uint8_t>& r) { return r = *held, 0; };
            sink_.remove = [held] { return held->clear(), 0; };
        } else {
            // The wrappers hold their own copy of the file sink, and the assignment in their
            // return statements both keeps the error and passes it on to the layer.
            const SpiFlashJournal file = Tarvik::SpiFlashFileJournal(path_);
            // Each step's system error kept for the message.
            sink_.store = [this, file](const std::vector<std::uint8_t>& r) {
                return error_ = file.store(r);
            };
            sink_.load = [this, file](std::vector<std::uint8_t>& r) {
                return error_ = file.load(r);
            };
            sink_.remove = [this, file] { return error_ = file.remove(); };
        }
        // Keeps the entry for Report, then says what was restored. For a write or erase the
        // restoring is a side matter, so it goes to standard error and leaves the command's own
        // output as it was.
        sink_.restored = [this, &context, restoring](const SpiFlashJournalEntry& entry) {
            restored_ = entry;
            std::ostream& out = restoring ? context.Text() : std::cerr;
            out << (restoring ? "" : "note: ") << "restored " << entry.keptBytes
                << " bytes kept from an interrupted flash change in the block at "
                << Address(entry.address) << " (" << SizeText(entry.length) << ")"
                << (path_.empty() ? "" : ", from the journal " + Printable(path_)) << '\n';
        };
    }
    // The functions in sink_ hold `this`, so a copy would carry functions that still point at the
    // first object. Deleting the copy also leaves the class without a move.
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const SpiFlashJournal& Sink() const { return sink_; }
    // The journal's name in messages.
    std::string Name() const { return path_.empty() ? "in memory" : path_; }
    // The record the journal holds; its length 0 when it holds none or cannot be read.
    SpiFlashJournalEntry Held() const {
        // Reads through the sink, so for a file it sets error_ anew. A caller that wants the
        // reason of an earlier failure has to use it before calling this.
        SpiFlashJournalEntry entry;
        if (Tarvik::SpiFlashReadJournal(sink_, &entry) != Tarvik::SUCCESS) {
            entry = {};
        }
        return entry;
    }
    // The journal's part of a JSON result: its file, and what it restored.
    void Report(Json& result) const {
        // A journal in memory gives null here. "journalRestored" is present only when something
        // was restored, so its absence means that nothing was.
        result["journal"] = path_.empty() ? Json() : Json(path_);
        if (restored_) {
            result["journalRestored"] = {{"address", restored_->address},
                                         {"length", restored_->length},
                                         {"keptBytes", restored_->keptBytes}};
        }
    }
    // The failure of a journal step, named with the file and its reason.
    [[noreturn]] void Refuse(int code, const std::string& what) const {
        const std::string name = Printable(path_.empty() ? "(in memory)" : path_);
        // Has to come before any call of Held, which would replace error_. strerror is asked for
        // positive values alone; with 0 or less the message goes without a reason.
        if (code == Tarvik::ERR_FLASH_JOURNAL_IO) {
            throw Failure(Failure::Kind::ReturnCode,
                          what + ": the journal " + name +
                              (error_ > 0 ? std::string(": ") + std::strerror(error_) : ""),
                          code,
                          "the journal's folder must exist and be writable; no block was erased "
                          "without its journal; --journal FILE names another one");
        }
        if (code == Tarvik::ERR_FLASH_JOURNAL_CHIP) {
            // The record is read again for the message, since its serial number, flash ID and
            // block tell the user which chip the kept bytes belong to.
            SpiFlashJournalEntry entry = Held();
            const std::vector<std::uint8_t> id(entry.jedecId.begin(), entry.jedecId.end());
            throw Failure(
                Failure::Kind::ReturnCode,
                what + ": the journal " + name + " holds " + std::to_string(entry.keptBytes) +
                    " bytes kept from an interrupted change of chip " + Utf16ToUtf8(entry.serial) +
                    " with flash " + HexString(id) + " (block " + Address(entry.address) + ")",
                code,
                "nothing was changed; connect that chip and run tarvik flash recover "
                "with the same journal, or name another journal with --journal FILE");
        }
        // Of the codes that JournalCode admits, ERR_FLASH_JOURNAL_CRC is the one that gets here. A
        // code added there would get this text too, unless it has a branch of its own above.
        throw Failure(Failure::Kind::ReturnCode, what + ": the journal " + name, code,
                      "the kept bytes it held cannot be trusted; nothing was changed; move the "
                      "file away (or name another with --journal FILE) to go on");
    }

private:
    // Empty means that the journal is held in memory; Name, Report and Refuse all go by that.
    std::string path_;
    SpiFlashJournal sink_;
    // The result of the last file step alone, a system error number when positive. A journal in
    // memory leaves it at 0.
    int error_ = 0;
    std::optional<SpiFlashJournalEntry> restored_;
};

// Picks the failures that CheckChange hands to Refuse, whose messages name the journal file
// themselves.
bool JournalCode(int code) {
    return code == Tarvik::ERR_FLASH_JOURNAL_IO || code == Tarvik::ERR_FLASH_JOURNAL_CHIP ||
           code == Tarvik::ERR_FLASH_JOURNAL_CRC;
}

// The layer's options from the command line, a progress line per phase on a terminal, and what
// each phase did, for the message of an interrupt.
class Run {
public:
    // The progress function stored in options_ holds `this`, so a Run has to stay where it was
    // made for as long as its options are in use.
    explicit Run(const FlashOptions& o) {
        if (o.size) {
            options_.size = ParseNumber(*o.size, kMaxNumber, "--size");
        }
        options_.smallerSize = o.smaller;
        options_.clearProtection = o.unprotect;
        options_.paced = o.paced;
        options_.restoreProtection = !o.leaveUnprotected;
        options_.verify = !o.noVerify;
        // One line per phase, kept while the phases take turns (erase and program go block by
        // block), so that each keeps its rate.
        options_.progress = [this](SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) {
            // The phase's number is the index into lines_, totals_ and done_, so the SpiFlashPhase
            // values have to stay below kPhases.
            const auto at = static_cast<std::size_t>(phase);
            std::optional<Progress>& line = lines_[at];
            // A different total means new work in the same phase, so its line starts over. Reports
            // of 0 and 2048 of 4096 share one line; a report of 0 of 8192 then replaces it.
            if (!line || total != totals_[at]) {
                line.reset();
                line.emplace(std::string("flash ") + SpiFlashPhaseName(phase),
                             static_cast<std::size_t>(total));
                totals_[at] = total;
            }
            done_[at] = done;
            // When the phases take turns, the terminal still shows the line of the other one, so
            // the line of this phase has to be drawn again and not just updated. Erase, program
            // and erase again draws anew at each turn.
            if (phase != phase_) {
                phase_ = phase;
                line->Redraw(static_cast<std::size_t>(done));
            } else {
                line->Set(static_cast<std::size_t>(done));
            }
            return Interrupted() == 0;  // an interrupt: stop before the next transaction
        };
    }
    const SpiFlashOptions& Options() const { return options_; }
    // Copies the sink into the options, but its functions still refer to the Journal, which
    // therefore has to be alive during the calls that follow.
    void Use(const Journal& journal) { options_.journal = journal.Sink(); }

    // One call of the layer, during which an interrupt asks for a stop at a safe point;
    // `stopNote` says what a second interrupt, which stops at once, leaves behind.
    int Call(const std::string& stopNote, const std::function<int()>& call) {
        int result = 0;
        {
            // The inner block ends the SafePoint as soon as the call returns, before Done ends the
            // progress lines, so stopNote covers the call alone.
            const SafePoint safe(stopNote);
            result = call();
        }
        Done();
        return result;
    }
    // Throws when an interrupt stopped the last call (its `result`): `what` and what the phases
    // did, and `left`, what remains to be done. A call that completed all the same goes on (the
    // tool ends with the interrupt's status once the command is done; see main.cpp).
    void StopIfInterrupted(int result, const std::string& what, const std::string& left) const {
        // Both conditions are needed: a failure without a signal is an ordinary one and is left to
        // the caller's next check, which is why callers run this ahead of Check.
        if (const int signal = Interrupted(); signal != 0 && result != Tarvik::SUCCESS) {
            std::string did;
            // In the order of the SpiFlashPhase values, as it is read with the same index as the
            // arrays. A phase added or moved has to be matched here.
            static constexpr const char* kVerbs[kPhases] = {"read", "erased", "programmed",
                                                            "verified"};
            // Lists the phases that have reported. Stopped after one of two 64 KiB blocks was
            // erased and programmed, it gives "65536 of 131072 bytes erased, 65536 of 131072 bytes
            // programmed".
            for (std::size_t p = 0; p < kPhases; ++p) {
                if (totals_[p] != 0) {
                    did += (did.empty() ? "" : ", ") + std::to_string(done_[p]) + " of " +
                           std::to_string(totals_[p]) + " bytes " + kVerbs[p];
                }
            }
            throw InterruptedError(signal,
                                   what + " stopped at a safe point by " + SignalName(signal) +
                                       ": " + (did.empty() ? "nothing was done yet" : did) + "; " +
                                       left,
                                   "run the same command again to complete it");
        }
    }

private:
    // Ends the progress lines before a result or a message is printed.
    void Done() {
        for (std::optional<Progress>& line : lines_) {
            line.reset();
        }
    }

    static constexpr std::size_t kPhases = 4;
    SpiFlashOptions options_;
    std::array<std::optional<Progress>, kPhases> lines_;
    // The totals and the counts outlive Done, since StopIfInterrupted builds its message from them
    // after the call. A total of 0 marks a phase with nothing to report.
    std::array<std::uint64_t, kPhases> totals_{};
    std::array<std::uint64_t, kPhases> done_{};
    SpiFlashPhase phase_ = SpiFlashPhase::Read;
};

// The result of a changing call: an interrupt, a journal's failure with its file, a failed
// verify with its address and bytes, otherwise as Check; a failure that leaves kept bytes in
// the journal says so, and `protection` (when not empty) what became of the protection that
// --unprotect cleared.
void CheckChange(int result, const std::string& what, const Run& run, const Journal& journal,
                 const std::string& left, const SpiFlashWriteResult* written = nullptr,
                 const std::string& protection = "") {
    // First of the checks, because a call stopped by a signal also returns a failure code, which
    // the lines below would report as an ordinary error.
    run.StopIfInterrupted(result, what, protection.empty() ? left : left + "; " + protection);
    if (result == Tarvik::SUCCESS) {
        return;
    }
    // Ahead of the call of Held further down, which would overwrite the system error that Refuse
    // reports.
    if (JournalCode(result)) {
        journal.Refuse(result, what);
    }
    std::string detail = what;
    // written is null for a caller without a write result, as flash recover is; its verify failure
    // then goes without address and bytes.
    if (result == Tarvik::ERR_FLASH_VERIFY && written != nullptr) {
        char bytes[64];
        std::snprintf(bytes, sizeof bytes, " (0x%02X expected, 0x%02X found)",
                      written->difference.expected, written->difference.found);
        detail += ": the read-back differs first at address " +
                  Address(written->difference.address) + bytes;
    }
    if (!protection.empty()) {
        detail += " (" + protection + ")";
    }
    // Negative results come from the library, positive ones are the chip's status. The exception
    // is built before it is thrown so that its kind and hint can be used again in the longer
    // message below.
    const Failure failure(result < 0 ? Failure::Kind::ReturnCode : Failure::Kind::ChipStatus,
                          detail, result);
    // Whatever the failure was, bytes still in the journal are not on the flash, so the user has
    // to hear of them. A length of 0 means none are held, and the failure goes out as it is.
    const SpiFlashJournalEntry held = journal.Held();
    if (held.length == 0) {
        throw failure;
    }
    throw Failure(failure.GetKind(), detail, result,
                  std::to_string(held.keptBytes) + " bytes beside the change are kept in the " +
                      "journal " + journal.Name() +
                      " until they are back on the flash: run the same command again (or "
                      "tarvik flash recover) to restore them; " +
                      failure.Hint());
}

// The flash on the command's chip.
SpiFlash FlashOf(Context& context) { return SpiFlash(context.Dev().Chip()); }

// Comes before anything that depends on the size: Fit, ReadImage and the choice of regions all
// check against the info.size it returns.
SpiFlashInfo Probe(Context& context, Run& run) {
    SpiFlashInfo info;
    const int result = run.Call("nothing was changed",
                                [&] { return FlashOf(context).Probe(&info, run.Options()); });
    run.StopIfInterrupted(result, "probing the SPI flash", "nothing was changed");
    Check(result, "probing the SPI flash");
    return info;
}

// An image to write or compare: standard input serves one chip, not a gang.
void CheckImage(const Context& context, const std::string& file) {
    // Standard input can be read through once, so the first chip of a gang would leave nothing for
    // the others.
    if (file == "-" && context.InGang()) {
        throw UsageError("- (standard input): with several chips, each reads the image itself",
                         "name the image file");
    }
}

// Unset counts as 0 here. A caller that has to tell the two apart looks at o.offset itself.
std::uint64_t Offset(const FlashOptions& o) {
    return o.offset ? ParseNumber(*o.offset, kMaxNumber, "--offset") : 0;
}

// [offset, offset + length) of the flash, checked against its size before anything happens.
std::uint64_t Fit(const SpiFlashInfo& info, std::uint64_t offset, std::uint64_t length,
                  const std::string& what) {
    // Written with a subtraction so that offset + length cannot overflow, and the offset is tested
    // first so that the subtraction cannot wrap. In a flash of 16777216 bytes, offset 16777215
    // leaves 1 byte, so a length of 2 is refused.
    if (offset > info.size || length > info.size - offset) {
        throw OtherError(what + " of " + std::to_string(length) + " bytes at offset " +
                             std::to_string(offset) + " does not fit the flash of " +
                             std::to_string(info.size) + " bytes",
                         "nothing was changed; check the offset and the length");
    }
    return length;
}

std::uint64_t Length(const FlashOptions& o, const SpiFlashInfo& info, std::uint64_t offset) {
    if (o.length) {
        return Fit(info, offset, ParseNumber(*o.length, kMaxNumber, "--length"), "the range");
    }
    // For an offset past the end the length is given as 0, so that Fit refuses the offset and no
    // wrapped difference gets into its message. An offset equal to the size gives an empty range,
    // which passes.
    return Fit(info, offset, offset <= info.size ? info.size - offset : 0, "the range");
}

// The most bytes an image that comes as a stream may have: the largest SPI NOR flash the tool
// knows of (an image for a larger one goes as a file, read once the flash's size is known).
constexpr std::size_t kMostStreamedImage = std::size_t{256} << 20;

// Whether `file` comes as a stream (standard input, a pipe), whose size is not known beforehand.
bool Streamed(const std::string& file) {
    if (file == "-") {
        return true;
    }
    std::error_code error;
    // The name is UTF-8, and building the path from char8_t makes it be read as such on Windows
    // too.
    const std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::path(std::u8string(
                                    reinterpret_cast<const char8_t*>(file.data()), file.size())),
                                error);
    // A name that does not exist or cannot be examined is no stream, and neither is a directory;
    // they go on to ReadImage, where ReadFile meets them.
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}

// The image of write or verify when it comes as a stream, read before the chip is opened (so
// that a simulator state is locked only once the command's input has been read); nothing for a
// file, which ReadImage reads.
std::optional<std::vector<std::uint8_t>> StreamedImage(const std::string& file,
                                                       const char* notDone) {
    // Nothing here tells ReadImage that the file still has to be read, so the two must be called
    // with the same file name, as ImageOf and its callers do.
    if (!Streamed(file)) {
        return std::nullopt;
    }
    return ReadFile(file, kMostStreamedImage,
                    "that an image from a stream may have (write a larger one from a file); " +
                        std::string(notDone));
}

// The image of write or verify: at most what fits the flash from `offset`, so that a larger one
// is refused before anything is erased (and a stream that never ends is not read on).
std::vector<std::uint8_t> ReadImage(const std::string& file,
                                    std::optional<std::vector<std::uint8_t>> streamed,
                                    const SpiFlashInfo& info, std::uint64_t offset,
                                    const char* notDone) {
    // Has to precede the subtractions below, which would wrap for an offset past the end. An
    // offset equal to the size passes and leaves room for 0 bytes.
    if (offset > info.size) {
        throw OtherError("--offset " + std::to_string(offset) +
                             " lies past the end of the flash of " + std::to_string(info.size) +
                             " bytes",
                         "nothing was changed; `tarvik flash probe` shows the flash's size");
    }
    const std::string fits = "that fit the flash of " + std::to_string(info.size) +
                             " bytes from offset " + std::to_string(offset) + "; " + notDone;
    // A file is read with the room left as its limit: 16777216 bytes of flash and offset 16773120
    // allow 4096.
    if (!streamed) {
        return ReadFile(file, static_cast<std::size_t>(info.size - offset), fits);
    }
    // A stream was read before the size was known, under kMostStreamedImage alone, so its fit is
    // checked only now.
    if (streamed->size() > info.size - offset) {
        throw OtherError(FileName(file) + " holds " + std::to_string(streamed->size()) +
                         " bytes, more than the " + std::to_string(info.size - offset) + " " +
                         fits);
    }
    return std::move(*streamed);
}

// Standard output for the data read: not with --json (it carries the result), not a terminal.
void CheckOutput(Context& context, const std::string& file) {
    // Both refusals come before the chip is used, so that a long read is not made for an output
    // that cannot take it.
    if (file == "-" && context.JsonOutput()) {
        throw UsageError(
            "- (standard output): with --json, standard output carries the JSON result",
            "name a file for the data");
    }
    if (file == "-" && StdoutIsTerminal()) {
        throw UsageError("standard output is a terminal, not a place for binary data",
                         "redirect it to a file or a pipe, or name a file");
    }
}

// "boot, main".
std::string JoinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : ", ") + name;
    }
    return joined;
}

void ProbeCommand(Context& context, const FlashOptions& o) {
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    const std::vector<std::uint8_t> id(info.jedecId.begin(), info.jedecId.end());
    Json erase = Json::array();
    std::string eraseText;
    // Gathers the sizes twice, as numbers for the JSON and as text for the table. A flash without
    // erase types gives an empty array and an empty cell.
    for (const Tarvik::SpiFlashEraseType& type : info.eraseTypes) {
        erase.push_back(type.size);
        eraseText += (eraseText.empty() ? "" : ", ") + SizeText(type.size);
    }
    Json& r = context.Result();
    r["jedecId"] = HexString(id);
    // A manufacturer code outside the table of names is "unknown", in JSON as in the text.
    const std::string manufacturer = info.manufacturer[0] != '\0' ? info.manufacturer : "unknown";
    r["manufacturer"] = manufacturer;
    r["size"] = info.size;
    r["pageSize"] = info.pageSize;
    r["eraseSizes"] = erase;
    r["addressBytes"] = info.addressBytes;
    r["sfdp"] = info.sfdp;
    r["protected"] = info.blockProtected;

    Table table;
    table.Add({"JEDEC ID", HexBytes(id)});
    table.Add({"manufacturer", manufacturer});
    table.Add({"size", SizeText(info.size) + " (" + std::to_string(info.size) + " bytes)"});
    table.Add({"page size", std::to_string(info.pageSize) + " bytes"});
    table.Add({"erase sizes", eraseText});
    table.Add({"address bytes", std::to_string(info.addressBytes)});
    table.Add({"SFDP", info.sfdp ? "yes" : "no (size from the ID or --size)"});
    table.Add({"block protection", info.blockProtected ? "set" : "none"});
    table.Print(context.Text());
}

void ReadCommand(Context& context, const FlashOptions& o) {
    CheckOutput(context, o.file);
    // The second argument says whether an offset or a length was given, the other way of choosing
    // what to read.
    CheckRegionChoice(o.regions, o.offset || o.length);
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    // The name for this chip, with {serial} filled in, is used from here on, in the messages too;
    // o.file may still hold the pattern.
    const std::string file = context.ChipFileName(o.file);
    const std::string untouched = FileName(file, true) + " was not written";
    Json& r = context.Result();
    if (o.regions.Any()) {
        // A whole image, the regions at their addresses, 0xFF elsewhere.
        const std::vector<SpiFlashRange> ranges =
            FlashRegions(context, run.Options(), info, o.regions);
        std::vector<std::uint8_t> image(static_cast<std::size_t>(info.size), 0xFF);
        const int result = run.Call(untouched, [&] {
            return FlashOf(context).Read(ranges, image.data(), image.size(), run.Options());
        });
        run.StopIfInterrupted(result, "reading the flash", untouched);
        Check(result, "reading the flash");
        // Reached only after the whole read has succeeded, which is what makes "was not written"
        // true in the messages above.
        WriteFile(file, image);
        r["regions"] = o.regions.names;
        r["length"] = image.size();
        r["out"] = FileName(file, true);
        // With - the image itself went to standard output, where a line of text would end up among
        // its bytes.
        if (file != "-") {
            context.Text() << "the regions " << JoinNames(o.regions.names) << " read into " << file
                           << " (" << image.size() << " bytes, 0xFF outside them)\n";
        }
        return;
    }
    const std::uint64_t offset = Offset(o);
    // Length has checked the range against the flash before the buffer is made, so the buffer
    // cannot be larger than the flash.
    const std::uint64_t length = Length(o, info, offset);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    const int result = run.Call(untouched, [&] {
        return FlashOf(context).Read(offset, data.data(), data.size(), run.Options());
    });
    run.StopIfInterrupted(result, "reading the flash", untouched);
    Check(result, "reading the flash");
    WriteFile(file, data);
    r["offset"] = offset;
    r["length"] = length;
    r["out"] = FileName(file, true);
    if (file != "-") {
        context.Text() << length << " bytes read from offset " << offset << " into " << file
                       << '\n';
    }
}

// What an interrupted change leaves, and what a second interrupt leaves.
std::string ChangeLeft(const Journal& journal) {
    return "the flash holds part of the change and every other byte as before (bytes beside it "
           "that were in an erased block are kept in the journal " +
           journal.Name() + " and restored by the next flash command)";
}

// The image and the ranges of write, verify and diff: the whole image for regions, else the image
// at the offset; read before anything changes.
ImageTarget ImageOf(const FlashOptions& o, std::optional<std::vector<std::uint8_t>> streamed,
                    const SpiFlashInfo& info, const char* notDone) {
    // With regions the image is a whole one that starts at address 0, so ReadImage lets it be as
    // long as the flash; an --offset is not looked at.
    const std::uint64_t offset = o.regions.Any() ? 0 : Offset(o);
    return TargetOf(o.file, ReadImage(o.file, std::move(streamed), info, offset, notDone),
                    o.regions, offset, info.size, notDone);
}

// Runs one call of the layer that changes nothing at a safe point, as dry runs and diffs do.
PlanCall SafeCall(Run& run) {
    // Holds the Run by reference, so the returned function must not outlive it. The interrupt is
    // looked at before Check, which would report a stopped call as a plain failure.
    return [&run](const std::string& what, const std::function<int()>& call) {
        const int result = run.Call("nothing was changed", call);
        run.StopIfInterrupted(result, what, "nothing was changed");
        Check(result, what);
    };
}

// A write or range erase of `ranges` in one call of the layer into `result`: refused before
// anything changes where the protection covers a range (naming it), and with --unprotect what
// became of the protection said also when the call failed or was interrupted. Returns the
// protection that --unprotect cleared, for NoteUnprotected.
std::optional<Tarvik::SpiFlashProtection> ChangeRanges(
    Context& context, Run& run, const Journal& journal, const FlashOptions& o,
    const std::vector<SpiFlashRange>& ranges, const std::string& what, const std::string& left,
    SpiFlashWriteResult& result, const std::function<int(SpiFlashWriteResult&)>& change) {
    // Read before the change, as the change itself clears it. Without --unprotect nothing is read
    // here, and a protected range shows as ERR_FLASH_PROTECTED from the call.
    const std::optional<Tarvik::SpiFlashProtection> met =
        o.unprotect ? ProtectionMet(context, run.Options(), ranges) : std::nullopt;
    const int code = run.Call(ChangeLeft(journal), [&] { return change(result); });
    // Asked only after a failure and only if protection was met. It has to be worked out before
    // the two checks below, since either of them may throw.
    const std::string protection =
        code != Tarvik::SUCCESS && met
            ? ProtectionLeft(context, run.Options(), *met, !o.leaveUnprotected)
            : std::string();
    // Ahead of CheckChange, which would report ERR_FLASH_PROTECTED like any other failure, without
    // the range and the way to clear it.
    RefuseProtected(context, code, what, run.Options(), ranges);
    CheckChange(code, what, run, journal, left, &result, protection);
    return met;
}

void WriteCommand(Context& context, const FlashOptions& o) {
    CheckImage(context, o.file);
    CheckRegionChoice(o.regions, o.offset.has_value());
    // Read before the probe, so that the chip is not kept waiting for a slow pipe; a plain file is
    // left for ReadImage.
    std::optional<std::vector<std::uint8_t>> streamed = StreamedImage(o.file, "nothing was erased");
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    const ImageTarget target = ImageOf(o, std::move(streamed), info, "nothing was erased");
    const std::uint64_t offset = o.regions.Any() ? 0 : Offset(o);
    // Takes the filler before the offset off again: an image of 4196 entries at offset 4096 gives
    // the 100 bytes of the file.
    const std::uint64_t length = target.image.size() - offset;
    Json& r = context.Result();
    if (o.regions.Any()) {
        r["regions"] = o.regions.names;
    } else {
        r["offset"] = offset;
        r["length"] = length;
    }
    // Returns before the Journal is made, so a dry run neither creates the state folder nor hands
    // the layer a journal.
    if (o.dryRun) {
        ShowPlan(context, run.Options(), SafeCall(run), target, o.file, PlanView::DryRun, o.map);
        return;
    }
    // Lives to the end of the function, past the last use of run's options, as Use requires.
    const Journal journal(context, o);
    run.Use(journal);
    // Every byte outside the ranges is kept.
    SpiFlashWriteResult result;
    const std::optional<Tarvik::SpiFlashProtection> met = ChangeRanges(
        context, run, journal, o, target.ranges, "writing the flash",
        "the rest of the image is not written; the flash holds part of it and every byte beside "
        "it as before",
        result, [&](SpiFlashWriteResult& out) {
            return FlashOf(context).Write(target.ranges, target.image.data(), target.image.size(),
                                          run.Options(), &out);
        });
    // Filled only on success: ChangeRanges throws for any other outcome, so the figures describe a
    // completed write.
    r["bytesErased"] = result.bytesErased;
    r["bytesProgrammed"] = result.bytesProgrammed;
    r["bytesSkipped"] = result.bytesSkipped;
    r["verified"] = result.verified;
    journal.Report(r);
    context.Text() << (o.regions.Any() ? "the regions " + JoinNames(o.regions.names) + " written"
                                       : std::to_string(length) + " bytes written at offset " +
                                             std::to_string(offset))
                   << ": " << result.bytesErased << " erased, " << result.bytesProgrammed
                   << " programmed, " << result.bytesSkipped << " skipped; "
                   << (result.verified ? "verified" : "not verified (--no-verify)") << '\n';
    // Speaks only if protection was met. Whether it was set back is taken from the option, not
    // read here, as the change has succeeded.
    NoteUnprotected(context, met, !o.leaveUnprotected);
    ShowDone(context, info, result, o.map);
}

void EraseCommand(Context& context, const FlashOptions& o) {
    CheckRegionChoice(o.regions, o.offset || o.length);
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    const Journal journal(context, o);
    run.Use(journal);
    Json& r = context.Result();
    // Only when nothing narrows the erase is the chip erase used. --offset 0 covers the same
    // bytes, but goes on below as a range, where blocks already erased are skipped.
    if (!o.regions.Any() && !o.offset && !o.length) {
        r["offset"] = 0;
        r["length"] = info.size;
        SpiFlashWriteResult unused;
        const std::optional<Tarvik::SpiFlashProtection> met = ChangeRanges(
            context, run, journal, o, {{0, info.size}}, "erasing the whole flash",
            "the chip erase was not begun or its read-back not completed", unused,
            [&](SpiFlashWriteResult&) { return FlashOf(context).EraseChip(run.Options()); });
        // The chip erase gives no figures of its own, so these come from the flash's size and the
        // option; the call has succeeded by now.
        r["bytesErased"] = info.size;
        r["verified"] = !o.noVerify;
        journal.Report(r);
        context.Text() << "the whole flash (" << SizeText(info.size) << ") erased\n";
        NoteUnprotected(context, met, !o.leaveUnprotected);
        return;
    }
    std::vector<SpiFlashRange> ranges;
    if (o.regions.Any()) {
        ranges = FlashRegions(context, run.Options(), info, o.regions);
        r["regions"] = o.regions.names;
    } else {
        const std::uint64_t offset = Offset(o);
        // Length checks the range against the flash before anything is erased. With --offset 4096
        // alone, a flash of 65536 bytes gives 61440 bytes from there to the end.
        ranges = {{offset, Length(o, info, offset)}};
        r["offset"] = offset;
        r["length"] = ranges.front().length;
    }
    // Every byte outside the ranges is kept.
    SpiFlashWriteResult result;
    const std::optional<Tarvik::SpiFlashProtection> met =
        ChangeRanges(context, run, journal, o, ranges, "erasing the flash",
                     "the rest is not erased; every byte beside it is as before", result,
                     [&](SpiFlashWriteResult& out) {
                         return FlashOf(context).Erase(ranges, run.Options(), &out);
                     });
    // Counts whole erase blocks, so it can exceed the range asked for. Erasing 100 bytes within a
    // 4096-byte block counts 4096, and what lay beside them in that block is programmed back.
    r["bytesErased"] = result.bytesErased;
    r["bytesProgrammed"] = result.bytesProgrammed;
    r["verified"] = result.verified;
    journal.Report(r);
    context.Text() << (o.regions.Any()
                           ? "the regions " + JoinNames(o.regions.names)
                           : std::to_string(ranges.front().length) + " bytes at offset " +
                                 std::to_string(ranges.front().offset))
                   << " erased (" << result.bytesErased << " bytes of erase blocks, "
                   << result.bytesProgrammed << " bytes programmed back)\n";
    NoteUnprotected(context, met, !o.leaveUnprotected);
    ShowDone(context, info, result, o.map);
}

void VerifyCommand(Context& context, const FlashOptions& o) {
    CheckImage(context, o.file);
    CheckRegionChoice(o.regions, o.offset.has_value());
    std::optional<std::vector<std::uint8_t>> streamed =
        StreamedImage(o.file, "nothing was compared");
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    const ImageTarget target = ImageOf(o, std::move(streamed), info, "nothing was compared");
    std::uint64_t difference = 0;
    const int result = run.Call("nothing was changed", [&] {
        return FlashOf(context).Verify(target.ranges, target.image.data(), target.image.size(),
                                       run.Options(), &difference);
    });
    run.StopIfInterrupted(result, "verifying the flash", "nothing was changed");
    // A difference is this command's answer rather than a fault of the call, so it gets a message
    // of its own ahead of Check.
    if (result == Tarvik::ERR_FLASH_VERIFY) {
        std::uint8_t found = 0;
        // Verify gives the address of the first difference but not the byte, so that one byte is
        // read again. If this fails, the message goes without the two values and the difference is
        // still reported.
        const bool read = FlashOf(context).Read(difference, &found, 1, run.Options()) == 0;
        char bytes[64] = "";
        if (read) {
            // The difference is a flash address, and so is the image's index; no offset has to be
            // taken off.
            std::snprintf(bytes, sizeof bytes, " (0x%02X expected, 0x%02X found)",
                          target.image[static_cast<std::size_t>(difference)], found);
        }
        throw OtherError(
            "the flash differs from " + o.file + " first at address " + Address(difference) + bytes,
            "write it with: tarvik flash write " + o.file);
    }
    Check(result, "verifying the flash");
    Json& r = context.Result();
    r["verified"] = true;
    if (o.regions.Any()) {
        r["regions"] = o.regions.names;
        context.Text() << "the regions " << JoinNames(o.regions.names) << " match " << o.file
                       << '\n';
        return;
    }
    const std::uint64_t offset = Offset(o);
    const std::uint64_t length = target.image.size() - offset;
    r["offset"] = offset;
    r["length"] = length;
    context.Text() << length << " bytes at offset " << offset << " match " << o.file << '\n';
}

void DiffCommand(Context& context, const FlashOptions& o) {
    CheckImage(context, o.file);
    CheckRegionChoice(o.regions, o.offset.has_value());
    std::optional<std::vector<std::uint8_t>> streamed =
        StreamedImage(o.file, "nothing was compared");
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    const ImageTarget target = ImageOf(o, std::move(streamed), info, "nothing was compared");
    // Makes no journal, as nothing is changed, and differing blocks are a result here, not a
    // failure as they are in VerifyCommand.
    ShowPlan(context, run.Options(), SafeCall(run), target, o.file, PlanView::Diff, o.map);
}

void RecoverCommand(Context& context, const FlashOptions& o) {
    Run run(o);
    context.Dev();
    // The last argument makes the note on restored bytes part of the text output, since here it is
    // the command's result.
    const Journal journal(context, o, true);
    run.Use(journal);
    SpiFlashJournalEntry entry;
    const int code = run.Call("the journal " + journal.Name() + " keeps what is not restored",
                              [&] { return FlashOf(context).Recover(run.Options(), &entry); });
    // Passes no write result and no protection text; a failure here still names the bytes that the
    // journal goes on holding.
    CheckChange(code, "restoring the flash journal", run, journal,
                "the journal " + journal.Name() + " keeps what is not restored");
    Json& r = context.Result();
    r["restored"] = entry.length != 0;
    journal.Report(r);
    // Nothing is printed for the other case, because the journal's restored function has already
    // told what was put back.
    if (entry.length == 0) {
        context.Text() << "the journal " << journal.Name() << " holds nothing to restore\n";
    }
}

}  // namespace

// Builds the command tree. Each command gets an options object of its own, shared by the parser's
// bindings and the callback, so that options of one command cannot reach another.
void AddFlashCommands(CLI::App& app, Registry& registry) {
    auto* flash = app.add_subcommand(
        "flash",
        "The SPI NOR flash on the chip's bus: probe, read, write, erase, verify, recover, diff, "
        "protect, layout. The "
        "flash is found by its JEDEC ID and SFDP tables; the transfer size and mode are set per "
        "command and restored afterwards. Ctrl-C (or SIGTERM) stops at a safe point, exit "
        "status 130 (143), and the same command again completes the work; a second Ctrl-C stops "
        "at once");

    // These helpers add the same options to several commands with one wording. The parser keeps
    // references to the members of *o, so the object has to live until the command has run; the
    // callbacks' shared pointers see to that.
    const auto common = [](CLI::App* command, const std::shared_ptr<FlashOptions>& o) {
        command
            ->add_option("--size", o->size,
                         "the flash's size in bytes, for a flash without SFDP tables (refused "
                         "when the flash names another)")
            ->type_name("N");
        command->add_flag("--smaller", o->smaller,
                          "allow a --size below the flash's own: use only its first N bytes");
        auto* unprotect = command->add_flag(
            "--unprotect", o->unprotect,
            "clear the block protection that covers the change for it, and set it back as it "
            "was afterwards (default: refuse a change the protection covers)");
        // needs makes the parser refuse this flag without --unprotect, where there would be no
        // cleared protection to leave.
        command
            ->add_flag("--leave-unprotected", o->leaveUnprotected,
                       "with --unprotect: leave the protection cleared after the change")
            ->needs(unprotect);
        command->add_flag("--paced", o->paced,
                          "poll each SPI chunk 4 ms after the previous answer, as plain transfers "
                          "do (default: as soon as its bus time can have passed; the same bytes, "
                          "about three times as fast)");
    };
    // Added to write, erase and recover, the commands that make a Journal. Recover has to be given
    // the same --journal as the interrupted command, or it looks in the default place.
    const auto journaled = [](CLI::App* command, const std::shared_ptr<FlashOptions>& o) {
        command
            ->add_option("--journal", o->journal,
                         "the file that keeps the bytes beside the change while their block is "
                         "erased; {serial} in the name stands for the chip's serial number, and "
                         "with several chips the name needs it (default: one per chip in "
                         "$XDG_STATE_HOME/tarvik, or ~/.local/state/tarvik; for simulated chips "
                         "beside --sim-state)")
            ->type_name("FILE");
    };
    const auto offset = [](CLI::App* command, const std::shared_ptr<FlashOptions>& o) {
        command
            ->add_option("--offset", o->offset, "flash address to start at, in bytes (default 0)")
            ->type_name("N");
    };
    const auto file = [](CLI::App* command, const std::shared_ptr<FlashOptions>& o,
                         const char* help) {
        command->add_option("file", o->file, help)->required()->type_name("FILE");
    };

    auto* probe = flash->add_subcommand(
        "probe",
        "Show the flash's JEDEC ID, manufacturer, size, page size, erase sizes and "
        "address bytes");
    auto p = std::make_shared<FlashOptions>();
    common(probe, p);
    // The callback captures the pointer by value, which keeps the options alive after this
    // function has returned.
    registry.OnEachChip(probe, [p](Context& context) { ProbeCommand(context, *p); });

    auto* read = flash->add_subcommand(
        "read",
        "Read the flash into FILE (- for standard output; a file is replaced whole, only once "
        "all is read); {serial} in the name stands for the chip's serial number, and with "
        "several chips the name needs it");
    auto r = std::make_shared<FlashOptions>();
    file(read, r, "file to write, or - for standard output");
    offset(read, r);
    read->add_option("--length", r->length, "bytes to read (default: to the end of the flash)")
        ->type_name("N");
    AddRegionOptions(read, r->regions, false);
    common(read, r);
    registry.OnEachChip(read, [r](Context& context) { ReadCommand(context, *r); });

    auto* write = flash->add_subcommand(
        "write",
        "Write FILE (- for standard input) into the flash: compares first, erases only blocks "
        "that must be, programs only pages that differ, keeps every byte outside the image "
        "(through the journal while its block is erased) and verifies by read-back. An image "
        "that does not fit is refused before anything changes; an interrupted write completes "
        "when run again");
    auto w = std::make_shared<FlashOptions>();
    file(write, w, "image to write, or - for standard input");
    offset(write, w);
    write->add_flag("--no-verify", w->noVerify, "do not read back what was changed");
    write->add_flag("--dry-run", w->dryRun,
                    "read and compare, change nothing, and show the plan: the blocks that would "
                    "be erased, the pages programmed, the bytes unchanged and the time it would "
                    "take on this link");
    write->add_flag("--map", w->map,
                    "show the map of the flash (of the plan with --dry-run) also when not on a "
                    "terminal");
    // The last argument is true for write, verify and diff, which take an image, and false for
    // read and erase, which go by FlashRegions.
    AddRegionOptions(write, w->regions, true);
    common(write, w);
    journaled(write, w);
    registry.OnEachChip(write, [w](Context& context) { WriteCommand(context, *w); });

    auto* erase = flash->add_subcommand(
        "erase",
        "Erase the whole flash, or with --offset/--length a range (blocks already erased are "
        "skipped; bytes outside the range are kept)");
    auto e = std::make_shared<FlashOptions>();
    offset(erase, e);
    erase->add_option("--length", e->length, "bytes to erase (default: to the end of the flash)")
        ->type_name("N");
    erase->add_flag("--no-verify", e->noVerify, "do not read back the erased range");
    erase->add_flag("--map", e->map, "show the map of the flash also when not on a terminal");
    AddRegionOptions(erase, e->regions, false);
    common(erase, e);
    journaled(erase, e);
    registry.OnEachChip(erase, [e](Context& context) { EraseCommand(context, *e); });

    auto* verify = flash->add_subcommand(
        "verify",
        "Compare the flash with FILE (- for standard input); exit status 1 on a "
        "difference");
    auto v = std::make_shared<FlashOptions>();
    file(verify, v, "image to compare, or - for standard input");
    offset(verify, v);
    AddRegionOptions(verify, v->regions, true);
    common(verify, v);
    registry.OnEachChip(verify, [v](Context& context) { VerifyCommand(context, *v); });

    auto* recover = flash->add_subcommand(
        "recover",
        "Put back the bytes that an interrupted write or erase kept in the journal (any later "
        "write or erase does it first, too); nothing to do is no failure");
    // Gets neither an offset nor regions: the place to restore is in the journal's own record.
    auto c = std::make_shared<FlashOptions>();
    common(recover, c);
    journaled(recover, c);
    registry.OnEachChip(recover, [c](Context& context) { RecoverCommand(context, *c); });

    auto* diff = flash->add_subcommand(
        "diff",
        "Compare the flash with FILE and show where it differs: the erase blocks a write would "
        "erase and program, or program only, as a map of the flash on a terminal (ranges with "
        "--json); nothing is changed");
    auto d = std::make_shared<FlashOptions>();
    file(diff, d, "image to compare, or - for standard input");
    offset(diff, d);
    diff->add_flag("--map", d->map, "show the map also when not on a terminal");
    AddRegionOptions(diff, d->regions, true);
    common(diff, d);
    registry.OnEachChip(diff, [d](Context& context) { DiffCommand(context, *d); });

    // Adds protect and layout under the same flash command, from the file that also holds the
    // shared helpers.
    AddFlashBenchCommands(flash, registry);
}

}  // namespace Tarvik::Tool
