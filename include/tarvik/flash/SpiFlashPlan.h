/// @file
/// What a write or a range erase of the flash layer does, before it does it: the blocks it
/// erases, the pages it programs and the bytes it leaves as they are (SpiFlash::Plan reads and
/// compares, and changes nothing); a map of the flash by erase block; and an estimate of the time
/// from what the link was measured to cost (SpiFlash::MeasureLink).
#pragma once

#include <tarvik/Export.h>
#include <tarvik/flash/SpiFlashRange.h>

#include <cstdint>
#include <vector>

namespace Tarvik {

/// One erase command of a plan: the block and the typical time the flash is busy with it.
struct SpiFlashPlannedErase {
    SpiFlashRange block;       ///< the block erased (its erase type's size, aligned)
    std::uint32_t busyUs = 0;  ///< typical busy time (the SFDP tables', else a typical part's)
};

/// What a write (or a range erase) does on the flash, in the order it does it.
struct SpiFlashPlan {
    std::uint64_t flashSize = 0;      ///< the flash's size in bytes
    std::uint32_t blockSize = 0;      ///< the smallest erase block: the map's unit
    std::uint32_t pageSize = 0;       ///< bytes of a page program
    std::uint8_t addressBytes = 3;    ///< address bytes of each command
    std::uint32_t programBusyUs = 0;  ///< typical busy time of a page program
    /// What the compare reads, as runs by address: each block that holds bytes outside the
    /// ranges whole, any other until a byte needs an erase (its first 56 bytes with 3-byte
    /// addresses, the rest only where they did not decide it).
    std::vector<SpiFlashRange> compared;
    std::vector<SpiFlashPlannedErase> erase;  ///< the erase commands
    std::vector<SpiFlashRange> program;       ///< the pages programmed, joined into runs
    std::uint64_t bytesCompared = 0;          ///< sum of `compared`
    std::uint64_t compareReads = 0;           ///< the reads (transactions) the compare makes
    /// Bytes outside the ranges in erased blocks: kept, and read back once their block is
    /// programmed again, in `keptReads` reads.
    std::uint64_t bytesKeptBack = 0;
    std::uint64_t keptReads = 0;        ///< the reads of the kept bytes
    std::uint64_t bytesErased = 0;      ///< sum of the blocks erased
    std::uint64_t bytesProgrammed = 0;  ///< sum of the pages programmed
    std::uint64_t bytesVerified = 0;    ///< bytes a verify reads back: every page touched
    /// Bytes of the ranges in pages not programmed (as SpiFlashWriteResult::bytesSkipped).
    std::uint64_t bytesUnchanged = 0;
};

/// What happens to a block of the flash.
enum class SpiFlashChange {
    Unchanged,   ///< neither erased nor programmed
    Erased,      ///< erased, and programmed where its content holds data
    Programmed,  ///< programmed only
};

/// A range of the flash and what happens to it.
struct SpiFlashChangeRange {
    SpiFlashRange range;                                ///< the bytes
    SpiFlashChange change = SpiFlashChange::Unchanged;  ///< what happens to them
};

/// The map of a plan: one cell per `cellSize` bytes of the flash, each marked with the most that
/// happens in it (erased over programmed over unchanged).
/// @param plan The plan.
/// @param cellSize Bytes per cell (e.g. plan.blockSize, or a multiple for a smaller map).
/// @param cells Receives ceil(plan.flashSize / cellSize) cells.
/// @return 0; ERR_PARAM_1 for a null `cells`; ERR_PARAM_2 for a cell size of 0.
TARVIK_API int SpiFlashChangeMap(const SpiFlashPlan& plan, std::uint64_t cellSize,
                                 std::vector<SpiFlashChange>* cells);

/// The map of a plan by erase block (plan.blockSize) as ranges: neighbours with the same change
/// joined, the whole flash covered.
/// @param plan The plan.
/// @param ranges Receives the ranges by address.
/// @return 0; ERR_PARAM_1 for a null `ranges`; ERR_PARAM_2 for a plan without a block size.
TARVIK_API int SpiFlashChangeRanges(const SpiFlashPlan& plan,
                                    std::vector<SpiFlashChangeRange>* ranges);

/// What the link was measured to cost.
struct SpiFlashLinkCost {
    double sessionUs = 0;  ///< an operation's own set-up and end: checks, settings, the probe
    /// A short transaction (a command, a status read) of another length than the one before.
    double transactionUs = 0;
    double repeatUs = 0;  ///< a status read after a status read
    double pageUs = 0;    ///< a transaction of a page program's length (the command and a page)
    double byteUs = 0;    ///< each byte of a long read, beyond a short transaction's cost
};

/// The time a plan takes, by phase.
struct SpiFlashEstimate {
    double sessionUs = 0;  ///< the operation's set-up and end
    double readUs = 0;     ///< reading to compare
    double eraseUs = 0;    ///< erasing, the flash's busy time included
    double programUs = 0;  ///< programming, the flash's busy time included
    double verifyUs = 0;   ///< reading back
    /// All phases.
    /// @return The sum.
    double TotalUs() const { return sessionUs + readUs + eraseUs + programUs + verifyUs; }
};

/// Estimates the time of a plan on a link of the measured cost: every transaction the layer
/// sends for it, and the status polls while the flash is busy (its typical times), at the pace
/// the layer polls.
/// @param plan The plan.
/// @param link The link's cost.
/// @param verify Whether the write reads back what it changed.
/// @param estimate Receives the time by phase.
/// @return 0; ERR_PARAM_1 for a null `estimate`.
TARVIK_API int SpiFlashEstimateTime(const SpiFlashPlan& plan, const SpiFlashLinkCost& link,
                                    bool verify, SpiFlashEstimate* estimate);

}  // namespace Tarvik
