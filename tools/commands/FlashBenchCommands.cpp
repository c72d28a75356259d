// tarvik flash protect and flash layout: the flash's write protection shown and changed (each
// change read back and checked), and the regions of a layout file or an image listed.
#include "Context.h"
#include "Parse.h"
#include "Terminal.h"
#include "commands/FlashBench.h"
#include "commands/FlashViews.h"

#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlash.h>

#include <memory>
#include <optional>

namespace Tarvik::Tool {

namespace {

using Tarvik::SpiFlash;
using Tarvik::SpiFlashInfo;
using Tarvik::SpiFlashOptions;
using Tarvik::SpiFlashProtection;
using Tarvik::SpiFlashRange;

// Holds the protect and layout commands, and the helpers that the other flash commands call for
// their images, ranges, plans and messages about protection. The protect command probes the flash,
// reads its status registers, and then either shows them or makes one change and shows what came
// of it. The helpers turn a file or a choice of regions into flash ranges, and follow the
// protection around a change: ProtectionMet has to run before it, NoteUnprotected after a success
// and ProtectionLeft after a failure. No state is kept between calls; a helper that needs the chip
// makes its own SpiFlash from the context and works with the caller's options.
constexpr std::uint32_t kMaxNumber = 0xFFFFFFFF;
// The largest image `flash layout` reads.
constexpr std::size_t kMaxImage = std::size_t{1} << 30;

// The command line of flash protect. A range, clear and lock each ask for a change and exclude one
// another; with none of them the command shows the protection and changes nothing.
struct ProtectOptions {
    // Unset means that no range was asked for, which differs from 0,0, a request to protect
    // nothing.
    std::optional<std::string> range;
    bool clear = false;
    bool lock = false;
    bool confirm = false;
    // Its presence alone is looked at: the parser admits no word but common, so a value here
    // selects the common layout.
    std::optional<std::string> layout;
    std::optional<std::string> size;
};

// START,LENGTH.
SpiFlashRange ParseRange(const std::string& text) {
    // Splits at the first comma, so 0x10000,0x20000 gives offset 65536 and length 131072. A second
    // comma stays in the LENGTH part and is left for ParseNumber to judge.
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
        throw UsageError("--range takes START,LENGTH, not " + text,
                         "e.g. --range 0,0x20000 for the bottom 128 KiB; --range 0,0 for none");
    }
    // The limit keeps both parts within 32 bits, which the casts in RangeArgument rely on. Whether
    // the range lies in the flash is checked in CheckExpressible, once the size is known.
    return {ParseNumber(text.substr(0, comma), kMaxNumber, "--range's START"),
            ParseNumber(text.substr(comma + 1), kMaxNumber, "--range's LENGTH")};
}

// Writes a range in the form that ParseRange takes, so that one suggested in an error can be given
// back to --range as it stands.
std::string RangeArgument(const SpiFlashRange& r) {
    return Hex(static_cast<std::uint32_t>(r.offset), 1) + "," +
           Hex(static_cast<std::uint32_t>(r.length), 1);
}

// Refuses a range the flash cannot protect exactly, naming the nearest ones it can.
void CheckExpressible(const SpiFlashProtection& p, const SpiFlashInfo& info,
                      const SpiFlashRange& wanted) {
    // No range can be encoded while the meaning of the protection bits is unknown. ProtectCommand
    // runs this check before SetProtection, which is what makes "nothing was changed" true in the
    // messages here.
    if (p.layout != Tarvik::SpiFlashProtectLayout::Common) {
        throw Failure(Failure::Kind::ReturnCode, "protecting " + RangeText(wanted),
                      Tarvik::ERR_FLASH_PROTECT_UNKNOWN,
                      "if the part follows the common block-protection layout, add --layout "
                      "common; nothing was changed");
    }
    // The offset is compared first so that the subtraction cannot wrap. In a flash of 0x800000
    // bytes, 0x7F0000,0x20000 leaves 0x10000 after the offset, less than the length, and is
    // refused.
    if (wanted.offset > info.size || wanted.length > info.size - wanted.offset) {
        throw UsageError("--range " + RangeArgument(wanted) + " does not lie in the flash of " +
                         std::to_string(info.size) + " bytes");
    }
    // A trial without the chip: the call gets the register values already read and no flash
    // object. It tells whether the bits can express the range exactly, and which ranges come
    // nearest.
    Tarvik::SpiFlashProtectionEncoding e;
    Check(Tarvik::SpiFlashEncodeProtection(p.registers, info.size, wanted, &e),
          "encoding the range");
    if (e.exact) {
        return;
    }
    std::string nearest;
    // A length of 0 means that no range inside the wanted one can be protected, and then just the
    // one around it is named. If 0,0x30000 lay between 0x20000 and 0x40000, both would be listed,
    // the smaller one first.
    if (e.inside.length > 0) {
        nearest +=
            "inside it " + RangeText(e.inside) + " (--range " + RangeArgument(e.inside) + ")";
    }
    nearest += std::string(nearest.empty() ? "" : "; ") + "around it " + RangeText(e.around) +
               " (--range " + RangeArgument(e.around) + ")";
    throw Failure(Failure::Kind::ReturnCode, "protecting " + RangeText(wanted),
                  Tarvik::ERR_FLASH_PROTECT_RANGE,
                  "the nearest ranges it can protect: " + nearest + "; nothing was changed");
}

// Checks the options against each other before it probes the flash, and reads the registers before
// it changes them: that first reading is what CheckExpressible works from and what the result
// gives as "before".
void ProtectCommand(Context& context, const ProtectOptions& o) {
    // 0 shows the state, 1 makes the change, 2 or 3 is a usage error. So --range 0,0 with --clear
    // is refused, although both ask for no protection.
    const int changes = (o.range ? 1 : 0) + (o.clear ? 1 : 0) + (o.lock ? 1 : 0);
    if (changes > 1) {
        throw UsageError("give one of --range, --clear and --lock-status-register");
    }
    // Stands ahead of any access to the flash, since with WP# tied low the lock cannot be undone
    // by a later command.
    if (o.lock && !o.confirm) {
        throw UsageError(
            "--lock-status-register sets SRP0: while the WP# pin is low the status registers "
            "can no longer be written, so with WP# tied low the protection is permanent",
            "add --confirm to lock them; nothing was changed");
    }
    // The same options go to the probe, the reading and the change, so that the registers are
    // changed under the layout and size they were read with.
    SpiFlashOptions options;
    if (o.size) {
        options.size = ParseNumber(*o.size, kMaxNumber, "--size");
    }
    if (o.layout) {
        options.protectLayout = Tarvik::SpiFlashLayoutChoice::Common;
    }
    SpiFlash flash(context.Dev().Chip());
    SpiFlashInfo info;
    Check(flash.Probe(&info, options), "probing the SPI flash");
    SpiFlashProtection before;
    Check(flash.ReadProtection(&before, options), "reading the flash's status registers");
    Json& r = context.Result();
    if (changes == 0) {
        r.update(ProtectionJson(before));
        ProtectionTable(before, info, o.layout.has_value()).Print(context.Text());
        return;
    }
    // Filled by the call that makes the change; there is no further ReadProtection here, so what
    // is shown below is the state that call reports.
    SpiFlashProtection after;
    if (o.range) {
        const SpiFlashRange wanted = ParseRange(*o.range);
        CheckExpressible(before, info, wanted);
        Check(flash.SetProtection(wanted, options, &after), "setting the protected range");
    } else if (o.clear) {
        Check(flash.ClearProtection(options, &after), "clearing the flash's protection");
    } else {
        Check(flash.LockStatusRegister(options, &after), "locking the status registers");
    }
    r.update(ProtectionJson(after));
    r["before"] = ProtectionJson(before);
    r["changed"] = true;
    context.Text() << "changed, read back and checked:\n";
    ProtectionTable(after, info, o.layout.has_value()).Print(context.Text());
}

// Works on the file alone and asks the context for no chip. The text is built in full before the
// result or the output is touched, so a layout that cannot be written leaves no partial list.
void LayoutCommand(Context& context, const std::string& file, bool ifd, bool fmap) {
    if (ifd && fmap) {
        throw UsageError("give one of --ifd and --fmap");
    }
    // With no flash size at hand to bound the read, kMaxImage does: 1 << 30 is 1073741824 bytes, 1
    // GiB.
    const std::vector<std::uint8_t> bytes =
        ReadFile(file, kMaxImage, "that the tool reads as an image; nothing was listed");
    const FoundLayout found = LayoutOfFile(file, bytes, ifd, fmap);
    std::string text;
    Check(Tarvik::SpiFlashLayoutText(found.regions, &text), "writing the layout");
    Json& r = context.Result();
    r["source"] = found.source;
    r["regions"] = RegionsJson(found.regions);
    // In the layout file's form, so that it can be saved as one.
    context.Text() << "# the regions of the " << found.source << " of " << FileName(file) << '\n'
                   << text;
}

}  // namespace

