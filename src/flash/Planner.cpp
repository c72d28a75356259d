// The plan of a write or a range erase, its map, and its time on a measured link.
#include "Planner.h"

#include "Session.h"

#include <tarvik/Protocol.h>

#include <algorithm>
#include <cmath>

namespace Tarvik {

namespace detail::flash {

namespace {

// Typical busy times of common parts, for a flash whose SFDP tables give none: a page program,
// and an erase by the size of its block.
constexpr std::uint32_t kTypicalProgramUs = 700;
std::uint32_t TypicalEraseUs(std::uint32_t size) {
    constexpr std::uint32_t kSectorUs = 45000;  // 4 KiB
    constexpr std::uint32_t kHalfUs = 120000;   // 32 KiB
    constexpr std::uint32_t kBlockUs = 150000;  // 64 KiB, and in proportion above
    return size <= 4096 ? kSectorUs : size <= 32768 ? kHalfUs : kBlockUs * (size / 65536);
}

// The first range of `ranges` that ends after `address`.
std::vector<SpiFlashRange>::const_iterator After(const std::vector<SpiFlashRange>& ranges,
                                                 std::uint64_t address) {
    return std::upper_bound(ranges.begin(), ranges.end(), address,
                            [](std::uint64_t a, const SpiFlashRange& r) { return a < r.End(); });
}

}  // namespace

void AddRangeRun(std::vector<SpiFlashRange>& runs, std::uint64_t offset, std::uint64_t length) {
    if (!runs.empty() && runs.back().End() == offset) {
        runs.back().length += length;
    } else {
        runs.push_back({offset, length});
    }
}

std::uint64_t InRanges(const std::vector<SpiFlashRange>& ranges, std::uint64_t begin,
                       std::uint64_t end) {
    std::uint64_t n = 0;
    for (auto r = After(ranges, begin); r != ranges.end() && r->offset < end; ++r) {
        n += std::min(end, r->End()) - std::max(begin, r->offset);
    }
    return n;
}

void NoteImage(Span& span, const Contents& contents, std::uint64_t page) {
    for (auto r = After(contents.ranges, span.begin);
         r != contents.ranges.end() && r->offset < span.end; ++r) {
        const std::uint64_t first = std::max(span.begin, r->offset);
        const std::uint64_t last = std::min(span.end, r->End());
        for (std::uint64_t address = first; address < last; ++address) {
            if (contents.Wanted(address) != 0xFF) {
                span.hasData[(address - span.begin) / page] = true;
            }
        }
    }
}

std::vector<Span> SpansOf(const std::vector<SpiFlashRange>& ranges, std::uint64_t block,
                          std::uint64_t page) {
    std::vector<Span> spans;
    for (const SpiFlashRange& r : ranges) {
        const std::uint64_t begin = r.offset / block * block;
        const std::uint64_t end = (r.End() + block - 1) / block * block;
        if (!spans.empty() && begin < spans.back().end) {
            spans.back().end = std::max(spans.back().end, end);
        } else {
            spans.push_back({begin, end, {}, {}, {}});
        }
    }
    for (Span& s : spans) {
        s.needsErase.assign((s.end - s.begin) / block, false);
        s.differs.assign((s.end - s.begin) / page, false);
        s.hasData.assign((s.end - s.begin) / page, false);
    }
    return spans;
}

void Compare(Span& span, const Contents& contents, std::uint64_t at, const std::uint8_t* current,
             std::size_t n, std::uint64_t block, std::uint64_t page) {
    const std::uint64_t first = span.begin + at;
    auto range = After(contents.ranges, first);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t address = first + i;
        while (range != contents.ranges.end() && range->End() <= address) {
            ++range;
        }
        const std::uint64_t rel = address - span.begin;
        const bool inRange = range != contents.ranges.end() && address >= range->offset;
        const std::uint8_t have = current[i];
        const std::uint8_t want = inRange ? contents.Wanted(address) : have;
        if (want != 0xFF) {
            span.hasData[rel / page] = true;
        }
        if (want != have) {
            span.differs[rel / page] = true;
            if ((have & want) != want) {
                span.needsErase[rel / block] = true;
            }
        }
    }
}

std::vector<Step> StepsOf(const Span& span, const SpiFlashInfo& info) {
    const std::uint64_t block = info.eraseTypes.front().size;
    const std::uint64_t blocks = span.needsErase.size();
    std::vector<Step> steps;
    for (std::uint64_t i = 0; i < blocks;) {
        Step step{i, 1, nullptr};
        if (span.needsErase[i]) {
            const std::uint64_t address = span.begin + i * block;
            step.erase = &info.eraseTypes.front();
            for (const SpiFlashEraseType& type : info.eraseTypes) {
                const std::uint64_t count = type.size / block;
                if (address % type.size == 0 && i + count <= blocks &&
                    std::all_of(span.needsErase.begin() + static_cast<std::ptrdiff_t>(i),
                                span.needsErase.begin() + static_cast<std::ptrdiff_t>(i + count),
                                [](bool b) { return b; })) {
                    step.erase = &type;  // types ascend: the last that fits is the largest
                    step.blocks = count;
                }
            }
        }
        steps.push_back(step);
        i += step.blocks;
    }
    return steps;
}

SpiFlashPlan EmptyPlan(const SpiFlashInfo& info) {
    SpiFlashPlan plan;
    plan.flashSize = info.size;
    plan.blockSize = info.eraseTypes.front().size;
    plan.pageSize = info.pageSize;
    plan.addressBytes = info.addressBytes;
    plan.programBusyUs = info.programTypicalUs != 0 ? info.programTypicalUs : kTypicalProgramUs;
    return plan;
}

void AddToPlan(const Span& span, const std::vector<Step>& steps, const Contents& contents,
               const SpiFlashInfo& info, SpiFlashPlan& plan) {
    const std::uint64_t block = info.eraseTypes.front().size;
    const std::uint64_t page = info.pageSize;
    const std::uint64_t pagesPerBlock = block / page;
    for (const Step& step : steps) {
        const std::uint64_t address = span.begin + step.first * block;
        if (step.erase != nullptr) {
            const std::uint32_t busy = step.erase->typicalUs != 0
                                           ? step.erase->typicalUs
                                           : TypicalEraseUs(step.erase->size);
            plan.erase.push_back({{address, step.erase->size}, busy});
            plan.bytesErased += step.erase->size;
            plan.bytesVerified += step.erase->size;
            // The bytes of the block outside the ranges, kept and read back once it is
            // programmed again: one read for each run of them.
            const std::uint64_t end = address + step.erase->size;
            std::uint64_t at = address;
            for (auto r = After(contents.ranges, address);
                 r != contents.ranges.end() && r->offset < end; ++r) {
                if (r->offset > at) {
                    plan.bytesKeptBack += r->offset - at;
                    ++plan.keptReads;
                }
                at = std::max(at, r->End());
            }
            if (at < end) {
                plan.bytesKeptBack += end - at;
                ++plan.keptReads;
            }
        }
        for (std::uint64_t p = step.first * pagesPerBlock;
             p < (step.first + step.blocks) * pagesPerBlock; ++p) {
            const std::uint64_t at = span.begin + p * page;
            if (Programs(span, p, pagesPerBlock)) {
                AddRangeRun(plan.program, at, page);
                plan.bytesProgrammed += page;
                plan.bytesVerified += step.erase != nullptr ? 0 : page;
            } else {
                plan.bytesUnchanged += InRanges(contents.ranges, at, at + page);
            }
        }
    }
}

}  // namespace detail::flash

