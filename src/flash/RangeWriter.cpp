#include "RangeWriter.h"

#include "Planner.h"

#include <tarvik/Protocol.h>

#include <algorithm>

namespace Tarvik::detail::flash {

// Reads the `n` bytes at `rel` (from begin_) and notes, for each smallest erase block they lie
// in, whether programming alone can reach the image there (no bit has to go from 0 to 1), and
// per page whether it differs; the bytes outside the range are kept.
int RangeWriter::Look(std::uint64_t rel, std::uint64_t n) {
    lookBuffer_.resize(static_cast<std::size_t>(n));
    const int result =
        s_.Read(begin_ + rel, lookBuffer_.data(), n, SpiFlashPhase::Read, rel, stop_ - begin_);
    if (result != SUCCESS) {
        return result;
    }
    const std::uint64_t tailStart = stop_ - sector_;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t address = begin_ + rel + k;
        const std::uint8_t current = lookBuffer_[static_cast<std::size_t>(k)];
        if (rel + k < sector_) {
            head_[rel + k] = current;
        }
        if (address >= tailStart) {
            tail_[address - tailStart] = current;
        }
        if (address < offset_ || address >= end_) {
            continue;  // kept as it is
        }
        const std::uint8_t want = image_ != nullptr ? image_[address - offset_] : 0xFF;
        if (want != current) {
            differs_[(rel + k) / page_] = true;
            if ((current & want) != want) {
                needsErase_[(rel + k) / sector_] = true;
            }
        }
    }
    return SUCCESS;
}

// Compares block by block, as CompareBlocks reads them (the plan's rules): a block that holds
// bytes outside the range whole, any other only until a byte needs an erase.
int RangeWriter::Compare() {
    needsErase_.assign(sectors_, false);
    erased_.assign(sectors_, false);
    differs_.assign(sectors_ * pagesPerSector_, false);
    programmed_.assign(sectors_ * pagesPerSector_, false);
    const auto whole = [&](std::uint64_t i) {
        const std::uint64_t start = begin_ + i * sector_;
        return start < offset_ || start + sector_ > end_;
    };
    const auto needsErase = [&](std::uint64_t i) { return needsErase_[i]; };
    return CompareBlocks(sectors_, sector_, FirstLook(info_, sector_), whole, needsErase,
                         [&](std::uint64_t rel, std::uint64_t n) { return Look(rel, n); });
}

// The erase type for the blocks from `i` on: the largest that is aligned there and covers only
// blocks that need an erase.
const SpiFlashEraseType& RangeWriter::EraseTypeAt(std::uint64_t i) const {
    const std::uint64_t address = begin_ + i * sector_;
    const SpiFlashEraseType* chosen = &info_.eraseTypes.front();
    for (const SpiFlashEraseType& type : info_.eraseTypes) {
        const std::uint64_t count = type.size / sector_;
        if (address % type.size == 0 && i + count <= sectors_ &&
            std::all_of(needsErase_.begin() + static_cast<std::ptrdiff_t>(i),
                        needsErase_.begin() + static_cast<std::ptrdiff_t>(i + count),
                        [](bool b) { return b; })) {
            chosen = &type;  // types ascend, so the last that fits is the largest
        }
    }
    return *chosen;
}

std::vector<KeptPiece> RangeWriter::KeptOf(std::uint64_t address, std::uint64_t size) const {
    std::vector<KeptPiece> pieces;
    const auto keep = [&](std::uint64_t first, std::uint64_t last) {
        if (first < last) {
            KeptPiece piece{first, {}};
            for (std::uint64_t a = first; a < last; ++a) {
                piece.bytes.push_back(Desired(a));
            }
            pieces.push_back(std::move(piece));
        }
    };
    keep(address, std::min(offset_, address + size));
    keep(std::max(end_, address), address + size);
    return pieces;
}

