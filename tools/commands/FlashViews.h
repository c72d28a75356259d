// How the flash commands show the flash bench's results: protection, layouts of regions, the
// plan of a change and the map of the flash, as text and as JSON; and the regions a command is
// given on its command line.
#pragma once

#include "Output.h"

#include <tarvik/flash/SpiFlash.h>
#include <tarvik/flash/SpiFlashLayout.h>
#include <tarvik/flash/SpiFlashPlan.h>
#include <tarvik/flash/SpiFlashProtection.h>

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Tool {

// "4 KiB", "2 MiB", "100 bytes".
std::string SizeText(std::uint64_t bytes);
// "0x00001000": flash addresses lie below 4 GiB.
std::string Address(std::uint64_t address);
// "0x00001000 to 0x00001FFF (4 KiB)".
std::string RangeText(const Tarvik::SpiFlashRange& range);

// --- protection ---------------------------------------------------------------------------

// The protection as a table of rows: layout, registers, bits set, protected range, lock.
Table ProtectionTable(const Tarvik::SpiFlashProtection& p, const Tarvik::SpiFlashInfo& info,
                      bool chosen);
Json ProtectionJson(const Tarvik::SpiFlashProtection& p);
// Where the protection meets a change of `ranges`, and how to clear it, for a refusal.
std::string ProtectionConflict(const Tarvik::SpiFlashProtection& p,
                               const std::vector<Tarvik::SpiFlashRange>& ranges);

// --- regions ------------------------------------------------------------------------------

// The regions a command works on, from the command line: --region NAME (repeatable), from
// --layout FILE, --ifd or --fmap (the last two: the image's own, or the flash's where the command
// has no image).
struct RegionChoice {
    std::vector<std::string> names;
    std::optional<std::string> layoutFile;
    bool ifd = false;
    bool fmap = false;
    bool Any() const { return !names.empty() || layoutFile || ifd || fmap; }
};
void AddRegionOptions(CLI::App* command, RegionChoice& choice, bool hasImage);
// The usage faults: a source without --region or the other way round, two sources, --region with
// --offset or --length.
void CheckRegionChoice(const RegionChoice& choice, bool offsetOrLength);
// The layout a choice names: the layout file, or the one found in `image` (named `imageName`).
std::vector<Tarvik::SpiFlashRegion> ChosenLayout(const RegionChoice& choice,
                                                 const std::vector<std::uint8_t>& image,
                                                 const std::string& imageName);
// The ranges of the regions chosen, checked against the flash.
std::vector<Tarvik::SpiFlashRange> ChosenRanges(const RegionChoice& choice,
                                                const std::vector<Tarvik::SpiFlashRegion>& layout,
                                                std::uint64_t flashSize);
// What a layout came from, in messages and JSON: "layout file", "flash descriptor", "FMAP".
struct FoundLayout {
    std::vector<Tarvik::SpiFlashRegion> regions;
    const char* source = "";
};
// The layout of a file: a layout file, else the flash descriptor or FMAP of an image (or the one
// asked for).
FoundLayout LayoutOfFile(const std::string& file, const std::vector<std::uint8_t>& bytes, bool ifd,
                         bool fmap);
Json RegionsJson(const std::vector<Tarvik::SpiFlashRegion>& regions);

// --- plan and map -------------------------------------------------------------------------

// One line of what a plan erases, programs and leaves; `done`: as done ("erased ...") rather than
// to do ("would erase ...").
std::string PlanText(const Tarvik::SpiFlashPlan& plan, bool done);
// The estimate's line: the total and each phase.
std::string EstimateText(const Tarvik::SpiFlashEstimate& estimate);
Json PlanJson(const Tarvik::SpiFlashPlan& plan);
Json EstimateJson(const Tarvik::SpiFlashEstimate& estimate);
// The map as JSON: the flash's ranges by erase block, neighbours of one kind joined.
Json ChangesJson(const Tarvik::SpiFlashPlan& plan);
// The map as text `columns` wide: a legend, then rows of cells of the flash, each row with its
// address; cells of a whole number of erase blocks, as many as keep the map to 16 rows.
std::string MapText(const Tarvik::SpiFlashPlan& plan, unsigned columns);

}  // namespace Tarvik::Tool