int SpiFlashPlanOf(const SpiFlashInfo& info, const SpiFlashWriteResult& result,
                   SpiFlashPlan* plan) {
    if (plan == nullptr) {
        return ERR_PARAM_1;
    }
    if (info.eraseTypes.empty() || info.eraseTypes.front().size == 0) {
        return ERR_PARAM_2;
    }
    *plan = detail::flash::EmptyPlan(info);
    // An erase command per smallest block: the map's unit, whatever erase type did it.
    for (const SpiFlashRange& run : result.erased) {
        for (std::uint64_t at = run.offset; at < run.End(); at += plan->blockSize) {
            plan->erase.push_back({{at, plan->blockSize}, 0});
        }
        plan->bytesErased += run.length;
    }
    plan->program = result.programmed;
    plan->bytesProgrammed = result.bytesProgrammed;
    plan->bytesUnchanged = result.bytesSkipped;
    return SUCCESS;
}

int SpiFlashChangeMap(const SpiFlashPlan& plan, std::uint64_t cellSize,
                      std::vector<SpiFlashChange>* cells) {
    const std::uint64_t flashSize = plan.flashSize;
    if (cells == nullptr) {
        return ERR_PARAM_1;
    }
    if (cellSize == 0) {
        return ERR_PARAM_2;
    }
    cells->assign(static_cast<std::size_t>((flashSize + cellSize - 1) / cellSize),
                  SpiFlashChange::Unchanged);
    const auto mark = [&](const SpiFlashRange& r, SpiFlashChange change) {
        for (std::uint64_t c = r.offset / cellSize; c < cells->size() && c * cellSize < r.End();
             ++c) {
            SpiFlashChange& cell = (*cells)[static_cast<std::size_t>(c)];
            if (cell != SpiFlashChange::Erased) {
                cell = change;
            }
        }
    };
    for (const SpiFlashRange& run : plan.program) {
        mark(run, SpiFlashChange::Programmed);
    }
    for (const SpiFlashPlannedErase& erase : plan.erase) {
        mark(erase.block, SpiFlashChange::Erased);
    }
    return SUCCESS;
}

