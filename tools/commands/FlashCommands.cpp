// tarvik flash: the SPI NOR flash on the chip's bus through the library's flash layer: probe,
// read, write (compare first, change only what differs, verify), erase and verify.
#include "Context.h"
#include "Parse.h"
#include "Terminal.h"
#include "commands/FlashBench.h"

#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlash.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>

namespace Tarvik::Tool {

namespace {

using Tarvik::SpiFlash;
using Tarvik::SpiFlashInfo;
using Tarvik::SpiFlashOptions;
using Tarvik::SpiFlashPhase;
using Tarvik::SpiFlashPhaseName;
using Tarvik::SpiFlashRange;
using Tarvik::SpiFlashWriteResult;

constexpr std::uint32_t kMaxNumber = 0xFFFFFFFF;

struct FlashOptions {
    std::string file;
    std::optional<std::string> offset;
    std::optional<std::string> length;
    std::optional<std::string> size;
    bool unprotect = false;
    bool leaveUnprotected = false;
    bool noVerify = false;
    RegionChoice regions;
    bool dryRun = false;
    bool map = false;
};

// The layer's options from the command line, with a progress line per phase on a terminal.
class Run {
public:
    explicit Run(const FlashOptions& o) {
        if (o.size) {
            options_.size = ParseNumber(*o.size, kMaxNumber, "--size");
        }
        options_.clearProtection = o.unprotect;
        options_.restoreProtection = !o.leaveUnprotected;
        options_.verify = !o.noVerify;
        // One line per phase, kept while the phases take turns (erase and program go block by
        // block), so that each keeps its rate.
        options_.progress = [this](SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) {
            std::optional<Progress>& line = lines_[static_cast<std::size_t>(phase)];
            if (!line || total != totals_[static_cast<std::size_t>(phase)]) {
                line.reset();
                line.emplace(std::string("flash ") + SpiFlashPhaseName(phase),
                             static_cast<std::size_t>(total));
                totals_[static_cast<std::size_t>(phase)] = total;
            }
            if (phase != phase_) {
                phase_ = phase;
                line->Redraw(static_cast<std::size_t>(done));
            } else {
                line->Set(static_cast<std::size_t>(done));
            }
            return true;
        };
    }
    const SpiFlashOptions& Options() const { return options_; }
    // Ends the progress lines before the result is printed.
    void Done() {
        for (std::optional<Progress>& line : lines_) {
            line.reset();
        }
    }

private:
    static constexpr std::size_t kPhases = 4;
    SpiFlashOptions options_;
    std::array<std::optional<Progress>, kPhases> lines_;
    std::array<std::uint64_t, kPhases> totals_{};
    SpiFlashPhase phase_ = SpiFlashPhase::Read;
};

// The flash on the command's chip.
SpiFlash FlashOf(Context& context) { return SpiFlash(context.Dev().Chip()); }

SpiFlashInfo Probe(Context& context, const Run& run) {
    SpiFlashInfo info;
    Check(FlashOf(context).Probe(&info, run.Options()), "probing the SPI flash");
    return info;
}

// An image to write or compare: standard input serves one chip, not a gang.
void CheckImage(const Context& context, const std::string& file) {
    if (file == "-" && context.InGang()) {
        throw UsageError("- (standard input): with several chips, each reads the image itself",
                         "name the image file");
    }
}

std::uint64_t Offset(const FlashOptions& o) {
    return o.offset ? ParseNumber(*o.offset, kMaxNumber, "--offset") : 0;
}

// [offset, offset + length) of the flash, checked against its size before anything happens.
std::uint64_t Fit(const SpiFlashInfo& info, std::uint64_t offset, std::uint64_t length,
                  const std::string& what) {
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
    return Fit(info, offset, offset <= info.size ? info.size - offset : 0, "the range");
}

// Standard output for the data read: not with --json (it carries the result), not a terminal.
void CheckOutput(Context& context, const std::string& file) {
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

std::string Size(std::uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    if (bytes >= 1024 && bytes % 1024 == 0) {
        return std::to_string(bytes >> 10) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

void ProbeCommand(Context& context, const FlashOptions& o) {
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    const std::vector<std::uint8_t> id(info.jedecId.begin(), info.jedecId.end());
    Json erase = Json::array();
    std::string eraseText;
    for (const Tarvik::SpiFlashEraseType& type : info.eraseTypes) {
        erase.push_back(type.size);
        eraseText += (eraseText.empty() ? "" : ", ") + Size(type.size);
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
    table.Add({"size", Size(info.size) + " (" + std::to_string(info.size) + " bytes)"});
    table.Add({"page size", std::to_string(info.pageSize) + " bytes"});
    table.Add({"erase sizes", eraseText});
    table.Add({"address bytes", std::to_string(info.addressBytes)});
    table.Add({"SFDP", info.sfdp ? "yes" : "no (size from the ID or --size)"});
    table.Add({"block protection", info.blockProtected ? "set" : "none"});
    table.Print(context.Text());
}

void ReadCommand(Context& context, const FlashOptions& o) {
    CheckOutput(context, o.file);
    const std::string file = context.ChipFileName(o.file);
    CheckRegionChoice(o.regions, o.offset || o.length);
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    Json& r = context.Result();
    if (o.regions.Any()) {
        // A whole image, the regions at their addresses, 0xFF elsewhere.
        const std::vector<SpiFlashRange> ranges =
            FlashRegions(context, run.Options(), info, o.regions);
        std::vector<std::uint8_t> image(static_cast<std::size_t>(info.size), 0xFF);
        Check(FlashOf(context).Read(ranges, image.data(), image.size(), run.Options()),
              "reading the flash");
        run.Done();
        WriteFile(file, image);
        r["regions"] = o.regions.names;
        r["length"] = image.size();
        r["out"] = FileName(file, true);
        if (file != "-") {
            context.Text() << "the regions " << JoinNames(o.regions.names) << " read into " << file
                           << " (" << image.size() << " bytes, 0xFF outside them)\n";
        }
        return;
    }
    const std::uint64_t offset = Offset(o);
    const std::uint64_t length = Length(o, info, offset);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    Check(FlashOf(context).Read(offset, data.data(), data.size(), run.Options()),
          "reading the flash");
    run.Done();
    WriteFile(file, data);
    r["offset"] = offset;
    r["length"] = length;
    r["out"] = FileName(file, true);
    if (file != "-") {
        context.Text() << length << " bytes read from offset " << offset << " into " << file
                       << '\n';
    }
}

void WriteCommand(Context& context, const FlashOptions& o) {
    CheckImage(context, o.file);
    CheckRegionChoice(o.regions, o.offset.has_value());
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    const std::uint64_t offset = Offset(o);
    const ImageTarget target = TargetOf(o.file, o.regions, offset, info, "nothing was erased");
    Json& r = context.Result();
    if (o.regions.Any()) {
        r["regions"] = o.regions.names;
    } else {
        r["offset"] = offset;
        r["length"] = target.image.size() - offset;
    }
    if (o.dryRun) {
        ShowPlan(
            context, run.Options(), [&run] { run.Done(); }, target, o.file, PlanView::DryRun,
            o.map);
        return;
    }
    const std::optional<Tarvik::SpiFlashProtection> met =
        o.unprotect ? ProtectionMet(context, run.Options(), target.ranges) : std::nullopt;
    // Each range on its own: every byte outside it is kept.
    SpiFlashWriteResult result;
    for (const SpiFlashRange& range : target.ranges) {
        SpiFlashWriteResult part;
        CheckChange(
            context,
            FlashOf(context).Write(range.offset, target.image.data() + range.offset,
                                   static_cast<std::size_t>(range.length), run.Options(), &part),
            "writing the flash", run.Options(), target.ranges);
        result.bytesErased += part.bytesErased;
        result.bytesProgrammed += part.bytesProgrammed;
        result.bytesSkipped += part.bytesSkipped;
        result.verified = part.verified;
    }
    run.Done();
    const std::uint64_t length = target.image.size() - (o.regions.Any() ? 0 : offset);
    r["bytesErased"] = result.bytesErased;
    r["bytesProgrammed"] = result.bytesProgrammed;
    r["bytesSkipped"] = result.bytesSkipped;
    r["verified"] = result.verified;
    context.Text() << (o.regions.Any() ? "the regions " + JoinNames(o.regions.names) + " written"
                                       : std::to_string(length) + " bytes written at offset " +
                                             std::to_string(offset))
                   << ": " << result.bytesErased << " erased, " << result.bytesProgrammed
                   << " programmed, " << result.bytesSkipped << " skipped; "
                   << (result.verified ? "verified" : "not verified (--no-verify)") << '\n';
    NoteUnprotected(context, met, !o.leaveUnprotected);
}

void EraseCommand(Context& context, const FlashOptions& o) {
    CheckRegionChoice(o.regions, o.offset || o.length);
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    Json& r = context.Result();
    if (!o.regions.Any() && !o.offset && !o.length) {
        r["offset"] = 0;
        r["length"] = info.size;
        const std::vector<SpiFlashRange> whole{{0, info.size}};
        const std::optional<Tarvik::SpiFlashProtection> met =
            o.unprotect ? ProtectionMet(context, run.Options(), whole) : std::nullopt;
        CheckChange(context, FlashOf(context).EraseChip(run.Options()), "erasing the whole flash",
                    run.Options(), whole);
        run.Done();
        r["bytesErased"] = info.size;
        r["verified"] = !o.noVerify;
        context.Text() << "the whole flash (" << Size(info.size) << ") erased\n";
        NoteUnprotected(context, met, !o.leaveUnprotected);
        return;
    }
    std::vector<SpiFlashRange> ranges;
    if (o.regions.Any()) {
        ranges = FlashRegions(context, run.Options(), info, o.regions);
        r["regions"] = o.regions.names;
    } else {
        const std::uint64_t offset = Offset(o);
        ranges = {{offset, Length(o, info, offset)}};
        r["offset"] = offset;
        r["length"] = ranges.front().length;
    }
    const std::optional<Tarvik::SpiFlashProtection> met =
        o.unprotect ? ProtectionMet(context, run.Options(), ranges) : std::nullopt;
    // Each range on its own: every byte outside it is kept.
    SpiFlashWriteResult result;
    for (const SpiFlashRange& range : ranges) {
        SpiFlashWriteResult part;
        CheckChange(context,
                    FlashOf(context).Erase(range.offset, range.length, run.Options(), &part),
                    "erasing the flash", run.Options(), ranges);
        result.bytesErased += part.bytesErased;
        result.bytesProgrammed += part.bytesProgrammed;
        result.verified = part.verified;
    }
    run.Done();
    r["bytesErased"] = result.bytesErased;
    r["bytesProgrammed"] = result.bytesProgrammed;
    r["verified"] = result.verified;
    context.Text() << (o.regions.Any()
                           ? "the regions " + JoinNames(o.regions.names)
                           : std::to_string(ranges.front().length) + " bytes at offset " +
                                 std::to_string(ranges.front().offset))
                   << " erased (" << result.bytesErased << " bytes of erase blocks, "
                   << result.bytesProgrammed << " bytes programmed back)\n";
    NoteUnprotected(context, met, !o.leaveUnprotected);
}

void VerifyCommand(Context& context, const FlashOptions& o) {
    CheckImage(context, o.file);
    CheckRegionChoice(o.regions, o.offset.has_value());
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    const std::uint64_t offset = Offset(o);
    const ImageTarget target = TargetOf(o.file, o.regions, offset, info, "nothing was compared");
    std::uint64_t difference = 0;
    const int result = FlashOf(context).Verify(target.ranges, target.image.data(),
                                               target.image.size(), run.Options(), &difference);
    run.Done();
    if (result == Tarvik::ERR_FLASH_VERIFY) {
        throw OtherError("the flash differs from " + o.file + " first at address " +
                             Hex(static_cast<std::uint32_t>(difference), 8),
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
    const std::uint64_t length = target.image.size() - offset;
    r["offset"] = offset;
    r["length"] = length;
    context.Text() << length << " bytes at offset " << offset << " match " << o.file << '\n';
}

void DiffCommand(Context& context, const FlashOptions& o) {
    CheckImage(context, o.file);
    CheckRegionChoice(o.regions, o.offset.has_value());
    Run run(o);
    const SpiFlashInfo info = Probe(context, run);
    const ImageTarget target = TargetOf(o.file, o.regions, Offset(o), info, "nothing was compared");
    ShowPlan(
        context, run.Options(), [&run] { run.Done(); }, target, o.file, PlanView::Diff, o.map);
}

}  // namespace

void AddFlashCommands(CLI::App& app, Registry& registry) {
    auto* flash = app.add_subcommand(
        "flash",
        "The SPI NOR flash on the chip's bus: probe, read, write, erase, verify. The flash is "
        "found "
        "by its JEDEC ID and SFDP tables; the transfer size and mode are set per command and "
        "restored afterwards");

    const auto common = [](CLI::App* command, const std::shared_ptr<FlashOptions>& o) {
        command
            ->add_option("--size", o->size,
                         "the flash's size in bytes, for a flash without SFDP tables")
            ->type_name("N");
        auto* unprotect = command->add_flag(
            "--unprotect", o->unprotect,
            "clear the block protection that covers the change for it, and set it back as it "
            "was afterwards (default: refuse a change the protection covers)");
        command
            ->add_flag("--leave-unprotected", o->leaveUnprotected,
                       "with --unprotect: leave the protection cleared after the change")
            ->needs(unprotect);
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
    registry.OnEachChip(probe, [p](Context& context) { ProbeCommand(context, *p); });

    auto* read = flash->add_subcommand(
        "read",
        "Read the flash into FILE (- for standard output); {serial} in the name stands for the "
        "chip's serial number, and with several chips the name needs it");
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
        "that must be, programs only pages that differ, keeps every byte outside the image and "
        "verifies by read-back. An image that does not fit is refused before anything changes; "
        "an interrupted write completes when run again");
    auto w = std::make_shared<FlashOptions>();
    file(write, w, "image to write, or - for standard input");
    offset(write, w);
    write->add_flag("--no-verify", w->noVerify, "do not read back what was changed");
    write->add_flag("--dry-run", w->dryRun,
                    "read and compare, change nothing, and show the plan: the blocks that would "
                    "be erased, the pages programmed, the bytes unchanged and the time it would "
                    "take on this link");
    write->add_flag("--map", w->map, "show the map of the flash also when not on a terminal");
    AddRegionOptions(write, w->regions, true);
    common(write, w);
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
    AddRegionOptions(erase, e->regions, false);
    common(erase, e);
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

    AddFlashBenchCommands(flash, registry);
}

}  // namespace Tarvik::Tool
