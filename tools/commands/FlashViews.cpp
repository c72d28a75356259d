#include "commands/FlashViews.h"

#include "Parse.h"

#include <tarvik/Protocol.h>

#include <algorithm>
#include <cstdio>

namespace Tarvik::Tool {

namespace {

using Tarvik::SpiFlashChange;
using Tarvik::SpiFlashPlan;
using Tarvik::SpiFlashProtection;
using Tarvik::SpiFlashRange;
using Tarvik::SpiFlashRegion;

constexpr std::size_t kMaxLayoutFile = std::size_t{1} << 20;

std::string Seconds(double us) {
    char text[32];
    std::snprintf(text, sizeof text, us < 10e6 ? "%.1f s" : "%.0f s", us / 1e6);
    return text;
}

// The names of the register lock, for text and JSON.
struct LockName {
    Tarvik::SpiFlashRegisterLock lock;
    const char* key;
    const char* text;
};
constexpr LockName kLocks[] = {
    {Tarvik::SpiFlashRegisterLock::None, "none", "none: the status registers can be written"},
    {Tarvik::SpiFlashRegisterLock::WriteProtect, "writeProtect",
     "SRP0: not writable while the WP# pin is low"},
    {Tarvik::SpiFlashRegisterLock::UntilPowerUp, "untilPowerUp",
     "SRP1: not writable until the next power-up"},
    {Tarvik::SpiFlashRegisterLock::Permanent, "permanent", "SRP0 and SRP1: never writable again"},
    {Tarvik::SpiFlashRegisterLock::Unknown, "unknown", "unknown"},
};
const LockName& LockOf(Tarvik::SpiFlashRegisterLock lock) {
    return *std::find_if(std::begin(kLocks), std::end(kLocks),
                         [lock](const LockName& l) { return l.lock == lock; });
}

constexpr std::pair<SpiFlashChange, const char*> kChangeKeys[] = {
    {SpiFlashChange::Unchanged, "unchanged"},
    {SpiFlashChange::Erased, "erased"},
    {SpiFlashChange::Programmed, "programmed"},
};
// The map's marks: a cell erased (and programmed where it holds data), programmed only, or left.
char Mark(SpiFlashChange change) {
    return change == SpiFlashChange::Erased       ? 'E'
           : change == SpiFlashChange::Programmed ? 'P'
                                                  : '.';
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    if (bytes >= 1024 && bytes % 1024 == 0) {
        return std::to_string(bytes >> 10) + " KiB";
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string Address(std::uint64_t address) { return Hex(static_cast<std::uint32_t>(address), 8); }

std::string RangeText(const SpiFlashRange& range) {
    return Address(range.offset) + " to " + Address(range.End() - 1) + " (" +
           SizeText(range.length) + ")";
}

// --- protection ---------------------------------------------------------------------------

Table ProtectionTable(const SpiFlashProtection& p, const Tarvik::SpiFlashInfo& info, bool chosen) {
    const std::vector<std::uint8_t> id(info.jedecId.begin(), info.jedecId.end());
    const bool common = p.layout == Tarvik::SpiFlashProtectLayout::Common;
    Table table;
    table.Add({"layout", common ? (chosen ? "common (as chosen with --layout common)"
                                          : "common (by the JEDEC ID's family)")
                                : "unknown for JEDEC ID " + HexString(id)});
    std::string registers;
    for (unsigned i = 0; i < p.registers.count; ++i) {
        registers +=
            (i == 0 ? "SR" : ", SR") + std::to_string(i + 1) + " " + Hex(p.registers.value[i], 2);
    }
    table.Add({"status registers", registers});
    std::string set;
    for (const Tarvik::SpiFlashStatusBit& bit : p.bits) {
        set += bit.set ? (set.empty() ? "" : " ") + std::string(bit.name) : "";
    }
    table.Add({"bits set", set.empty() ? "none of those the layout names" : set});
    std::string range;
    if (p.blockLocks) {
        range = "unknown: individual block locks are in force (WPS); a change is refused";
    } else if (!p.rangeKnown) {
        range = std::string("cannot tell the range: the bits follow no layout the tool knows") +
                (p.active ? " (SR1 bits 2 to 5 set: a change is refused)" : "") +
                "; if the part follows the common layout, add --layout common";
    } else if (p.range.length == 0) {
        range = "nothing";
    } else {
        range = RangeText(p.range) + (p.range.length == info.size  ? ", the whole flash"
                                      : p.range.offset == 0        ? ", from the bottom"
                                      : p.range.End() == info.size ? ", from the top"
                                                                   : "");
    }
    table.Add({"protected", range});
    if (common) {
        table.Add({"register lock", LockOf(p.lock).text});
        table.Add({"quad enable", p.quadEnable ? "on (never changed here)" : "off"});
    }
    return table;
}

Json ProtectionJson(const SpiFlashProtection& p) {
    Json bits = Json::object();
    for (const Tarvik::SpiFlashStatusBit& bit : p.bits) {
        bits[bit.name] = bit.set;
    }
    Json registers = Json::array();
    for (unsigned i = 0; i < p.registers.count; ++i) {
        registers.push_back(p.registers.value[i]);
    }
    Json json{{"layout", p.layout == Tarvik::SpiFlashProtectLayout::Common ? "common" : "unknown"},
              {"registers", registers},
              {"bits", bits},
              {"rangeKnown", p.rangeKnown},
              {"protected", p.rangeKnown && p.range.length > 0
                                ? Json{{"offset", p.range.offset}, {"length", p.range.length}}
                                : Json()},
              {"active", p.active},
              {"blockLocks", p.blockLocks},
              {"registerLock", LockOf(p.lock).key},
              {"quadEnable", p.quadEnable}};
    return json;
}

std::string ProtectionConflict(const SpiFlashProtection& p,
                               const std::vector<SpiFlashRange>& ranges) {
    std::string where;
    if (p.rangeKnown && !p.blockLocks) {
        where = "the flash protects " + RangeText(p.range);
        for (const SpiFlashRange& r : ranges) {
            if (p.Covers(r.offset, r.length)) {
                where += ", which the change of " + RangeText(r) + " touches";
                break;
            }
        }
    } else if (p.blockLocks) {
        where = "the flash's individual block locks are in force (WPS)";
    } else {
        where = "the flash's block-protection bits are set (SR1 " + Hex(p.registers.value[0], 2) +
                "), and their layout is unknown";
    }
    return where;
}

// --- regions ------------------------------------------------------------------------------

void AddRegionOptions(CLI::App* command, RegionChoice& choice, bool hasImage) {
    const std::string source = hasImage ? "the image's" : "the flash's";
    command
        ->add_option("--region", choice.names,
                     "work on this region only (repeatable); every byte outside the regions "
                     "chosen is kept")
        ->type_name("NAME");
    command
        ->add_option("--layout", choice.layoutFile,
                     "the regions from a layout file (START:END NAME in hex, a line each)")
        ->type_name("FILE");
    command->add_flag("--ifd", choice.ifd,
                      "the regions of " + source + " own flash descriptor (PC firmware)");
    command->add_flag("--fmap", choice.fmap, "the regions of " + source + " own FMAP");
}

void CheckRegionChoice(const RegionChoice& choice, bool offsetOrLength) {
    if (!choice.Any()) {
        return;
    }
    const int sources = (choice.layoutFile ? 1 : 0) + (choice.ifd ? 1 : 0) + (choice.fmap ? 1 : 0);
    if (sources != 1) {
        throw UsageError(sources == 0 ? "--region needs the layout it names"
                                      : "give one of --layout, --ifd and --fmap",
                         "--layout FILE for a layout file, --ifd or --fmap for the image's own");
    }
    if (choice.names.empty()) {
        throw UsageError("a layout without --region NAME chooses nothing",
                         "name the regions to work on; `tarvik flash layout` lists them");
    }
    if (offsetOrLength) {
        throw UsageError(
            "--region chooses what to work on: --offset and --length do not go "
            "with it");
    }
}

FoundLayout LayoutOfFile(const std::string& file, const std::vector<std::uint8_t>& bytes, bool ifd,
                         bool fmap) {
    FoundLayout found;
    std::string why;
    const auto failed = [&](const std::string& reason) {
        throw OtherError("no layout in " + FileName(file) + ": " + reason);
    };
    if (ifd || fmap) {
        const int result =
            ifd ? Tarvik::SpiFlashFindDescriptor(bytes.data(), bytes.size(), &found.regions, &why)
                : Tarvik::SpiFlashFindFmap(bytes.data(), bytes.size(), &found.regions, &why);
        if (result != Tarvik::SUCCESS) {
            failed(why);
        }
        found.source = ifd ? "flash descriptor" : "FMAP";
        return found;
    }
    // A layout file, else an image with a descriptor or an FMAP.
    std::string asFile;
    if (Tarvik::SpiFlashParseLayout(reinterpret_cast<const char*>(bytes.data()), bytes.size(),
                                    &found.regions, &asFile) == Tarvik::SUCCESS) {
        found.source = "layout file";
        return found;
    }
    if (Tarvik::SpiFlashFindDescriptor(bytes.data(), bytes.size(), &found.regions, &why) ==
        Tarvik::SUCCESS) {
        found.source = "flash descriptor";
        return found;
    }
    std::string asFmap;
    if (Tarvik::SpiFlashFindFmap(bytes.data(), bytes.size(), &found.regions, &asFmap) ==
        Tarvik::SUCCESS) {
        found.source = "FMAP";
        return found;
    }
    failed("as a layout file, " + asFile + "; as an image, " + why + ", and " + asFmap);
    return found;
}

std::vector<SpiFlashRegion> ChosenLayout(const RegionChoice& choice,
                                         const std::vector<std::uint8_t>& image,
                                         const std::string& imageName) {
    if (choice.layoutFile) {
        const std::vector<std::uint8_t> text = ReadFile(
            *choice.layoutFile, kMaxLayoutFile, "that a layout file may have; nothing was done");
        return LayoutOfFile(*choice.layoutFile, text, false, false).regions;
    }
    return LayoutOfFile(imageName, image, choice.ifd, choice.fmap).regions;
}

std::vector<SpiFlashRange> ChosenRanges(const RegionChoice& choice,
                                        const std::vector<SpiFlashRegion>& layout,
                                        std::uint64_t flashSize) {
    std::vector<SpiFlashRange> ranges;
    std::string why;
    const int result =
        Tarvik::SpiFlashSelectRegions(layout, choice.names, flashSize, &ranges, &why);
    if (result != Tarvik::SUCCESS) {
        throw Failure(Failure::Kind::Usage, why, 0,
                      "`tarvik flash layout` lists the regions; nothing was done");
    }
    return ranges;
}

Json RegionsJson(const std::vector<SpiFlashRegion>& regions) {
    Json list = Json::array();
    for (const SpiFlashRegion& r : regions) {
        list.push_back({{"name", r.name}, {"offset", r.range.offset}, {"length", r.range.length}});
    }
    return list;
}

// --- plan and map -------------------------------------------------------------------------

std::string PlanText(const SpiFlashPlan& plan, bool done) {
    // The erases by block size, largest first: "2 of 64 KiB, 1 of 4 KiB".
    std::vector<std::pair<std::uint64_t, std::size_t>> sizes;
    for (const Tarvik::SpiFlashPlannedErase& e : plan.erase) {
        auto it = std::find_if(sizes.begin(), sizes.end(),
                               [&](const auto& s) { return s.first == e.block.length; });
        if (it == sizes.end()) {
            sizes.emplace_back(e.block.length, 1);
        } else {
            ++it->second;
        }
    }
    std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a > b; });
    std::string erases;
    for (const auto& [size, count] : sizes) {
        erases += (erases.empty() ? "" : ", ") + std::to_string(count) + " of " + SizeText(size);
    }
    const std::uint64_t pages = plan.pageSize != 0 ? plan.bytesProgrammed / plan.pageSize : 0;
    const std::size_t blocks = plan.erase.size();
    return std::string(done ? "erased " : "would erase ") + std::to_string(blocks) +
           (blocks == 1 ? " block" : " blocks") +
           (blocks != 0 ? " (" + SizeText(plan.bytesErased) + ": " + erases + ")" : "") +
           (done ? ", programmed " : ", program ") + std::to_string(pages) +
           (pages == 1 ? " page" : " pages") +
           (pages != 0 ? " (" + SizeText(plan.bytesProgrammed) + ")" : "") +
           (done ? ", left " : ", leave ") + std::to_string(plan.bytesUnchanged) +
           " bytes unchanged; " + SizeText(plan.bytesCompared) + " compared";
}

std::string EstimateText(const Tarvik::SpiFlashEstimate& e) {
    return "estimated time " + Seconds(e.TotalUs()) + ": set-up " + Seconds(e.sessionUs) +
           ", read " + Seconds(e.readUs) + ", erase " + Seconds(e.eraseUs) + ", program " +
           Seconds(e.programUs) + ", verify " + Seconds(e.verifyUs) +
           " (from the link as measured just now and the flash's typical "
           "times)";
}

Json PlanJson(const SpiFlashPlan& plan) {
    Json erase = Json::array();
    for (const Tarvik::SpiFlashPlannedErase& e : plan.erase) {
        erase.push_back({{"offset", e.block.offset}, {"length", e.block.length}});
    }
    Json program = Json::array();
    for (const SpiFlashRange& r : plan.program) {
        program.push_back({{"offset", r.offset}, {"length", r.length}});
    }
    return Json{{"blocksErased", plan.erase.size()},
                {"bytesErased", plan.bytesErased},
                {"erase", erase},
                {"pagesProgrammed", plan.pageSize != 0 ? plan.bytesProgrammed / plan.pageSize : 0},
                {"bytesProgrammed", plan.bytesProgrammed},
                {"program", program},
                {"bytesUnchanged", plan.bytesUnchanged},
                {"bytesCompared", plan.bytesCompared}};
}

Json EstimateJson(const Tarvik::SpiFlashEstimate& e) {
    return Json{{"sessionMs", e.sessionUs / 1000}, {"readMs", e.readUs / 1000},
                {"eraseMs", e.eraseUs / 1000},     {"programMs", e.programUs / 1000},
                {"verifyMs", e.verifyUs / 1000},   {"totalMs", e.TotalUs() / 1000}};
}

Json ChangesJson(const SpiFlashPlan& plan) {
    std::vector<Tarvik::SpiFlashChangeRange> ranges;
    Tarvik::SpiFlashChangeRanges(plan, &ranges);
    Json list = Json::array();
    for (const Tarvik::SpiFlashChangeRange& r : ranges) {
        const auto* key = std::find_if(std::begin(kChangeKeys), std::end(kChangeKeys),
                                       [&](const auto& k) { return k.first == r.change; });
        list.push_back(
            {{"offset", r.range.offset}, {"length", r.range.length}, {"change", key->second}});
    }
    return list;
}

std::string MapText(const SpiFlashPlan& plan, unsigned columns) {
    const std::uint64_t flashSize = plan.flashSize;
    // A row: its address and a space, then cells in groups of 16 with a space between groups;
    // as many cells as fit (a power of two, 16 to 128), cells as large as keep it to 16 rows.
    constexpr std::uint64_t kGroup = 16;
    constexpr std::uint64_t kMaxRows = 16;
    const auto width = [](std::uint64_t cells) { return 11 + cells + cells / kGroup - 1; };
    std::uint64_t perRow = kGroup;
    while (perRow < 128 && width(2 * perRow) <= columns) {
        perRow *= 2;
    }
    std::uint64_t cell = plan.blockSize != 0 ? plan.blockSize : 4096;
    while ((flashSize + cell * perRow - 1) / (cell * perRow) > kMaxRows) {
        cell *= 2;
    }
    std::vector<SpiFlashChange> cells;
    Tarvik::SpiFlashChangeMap(plan, cell, &cells);
    std::string text = "flash map, a cell per " + SizeText(cell) +
                       (cell == plan.blockSize ? " erase block" : " (the most done in it)") +
                       ": E erased (and programmed), P programmed only, . unchanged\n";
    for (std::size_t c = 0; c < cells.size(); c += perRow) {
        text += Address(c * cell) + " ";
        for (std::size_t i = c; i < cells.size() && i < c + perRow; ++i) {
            if (i > c && (i - c) % kGroup == 0) {
                text += ' ';
            }
            text += Mark(cells[i]);
        }
        text += '\n';
    }
    return text;
}

}  // namespace Tarvik::Tool