int SpiFlashChangeRanges(const SpiFlashPlan& plan, std::vector<SpiFlashChangeRange>* ranges) {
    const std::uint64_t flashSize = plan.flashSize;
    if (ranges == nullptr) {
        return ERR_PARAM_1;
    }
    std::vector<SpiFlashChange> cells;
    const int result = SpiFlashChangeMap(plan, plan.blockSize, &cells);
    if (result != SUCCESS) {
        return result;
    }
    ranges->clear();
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::uint64_t at = c * std::uint64_t{plan.blockSize};
        const std::uint64_t n = std::min<std::uint64_t>(plan.blockSize, flashSize - at);
        if (!ranges->empty() && ranges->back().change == cells[c]) {
            ranges->back().range.length += n;
        } else {
            ranges->push_back({{at, n}, cells[c]});
        }
    }
    return SUCCESS;
}

int SpiFlashEstimateTime(const SpiFlashPlan& plan, const SpiFlashLinkCost& link, bool verify,
                         SpiFlashEstimate* estimate) {
    using namespace detail::flash;
    if (estimate == nullptr) {
        return ERR_PARAM_1;
    }
    const double a = link.transactionUs;
    const double header = 1.0 + plan.addressBytes;
    const double most = static_cast<double>(kMaxTransaction) - header;
    // Reads in pieces (each a new transaction), each in transactions of up to `most` bytes.
    const auto reads = [&](double bytes, double pieces) {
        return (std::ceil(bytes / most) + pieces) * a + link.byteUs * bytes;
    };
    // The status polls after a command until the flash has been busy for `busyUs`: the first at
    // once, then one after each pause of the layer's.
    const auto polls = [&](double busyUs, unsigned pollMs) {
        const double again = pollMs * 1000.0 + link.repeatUs;
        return a + std::max(0.0, std::ceil((busyUs - a) / again)) * again;
    };
    SpiFlashEstimate& e = *estimate;
    e = {};
    e.sessionUs = link.sessionUs;
    // The compare's reads and those of the kept bytes, each a transaction of its own.
    e.readUs = static_cast<double>(plan.compareReads + plan.keptReads) * a +
               link.byteUs * static_cast<double>(plan.bytesCompared + plan.bytesKeptBack);
    for (const SpiFlashPlannedErase& erase : plan.erase) {
        // Write enable, the command, the polls.
        e.eraseUs += 2 * a + polls(erase.busyUs, EraseWait(erase.block.length).pollMs);
    }
    const double pages =
        plan.pageSize != 0 ? static_cast<double>(plan.bytesProgrammed) / plan.pageSize : 0.0;
    e.programUs = pages * (a + link.pageUs + polls(plan.programBusyUs, ProgramWait().pollMs));
    if (verify && (plan.bytesErased != 0 || plan.bytesProgrammed != 0)) {
        e.verifyUs = reads(static_cast<double>(plan.bytesVerified),
                           static_cast<double>(plan.erase.size() + plan.program.size()));
    }
    return SUCCESS;
}

}  // namespace Tarvik