// Both ways give an image indexed by flash address, so callers need not know which was used. Only
// the way with regions uses flashSize; for an offset the caller must have checked the fit already,
// as ImageOf does through ReadImage.
ImageTarget TargetOf(const std::string& file, std::vector<std::uint8_t> bytes,
                     const RegionChoice& regions, std::uint64_t offset, std::uint64_t flashSize,
                     const char* notDone) {
    ImageTarget target;
    if (regions.Any()) {
        // The whole image, its regions at their own addresses.
        target.image = std::move(bytes);
        // Has to use target.image, as bytes has been moved from. The image serves twice: its own
        // layout can name the regions, and its bytes are what they are compared with or written
        // from.
        target.ranges = ChosenRanges(regions, ChosenLayout(regions, target.image, file), flashSize);
        // Takes the last range as the one that ends highest, so it depends on the ranges being in
        // address order. An image that ends sooner would have the flash layer read beyond its
        // bytes.
        if (!target.ranges.empty() && target.ranges.back().End() > target.image.size()) {
            throw OtherError(
                FileName(file) + " holds " + std::to_string(target.image.size()) +
                    " bytes: it ends before the regions chosen do (at " +
                    Hex(static_cast<std::uint32_t>(target.ranges.back().End()), 8) + ")",
                std::string("a region's bytes are at its address in the image; ") + notDone);
        }
        return target;
    }
    // Filler up to the offset makes image[a] the byte for address a. An offset of 4096 with 100
    // bytes gives 4196 entries and the range 4096, 100; the filler lies outside that range, so it
    // is not part of the change.
    target.image.assign(static_cast<std::size_t>(offset), 0xFF);
    target.image.insert(target.image.end(), bytes.begin(), bytes.end());
    target.ranges = {{offset, bytes.size()}};
    return target;
}

