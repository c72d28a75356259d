// What the flash commands share with the flash bench: the image and ranges a command works on,
// from an offset or from regions, and the plan of a change shown (a dry run, a diff).
#pragma once

#include "Context.h"
#include "commands/FlashViews.h"

#include <tarvik/flash/SpiFlash.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Tool {

// An image and the ranges of the flash it is for, the image by flash address (image[a] for
// address a, up to the end of the last range).
struct ImageTarget {
    std::vector<Tarvik::SpiFlashRange> ranges;
    std::vector<std::uint8_t> image;
};

// The image `bytes` read from `file` for the regions chosen (the whole image, whose regions are
// at their own addresses), or placed at `offset`; checked against the flash before anything is
// done.
ImageTarget TargetOf(const std::string& file, std::vector<std::uint8_t> bytes,
                     const RegionChoice& regions, std::uint64_t offset, std::uint64_t flashSize,
                     const char* notDone);

// The ranges of the regions chosen for a command without an image (read, erase): the layout
// from --layout, or the flash's own descriptor or FMAP, read with `options`.
std::vector<Tarvik::SpiFlashRange> FlashRegions(Context& context,
                                                const Tarvik::SpiFlashOptions& options,
                                                const Tarvik::SpiFlashInfo& info,
                                                const RegionChoice& regions);

// The protection that a change of `ranges` meets (read before the change, with --unprotect, to
// say afterwards what was cleared); nothing when it meets none.
std::optional<Tarvik::SpiFlashProtection> ProtectionMet(
    Context& context, const Tarvik::SpiFlashOptions& options,
    const std::vector<Tarvik::SpiFlashRange>& ranges);
// A change refused for protection (ERR_FLASH_PROTECTED): throws, naming the range and how to
// clear it (the protection read again to say so); anything else is left to the caller.
void RefuseProtected(Context& context, int result, const std::string& what,
                     const Tarvik::SpiFlashOptions& options,
                     const std::vector<Tarvik::SpiFlashRange>& ranges);
// After a change with --unprotect: what was cleared, and whether it was set back (JSON
// "protection"; a line of text); nothing without `met`.
void NoteUnprotected(Context& context, const std::optional<Tarvik::SpiFlashProtection>& met,
                     bool restored);
// After a change with --unprotect failed or was interrupted: what became of the protection `met`
// that it cleared, read back from the flash (set back as it was, left cleared, or unknown).
std::string ProtectionLeft(Context& context, const Tarvik::SpiFlashOptions& options,
                           const Tarvik::SpiFlashProtection& met, bool restore);
// After a write or range erase: the map of what it did on a terminal (or with `map`), and as
// JSON "changes".
void ShowDone(Context& context, const Tarvik::SpiFlashInfo& info,
              const Tarvik::SpiFlashWriteResult& result, bool map);

// Runs a call of the layer that changes nothing (at a safe point, its progress lines ended after
// it) and throws for its failure, named with `what`.
using PlanCall = std::function<void(const std::string& what, const std::function<int()>& call)>;

// Reads and compares what writing `target` would change, changes nothing, and shows the plan:
// for a dry run what it would do and an estimate of its time from the link as measured; for a
// diff where the flash differs from `imageName`. The map follows on a terminal, or with `map`;
// the layer is called through `call`.
enum class PlanView { DryRun, Diff };
void ShowPlan(Context& context, const Tarvik::SpiFlashOptions& options, const PlanCall& call,
              const ImageTarget& target, const std::string& imageName, PlanView view, bool map);

}  // namespace Tarvik::Tool
