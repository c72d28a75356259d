// The plan of a write or a range erase: the compare's findings per block and page of the spans
// the ranges touch, and the steps that follow from them (which blocks to erase with which type,
// which pages to program). The dry run and the writer go by the same rules.
#pragma once

#include <tarvik/flash/SpiFlash.h>
#include <tarvik/flash/SpiFlashPlan.h>

#include <algorithm>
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

// How a write's compare reads the blocks [0, blocks) of a span of `block`-byte blocks, the writer
// and the plan alike. A block that holds bytes outside the ranges (`whole(i)`) is read whole:
// they are kept. Any other is read only until a byte needs an erase, in two steps: its first
// `firstLook` bytes, which for new data over other data usually decide it already, then, only
// where they did not, the rest, in one read with what the next block needs before it is decided,
// so that blocks that need no erase are read one block-long read each. A block that is erased is
// programmed from the image: nothing more of it is needed. `look(at, n)` reads and compares the
// `n` bytes at `at` of the span (0, or the failure that ends the walk); `needsErase(i)` is what
// the compare found of block i so far.
template <typename Whole, typename NeedsErase, typename Look>
int CompareBlocks(std::uint64_t blocks, std::uint64_t block, std::uint64_t firstLook, Whole whole,
                  NeedsErase needsErase, Look look) {
    const auto needed = [&](std::uint64_t i) { return whole(i) ? block : firstLook; };
    std::uint64_t have = 0;  // bytes of block i read so far
    for (std::uint64_t i = 0; i < blocks; ++i) {
        int result = 0;
        if (const std::uint64_t need = needed(i); have < need) {
            result = look(i * block + have, need - have);
            have = need;
        }
        std::uint64_t next = 0;
        if (result == 0 && !needsErase(i) && have < block) {
            next = i + 1 < blocks ? needed(i + 1) : 0;
            result = look(i * block + have, block - have + next);
        }
        if (result != 0) {
            return result;
        }
        have = next;
    }
    return 0;
}

// The first look at a block: the bytes that with the read command fill one report's data area
// (60 bytes: one chunk and its poll), at most the block.
inline std::uint64_t FirstLook(const SpiFlashInfo& info, std::uint64_t block) {
    constexpr std::uint64_t kChunkBytes = 60;
    return std::min<std::uint64_t>(block, kChunkBytes - 1 - info.addressBytes);
}

// Appends [offset, offset + length) to runs by address, joined to the last where it follows it.
void AddRangeRun(std::vector<SpiFlashRange>& runs, std::uint64_t offset, std::uint64_t length);

// Bytes of [begin, end) that lie in the ranges (sorted, joined).
std::uint64_t InRanges(const std::vector<SpiFlashRange>& ranges, std::uint64_t begin,
                       std::uint64_t end);

// Marks the pages of the span that are to hold data (not all 0xFF) in the ranges, whether or not
// the compare read them.
void NoteImage(Span& span, const Contents& contents, std::uint64_t page);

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

// Adds the span's steps and unchanged bytes to the plan (the compare's reads are added as they
// are made).
void AddToPlan(const Span& span, const std::vector<Step>& steps, const Contents& contents,
               const SpiFlashInfo& info, SpiFlashPlan& plan);

// The plan's geometry and typical times from the probe (a typical part's where the SFDP tables
// give none).
SpiFlashPlan EmptyPlan(const SpiFlashInfo& info);

}  // namespace Tarvik::detail::flash