// With a layout file the flash is not read and own stays empty. Otherwise the flash's content
// takes the part that the image file has in TargetOf.
std::vector<SpiFlashRange> FlashRegions(Context& context, const SpiFlashOptions& options,
                                        const SpiFlashInfo& info, const RegionChoice& regions) {
    std::vector<std::uint8_t> own;
    if (!regions.layoutFile) {
        // The descriptor is in the first 4 KiB; an FMAP can be anywhere.
        constexpr std::uint64_t kDescriptor = 4096;
        // The flash's own image, as far as read (its regions checked against the whole).
        own.assign(static_cast<std::size_t>(info.size), 0xFF);
        // With --ifd at most 4096 bytes are read, and the rest of own keeps its 0xFF; without it
        // the whole flash is read, which takes far longer. The min covers a flash smaller than
        // 4096 bytes.
        const std::uint64_t read = regions.ifd ? std::min(info.size, kDescriptor) : info.size;
        Check(SpiFlash(context.Dev().Chip())
                  .Read(0, own.data(), static_cast<std::size_t>(read), options),
              "reading the flash's own layout");
    }
    return ChosenRanges(regions, ChosenLayout(regions, own, "the flash"), info.size);
}

// One covered range is enough, and the whole protection state is returned, not that range:
// ProtectionLeft later compares its register value with a new reading. After the change it would
// be too late to learn this.
std::optional<SpiFlashProtection> ProtectionMet(Context& context, const SpiFlashOptions& options,
                                                const std::vector<SpiFlashRange>& ranges) {
    SpiFlashProtection p;
    Check(SpiFlash(context.Dev().Chip()).ReadProtection(&p, options),
          "reading the flash's status registers");
    for (const SpiFlashRange& r : ranges) {
        if (p.Covers(r.offset, r.length)) {
            return p;
        }
    }
    return std::nullopt;
}

// Returns for any other result, so ChangeRanges can call it on every outcome and go on to
// CheckChange.
void RefuseProtected(Context& context, int result, const std::string& what,
                     const SpiFlashOptions& options, const std::vector<SpiFlashRange>& ranges) {
    if (result != Tarvik::ERR_FLASH_PROTECTED) {
        return;
    }
    SpiFlashProtection p;
    // The general wording stands when the registers cannot be read again: the refusal is still
    // reported under its own code, not under that of the second failure.
    std::string where = "the flash's block protection covers the change";
    if (SpiFlash(context.Dev().Chip()).ReadProtection(&p, options) == Tarvik::SUCCESS) {
        where = ProtectionConflict(p, ranges);
    }
    // These three states get the advice about WP# when --unprotect was not given. With --unprotect
    // the message speaks of the lock in any case, as the clearing was tried and refused.
    const bool locked = p.lock == Tarvik::SpiFlashRegisterLock::WriteProtect ||
                        p.lock == Tarvik::SpiFlashRegisterLock::UntilPowerUp ||
                        p.lock == Tarvik::SpiFlashRegisterLock::Permanent;
    throw Failure(Failure::Kind::ReturnCode, what, result,
                  where + (options.clearProtection
                               ? "; it could not be cleared: the status registers are locked "
                                 "(SRP0 with WP# low, SRP1 until power-up); nothing was changed"
                               : std::string("; nothing was changed: --unprotect clears it for "
                                             "the change and sets it back afterwards, `tarvik "
                                             "flash protect` changes it") +
                                     (locked ? " (the status registers are locked: drive WP# "
                                               "high first)"
                                             : "")));
}