// Block after block: erased where needed, then its pages programmed at once. The bytes of an
// erased block outside the range are in the journal from before the erase until a read-back
// shows them in the block again; whatever stops the work in between, they are programmed back
// before the writer returns where the link allows, and otherwise stay in the journal for the
// next run. Programmed are the pages of an erased block that are not all 0xFF and the pages of
// other blocks that differ.
int RangeWriter::Change(SpiFlashWriteResult& result) {
    const std::uint64_t pages = sectors_ * pagesPerSector_;
    std::vector<bool> wanted(pages, false);
    for (std::uint64_t p = 0; p < pages; ++p) {
        if (needsErase_[p / pagesPerSector_]) {
            FillPage(p);
            wanted[p] = std::any_of(pageBuffer_.begin(), pageBuffer_.end(),
                                    [](std::uint8_t b) { return b != 0xFF; });
        } else {
            wanted[p] = differs_[p];
        }
    }
    const auto count = [](const std::vector<bool>& bits) {
        return static_cast<std::uint64_t>(std::count(bits.begin(), bits.end(), true));
    };
    const std::uint64_t eraseTotal = count(needsErase_) * sector_;
    const std::uint64_t programTotal = count(wanted) * page_;
    for (std::uint64_t i = 0; i < sectors_;) {
        std::uint64_t blocks = 1;
        if (needsErase_[i]) {
            const SpiFlashEraseType& type = EraseTypeAt(i);
            const std::uint64_t address = begin_ + i * sector_;
            std::vector<KeptPiece> kept = KeptOf(address, type.size);
            int step = kept.empty() ? SUCCESS : journal_.Keep(address, type.size, std::move(kept));
            if (step == SUCCESS) {
                step = s_.EraseBlock(address, type);
            }
            if (step != SUCCESS) {
                return step;
            }
            blocks = type.size / sector_;
            std::fill_n(erased_.begin() + static_cast<std::ptrdiff_t>(i), blocks, true);
            result.bytesErased += type.size;
            step = s_.Report(SpiFlashPhase::Erase, result.bytesErased, eraseTotal);
            if (step != SUCCESS) {
                return step;
            }
        }
        for (std::uint64_t p = i * pagesPerSector_; p < (i + blocks) * pagesPerSector_; ++p) {
            if (!wanted[p]) {
                continue;
            }
            FillPage(p);
            int step = s_.ProgramPage(begin_ + p * page_, pageBuffer_.data(), page_);
            if (step != SUCCESS) {
                return step;
            }
            programmed_[p] = true;
            result.bytesProgrammed += page_;
            const std::uint64_t first = std::max(offset_, begin_ + p * page_);
            const std::uint64_t last = std::min(end_, begin_ + (p + 1) * page_);
            if (last > first) {
                result.bytesSkipped -= last - first;
            }
            step = s_.Report(SpiFlashPhase::Program, result.bytesProgrammed, programTotal);
            if (step != SUCCESS) {
                return step;
            }
        }
        if (journal_.Holding()) {
            const int step = journal_.Release(result.difference);
            if (step != SUCCESS) {
                return step;
            }
        }
        i += blocks;
    }
    return SUCCESS;
}

// Reads back every page that an erase or a program touched.
int RangeWriter::VerifyTouched(SpiFlashDifference& difference) {
    const std::uint64_t pages = sectors_ * pagesPerSector_;
    const auto touched = [&](std::uint64_t p) {
        return erased_[p / pagesPerSector_] || programmed_[p];
    };
    std::uint64_t total = 0;
    for (std::uint64_t p = 0; p < pages; ++p) {
        total += touched(p) ? page_ : 0;
    }
    std::vector<std::uint8_t> back;
    std::uint64_t done = 0;
    for (std::uint64_t p = 0; p < pages;) {
        if (!touched(p)) {
            ++p;
            continue;
        }
        std::uint64_t q = p;
        while (q < pages && touched(q) && (q - p) * page_ < (1u << 20)) {
            ++q;
        }
        const std::uint64_t address = begin_ + p * page_;
        back.resize(static_cast<std::size_t>((q - p) * page_));
        const int result =
            s_.Read(address, back.data(), back.size(), SpiFlashPhase::Verify, done, total);
        if (result != SUCCESS) {
            return result;
        }
        for (std::size_t i = 0; i < back.size(); ++i) {
            if (back[i] != Desired(address + i)) {
                difference = {address + i, Desired(address + i), back[i]};
                return ERR_FLASH_VERIFY;
            }
        }
        done += back.size();
        p = q;
    }
    return SUCCESS;
}

int RangeWriter::Run(SpiFlashWriteResult& result) {
    result = {};
    result.bytesSkipped = end_ - offset_;
    if (end_ == offset_) {
        result.verified = true;
        return SUCCESS;
    }
    int step = Compare();
    if (step == SUCCESS) {
        step = Change(result);
    }
    if (step != SUCCESS && journal_.Holding()) {
        step = journal_.Abandon(step);
    }
    const bool changed = result.bytesErased != 0 || result.bytesProgrammed != 0;
    if (step == SUCCESS && changed && verify_) {
        step = VerifyTouched(result.difference);
    }
    result.verified = step == SUCCESS && (verify_ || !changed);
    NoteDone(result);
    return step;
}

// The blocks erased and the pages programmed, as runs by address.
void RangeWriter::NoteDone(SpiFlashWriteResult& result) const {
    const auto runs = [&](const std::vector<bool>& done, std::uint64_t unit,
                          std::vector<SpiFlashRange>& out) {
        for (std::size_t i = 0; i < done.size(); ++i) {
            if (!done[i]) {
                continue;
            }
            const std::uint64_t address = begin_ + i * unit;
            if (!out.empty() && out.back().End() == address) {
                out.back().length += unit;
            } else {
                out.push_back({address, unit});
            }
        }
    };
    runs(erased_, sector_, result.erased);
    runs(programmed_, page_, result.programmed);
}

}  // namespace Tarvik::detail::flash
