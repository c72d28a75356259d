// The plan of a write or a range erase: the compare's findings per block and page of the spans
// the ranges touch, and the steps that follow from them (which blocks to erase with which type,
// which pages to program). The dry run and the writer go by the same rules.
#pragma once

#include <tarvik/flash/SpiFlash.h>
#include <tarvik/flash/SpiFlashPlan.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tarvik::detail::flash {

// What the ranges are to hold: image[address - base], or 0xFF everywhere without an image.
struct Contents {
    std::vector<SpiFlashRange> ranges;  // joined
    const std::uint8_t* image = nullptr;
    std::uint64_t base = 0;
    std::uint8_t Wanted(std::uint64_t address) const {
        return image != nullptr ? image[address - base] : 0xFF;
    }
};

// Whole smallest erase blocks that hold bytes of the ranges, and what the compare found there.
struct Span {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::vector<bool> needsErase;  // per block: a bit of the ranges must go from 0 to 1
    std::vector<bool> differs;     // per page: a byte of the ranges differs
    std::vector<bool> hasData;     // per page: what it is to hold is not all 0xFF
};

// The spans of the ranges' blocks (ranges that share a block in one span).
std::vector<Span> SpansOf(const std::vector<SpiFlashRange>& ranges, std::uint64_t block,
                          std::uint64_t page);

// Notes what the flash's bytes current[0, n), read at `at` of the span, differ in.
void Compare(Span& span, const Contents& contents, std::uint64_t at, const std::uint8_t* current,
             std::size_t n, std::uint64_t block, std::uint64_t page);

// Whether page `p` of the span is programmed: a page of an erased block that holds data, or a
// page of another block that differs.
inline bool Programs(const Span& span, std::uint64_t p, std::uint64_t pagesPerBlock) {
    return span.needsErase[p / pagesPerBlock] ? span.hasData[p] : span.differs[p];
}

// One step of a change: from block `first` on, `blocks` blocks, erased with `erase` first (null:
// not erased), then their pages that are programmed.
struct Step {
    std::uint64_t first = 0;
    std::uint64_t blocks = 1;
    const SpiFlashEraseType* erase = nullptr;
};

// The steps in address order: each block that needs an erase erased with the largest type that
// is aligned there and covers only blocks that need one.
std::vector<Step> StepsOf(const Span& span, const SpiFlashInfo& info);

// Adds the span's compare, steps and unchanged bytes to the plan.
void AddToPlan(const Span& span, const std::vector<Step>& steps, const Contents& contents,
               const SpiFlashInfo& info, SpiFlashPlan& plan);

// The plan's geometry and typical times from the probe (a typical part's where the SFDP tables
// give none).
SpiFlashPlan EmptyPlan(const SpiFlashInfo& info);

}  // namespace Tarvik::detail::flash