void NoteUnprotected(Context& context, const std::optional<SpiFlashProtection>& met,
                     bool restored) {
    if (!met) {
        return;
    }
    // A range is named only when it was decoded and no block locks are in use; with block locks,
    // rangeKnown alone is not enough to say what was protected.
    const std::string range = met->rangeKnown && !met->blockLocks ? RangeText(met->range)
                                                                  : "the flash (its range unknown)";
    context.Result()["protection"] = {{"cleared", true}, {"restored", restored}};
    context.Text() << "the protection of " << range << " was cleared for the change and "
                   << (restored ? "set back as it was (read back and checked)"
                                : "left cleared (--leave-unprotected)")
                   << '\n';
}

// Called after a failure, so it throws nothing of its own: a reading that fails becomes part of
// the returned text, and the first failure remains the one reported.
std::string ProtectionLeft(Context& context, const SpiFlashOptions& options,
                           const SpiFlashProtection& met, bool restore) {
    const std::string range =
        met.rangeKnown && !met.blockLocks ? RangeText(met.range) : "the flash (its range unknown)";
    SpiFlashProtection now;
    if (SpiFlash(context.Dev().Chip()).ReadProtection(&now, options) != Tarvik::SUCCESS) {
        return "the protection of " + range +
               " that --unprotect cleared could not be read back: check it with `tarvik flash "
               "protect`";
    }
    // Equal register values mean either that the protection was set back or that the change
    // stopped before clearing it; the wording fits both.
    if (now.registers.value == met.registers.value) {
        return "the protection of " + range + " is as it was (read back)";
    }
    return "the protection of " + range + " is cleared" +
           (restore ? ": it could not be set back; `tarvik flash protect` sets it again"
                    : " (--leave-unprotected)");
}

// The map of the flash on a terminal or with `map`, not with --json (whose result has the ranges).
void ShowMap(Context& context, const Tarvik::SpiFlashPlan& plan, bool map) {
    if ((map || StdoutIsTerminal()) && !context.JsonOutput()) {
        context.Text() << MapText(plan, TerminalColumns());
    }
}

// Turns the result of a finished change into a plan, so that the JSON and the map come from the
// same code as those of a dry run.
void ShowDone(Context& context, const SpiFlashInfo& info, const Tarvik::SpiFlashWriteResult& result,
              bool map) {
    Tarvik::SpiFlashPlan done;
    Check(Tarvik::SpiFlashPlanOf(info, result, &done), "mapping the change");
    context.Result()["changes"] = ChangesJson(done);
    ShowMap(context, done, map);
}

