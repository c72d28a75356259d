// Write and range erase: compare first, erase only what must be, program only what differs,
// verify what was touched.
#pragma once

#include "Journal.h"
#include "Session.h"

#include <cstdint>
#include <vector>

namespace Tarvik::detail::flash {

// Write and range erase: the range [offset, offset + length) is to hold `image` (0xFF
// everywhere when null); every other byte keeps its value, in the journal while its block is
// erased.
class RangeWriter {
public:
    RangeWriter(Session& s, Journal& journal, std::uint64_t offset, std::uint64_t length,
                const std::uint8_t* image, bool verify)
        : s_(s),
          journal_(journal),
          info_(s.Info()),
          offset_(offset),
          end_(offset + length),
          image_(image),
          verify_(verify),
          sector_(info_.eraseTypes.front().size),
          page_(info_.pageSize),
          begin_(offset / sector_ * sector_),
          stop_((end_ + sector_ - 1) / sector_ * sector_),
          sectors_((stop_ - begin_) / sector_),
          pagesPerSector_(sector_ / page_),
          head_(sector_),
          tail_(sector_),
          pageBuffer_(page_) {}

    int Run(SpiFlashWriteResult& result);

private:
    std::uint8_t Desired(std::uint64_t address) const {
        if (address >= offset_ && address < end_) {
            return image_ != nullptr ? image_[address - offset_] : 0xFF;
        }
        return address < begin_ + sector_ ? head_[address - begin_]
                                          : tail_[address - (stop_ - sector_)];
    }
    void FillPage(std::uint64_t page) {
        const std::uint64_t address = begin_ + page * page_;
        for (std::size_t i = 0; i < page_; ++i) {
            pageBuffer_[i] = Desired(address + i);
        }
    }
    int Look(std::uint64_t rel, std::uint64_t n);
    int Compare();
    const SpiFlashEraseType& EraseTypeAt(std::uint64_t i) const;
    // The bytes of the erase block [address, address + size) outside the range.
    std::vector<KeptPiece> KeptOf(std::uint64_t address, std::uint64_t size) const;
    int Change(SpiFlashWriteResult& result);
    int VerifyTouched(SpiFlashDifference& difference);
    void NoteDone(SpiFlashWriteResult& result) const;

    Session& s_;
    Journal& journal_;
    const SpiFlashInfo& info_;
    std::uint64_t offset_, end_;
    const std::uint8_t* image_;
    bool verify_;
    std::uint64_t sector_, page_;
    std::uint64_t begin_, stop_, sectors_, pagesPerSector_;
    std::vector<std::uint8_t> head_, tail_, pageBuffer_, lookBuffer_;
    std::vector<bool> needsErase_, erased_, differs_, programmed_;
};

}  // namespace Tarvik::detail::flash