// Measures the link first (dry run only), then compares, then reports. Both steps go through
// `call`, which has to throw on failure, since cost and plan are used afterwards without a further
// check.
void ShowPlan(Context& context, const SpiFlashOptions& options, const PlanCall& call,
              const ImageTarget& target, const std::string& imageName, PlanView view, bool map) {
    SpiFlash flash(context.Dev().Chip());
    std::optional<Tarvik::SpiFlashLinkCost> cost;
    std::string noEstimate;
    if (view == PlanView::DryRun) {
        const bool simulated = context.Dev().Simulated();
        // A simulated chip without a virtual clock has nothing to measure, so the reason is kept
        // for the output and cost stays empty.
        if (simulated && !context.SimulatedUs()) {
            noEstimate =
                "no time estimate: the simulated link takes no time without "
                "--sim-link-timing";
        } else {
            // The simulated link's time is virtual: its clock, not the system's.
            std::function<std::uint64_t()> clock;
            // For a real chip the function stays empty and is handed to MeasureLink that way.
            if (simulated) {
                clock = [&context] { return context.SimulatedUs().value_or(0); };
            }
            Tarvik::SpiFlashLinkCost measured;
            call("measuring the link",
                 [&] { return flash.MeasureLink(&measured, clock, options); });
            cost = measured;
        }
    }
    Tarvik::SpiFlashPlan plan;
    call("comparing the flash", [&] {
        return flash.Plan(target.ranges, target.image.data(), target.image.size(), options, &plan);
    });
    Json& r = context.Result();
    std::ostream& text = context.Text();
    r["plan"] = PlanJson(plan);
    r["changes"] = ChangesJson(plan);
    if (view == PlanView::DryRun) {
        r["dryRun"] = true;
        text << "dry run, nothing was changed: " << PlanText(plan, false) << '\n';
        // An estimate that cannot be made is null in the JSON, so "estimate" is present in the
        // result of every dry run.
        if (cost) {
            Tarvik::SpiFlashEstimate estimate;
            Tarvik::SpiFlashEstimateTime(plan, *cost, options.verify, &estimate);
            r["estimate"] = EstimateJson(estimate);
            text << EstimateText(estimate) << '\n';
        } else {
            r["estimate"] = nullptr;
            text << noEstimate << '\n';
        }
    } else {
        std::vector<Tarvik::SpiFlashChange> cells;
        // One cell for each erase block, so the count below is in blocks, not bytes: a single
        // differing byte counts its whole block. With 3 of 256 cells changed the text says 3 of
        // 256 erase blocks.
        Tarvik::SpiFlashChangeMap(plan, plan.blockSize, &cells);
        const auto differing = static_cast<std::size_t>(std::count_if(
            cells.begin(), cells.end(),
            [](Tarvik::SpiFlashChange c) { return c != Tarvik::SpiFlashChange::Unchanged; }));
        r["differs"] = differing > 0;
        r["blocksDiffering"] = differing;
        if (differing == 0) {
            text << "the flash holds " << imageName << " (" << plan.bytesUnchanged
                 << " bytes compared): nothing differs\n";
        } else {
            text << "the flash differs from " << imageName << " in " << differing << " of "
                 << cells.size() << " erase blocks; a write " << PlanText(plan, false) << '\n';
        }
    }
    ShowMap(context, plan, map);
}

// Adds protect and layout to the flash command that AddFlashCommands has made.
void AddFlashBenchCommands(CLI::App* flash, Registry& registry) {
    auto* protect = flash->add_subcommand(
        "protect",
        "Show the flash's write protection: the status registers (SR1, and SR2 and SR3 where the "
        "part has them), their bits by name and the protected range where the bits follow the "
        "common block-protection layout; or change it, each change read back and checked");
    // The parser writes into this object through references after this function has returned; the
    // callback's copy of the pointer keeps it alive until then.
    auto p = std::make_shared<ProtectOptions>();
    protect
        ->add_option("--range", p->range,
                     "protect exactly this range (0,0 for none), where the layout can express it; "
                     "otherwise the nearest ranges it can are named")
        ->type_name("START,LENGTH");
    protect->add_flag("--clear", p->clear,
                      "clear all protection: BP, TB, SEC, CMP, WPS and SRP0 (QE and the security "
                      "register locks stay)");
    protect->add_flag("--lock-status-register", p->lock,
                      "set SRP0: the status registers cannot be written while WP# is low (with "
                      "WP# tied low, for good); needs --confirm");
    protect->add_flag("--confirm", p->confirm, "confirm --lock-status-register");
    protect
        ->add_option("--layout", p->layout,
                     "take the flash's bits to follow the common layout, whatever its JEDEC ID")
        ->check(CLI::IsMember({"common"}))
        ->type_name("common");
    protect
        ->add_option("--size", p->size,
                     "the flash's size in bytes, for a flash without SFDP tables")
        ->type_name("N");
    registry.OnEachChip(protect, [p](Context& context) { ProtectCommand(context, *p); });

    auto* layout = flash->add_subcommand(
        "layout",
        "List the regions of FILE in the layout file's form (START:END NAME): a layout file, or "
        "an image with a flash descriptor or an FMAP (found by itself, or as asked)");
    auto file = std::make_shared<std::string>();
    auto ifd = std::make_shared<bool>(false);
    auto fmap = std::make_shared<bool>(false);
    layout->add_option("file", *file, "a layout file or an image")->required()->type_name("FILE");
    layout->add_flag("--ifd", *ifd, "read the image's flash descriptor");
    layout->add_flag("--fmap", *fmap, "find the image's FMAP");
    // Registered with On where protect uses OnEachChip, as listing a file needs no chip.
    registry.On(layout, [file, ifd, fmap](Context& context) {
        LayoutCommand(context, *file, *ifd, *fmap);
    });
}

}  // namespace Tarvik::Tool
