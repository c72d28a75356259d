// Status registers decoded into named bits and a protected range, and ranges encoded into bits,
// for the common block-protection layout (<tarvik/flash/SpiFlashProtection.h>).
#include "Session.h"

#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlashProtection.h>

#include <algorithm>
#include <iterator>

namespace Tarvik {

namespace {

using detail::flash::kStatusBp;
using detail::flash::kStatusSrp0;

// The common layout's bits (SRP0: kStatusSrp0).
constexpr std::uint8_t kSr1Bp = 0x1C;  // BP0 to BP2
constexpr unsigned kSr1BpShift = 2;
constexpr std::uint8_t kSr1Tb = 0x20;
constexpr std::uint8_t kSr1Sec = 0x40;
constexpr std::uint8_t kSr2Srp1 = 0x01;
constexpr std::uint8_t kSr2Qe = 0x02;
constexpr std::uint8_t kSr2Cmp = 0x40;
constexpr std::uint8_t kSr3Wps = 0x04;
constexpr unsigned kBpAll = 7;

// Smallest share without SEC. CommonRange takes the larger of this and a 64th of the flash, so
// parts below 4 MiB still step in 64 KiB units.
constexpr std::uint64_t kBlockUnit = std::uint64_t{64} * 1024;
constexpr std::uint64_t kSectorUnit = std::uint64_t{4} * 1024;
// Cap on the share with SEC set: BP 1 to 4 give 4, 8, 16 and 32 KiB, and BP 5 and 6 stay at 32
// KiB.
constexpr std::uint64_t kSectorMost = std::uint64_t{32} * 1024;

// The bits that the common layout names, in register order.
constexpr SpiFlashStatusBit kCommonBits[] = {
    {"WIP", 1, 0}, {"WEL", 1, 1}, {"BP0", 1, 2},  {"BP1", 1, 3},  {"BP2", 1, 4},
    {"TB", 1, 5},  {"SEC", 1, 6}, {"SRP0", 1, 7}, {"SRP1", 2, 0}, {"QE", 2, 1},
    {"LB1", 2, 3}, {"LB2", 2, 4}, {"LB3", 2, 5},  {"CMP", 2, 6},  {"WPS", 3, 2},
};
// What an unknown layout still has in common with all: the busy and write-enable bits.
constexpr SpiFlashStatusBit kUnknownBits[] = {{"WIP", 1, 0}, {"WEL", 1, 1}};

// The families whose status registers follow the common layout.
struct Family {
    std::uint8_t manufacturer;
    std::uint8_t memoryType;
    unsigned registers;
};
constexpr Family kCommonFamilies[] = {
    {0xEF, 0x40, 3}, {0xEF, 0x60, 3}, {0xEF, 0x70, 3}, {0xC8, 0x40, 2}, {0xC8, 0x60, 2},
};
constexpr std::uint8_t kMaxCommonCapacity = 0x18;  // 16 MiB: larger parts have a fourth BP bit

// The range that BP, TB, SEC and CMP protect on a flash of `size` bytes.
SpiFlashRange CommonRange(std::uint8_t sr1, bool cmp, std::uint64_t size) {
    const unsigned bp = (sr1 & kSr1Bp) >> kSr1BpShift;
    std::uint64_t share = 0;
    // Tested before SEC, because BP 7 means the whole flash whatever SEC says.
    if (bp == kBpAll) {
        share = size;
    } else if (bp > 0 && (sr1 & kSr1Sec) != 0) {
        share = std::min(kSectorUnit << (bp - 1), kSectorMost);
    } else if (bp > 0) {
        share = std::max(kBlockUnit, size / 64) << (bp - 1);
    }
    // Small parts can overshoot: at 1 MiB, BP 6 gives 64 KiB << 5 = 2 MiB. Without the clamp, size
    // - share below would wrap around.
    share = std::min(share, size);
    const bool bottom = (sr1 & kSr1Tb) != 0;
    // The complement turns the extremes over: BP 0 with CMP protects the whole flash, BP 7 with
    // CMP nothing.
    if (cmp) {
        return bottom ? SpiFlashRange{share, size - share} : SpiFlashRange{0, size - share};
    }
    return bottom ? SpiFlashRange{0, share} : SpiFlashRange{size - share, share};
}

bool Contains(const SpiFlashRange& outer, const SpiFlashRange& inner) {
    return inner.offset >= outer.offset && inner.End() <= outer.End();
}

}  // namespace

// True as soon as one byte of the span is protected, not only when all of it is. Where the range
// can't be relied on, active protection counts as covering everything.
bool SpiFlashProtection::Covers(std::uint64_t offset, std::uint64_t length) const {
    if (length == 0 || !active) {
        return false;
    }
    if (!rangeKnown || blockLocks) {
        return true;
    }
    return range.length > 0 && offset < range.End() && offset + length > range.offset;
}

// Matches manufacturer and memory type, then limits the capacity code. A larger part of a listed
// family falls through to Unknown with one register. `registers` may be null.
SpiFlashProtectLayout SpiFlashLayoutOf(const std::array<std::uint8_t, 3>& jedecId,
                                       unsigned* registers) {
    for (const Family& f : kCommonFamilies) {
        if (f.manufacturer == jedecId[0] && f.memoryType == jedecId[1] &&
            jedecId[2] <= kMaxCommonCapacity) {
            if (registers != nullptr) {
                *registers = f.registers;
            }
            return SpiFlashProtectLayout::Common;
        }
    }
    if (registers != nullptr) {
        *registers = 1;
    }
    return SpiFlashProtectLayout::Unknown;
}

// Parameters are checked before anything is written, so on an error *protection keeps its old
// contents.
int SpiFlashDecodeProtection(const SpiFlashStatusRegisters& registers, SpiFlashProtectLayout layout,
                             std::uint64_t size, SpiFlashProtection* protection) {
    if (protection == nullptr) {
        return ERR_PARAM_1;
    }
    if (registers.count < 1 || registers.count > 3 || size == 0) {
        return ERR_PARAM_2;
    }
    SpiFlashProtection& p = *protection;
    p = {};
    p.layout = layout;
    p.registers = registers;
    const auto has = [&](unsigned reg) { return reg <= registers.count; };
    // A register that was not read counts as 0, so its CMP, QE, SRP1 and WPS decode as clear.
    const auto value = [&](unsigned reg) { return has(reg) ? registers.value[reg - 1] : 0; };
    const bool common = layout == SpiFlashProtectLayout::Common;
    const auto name = [&](const auto& table) {
        // Copies each entry, since the tables are constant and `set` has to be filled in per call.
        for (SpiFlashStatusBit bit : table) {
            if (has(bit.reg)) {
                bit.set = ((value(bit.reg) >> bit.bit) & 1) != 0;
                p.bits.push_back(bit);
            }
        }
    };
    if (!common) {
        name(kUnknownBits);
        p.active = (value(1) & kStatusBp) != 0;  // where most other layouts keep them
        return SUCCESS;
    }
    name(kCommonBits);
    p.quadEnable = (value(2) & kSr2Qe) != 0;
    p.blockLocks = (value(3) & kSr3Wps) != 0;
    // Computed even with WPS set, when the BP bits don't decide what is locked; rangeKnown tells
    // whether the range may be used.
    p.range = CommonRange(value(1), (value(2) & kSr2Cmp) != 0, size);
    p.rangeKnown = !p.blockLocks;
    p.active = p.blockLocks || p.range.length > 0;
    const bool srp0 = (value(1) & kStatusSrp0) != 0;
    const bool srp1 = (value(2) & kSr2Srp1) != 0;
    p.lock = srp1   ? (srp0 ? SpiFlashRegisterLock::Permanent : SpiFlashRegisterLock::UntilPowerUp)
             : srp0 ? SpiFlashRegisterLock::WriteProtect
                    : SpiFlashRegisterLock::None;
    return SUCCESS;
}

// Tries each setting through CommonRange, so encoding and decoding can't disagree. SUCCESS alone
// does not mean a match: without an exact setting, the registers stay as they were, and `inside`
// and `around` hold the nearest ranges.
int SpiFlashEncodeProtection(const SpiFlashStatusRegisters& current, std::uint64_t size,
                             const SpiFlashRange& wanted, SpiFlashProtectionEncoding* encoding) {
    if (encoding == nullptr) {
        return ERR_PARAM_1;
    }
    if (current.count < 1 || current.count > 3 || size == 0) {
        return ERR_PARAM_2;
    }
    // The offset is tested first so that size - wanted.offset can't wrap, and no sum of offset and
    // length is needed that could overflow.
    if (wanted.offset > size || wanted.length > size - wanted.offset) {
        return ERR_FLASH_RANGE;
    }
    SpiFlashProtectionEncoding& e = *encoding;
    e = {};
    e.registers = current;
    const bool hasSr2 = current.count >= 2;
    // Every setting of BP, TB, SEC and CMP, simplest first (CMP, SEC and TB clear before set),
    // so that the first exact one found is the plainest; nothing protected is BP 0 alone.
    bool found = false;
    std::uint8_t bestSr1 = 0;
    bool bestCmp = false;
    // CMP lives in register 2, so without that register only the 32 settings with CMP clear are
    // tried.
    for (unsigned cmp = 0; cmp < (hasSr2 ? 2u : 1u) && !found; ++cmp) {
        for (unsigned flags = 0; flags < 4 && !found; ++flags) {
            for (unsigned bp = 0; bp <= kBpAll && !found; ++bp) {
                const std::uint8_t sr1 =
                    static_cast<std::uint8_t>(bp << kSr1BpShift | ((flags & 1) != 0 ? kSr1Tb : 0) |
                                              ((flags & 2) != 0 ? kSr1Sec : 0));
                const SpiFlashRange range = CommonRange(sr1, cmp != 0, size);
                // Empty ranges are compared by length alone, since their offset varies: BP 0
                // without TB gives offset `size`, with TB offset 0. For 256 KiB at offset 0 of 16
                // MiB, the match is TB with BP 1, sr1 0x24.
                const bool same = range.length == 0 ? wanted.length == 0 : range == wanted;
                if (same) {
                    found = true;
                    bestSr1 = sr1;
                    bestCmp = cmp != 0;
                    break;
                }
                // Largest protected range that stays within the wanted one. It remains empty if
                // none fits, as for 4 KiB at offset 4 KiB of a 16 MiB part.
                if (range.length > 0 && Contains(wanted, range) && range.length > e.inside.length) {
                    e.inside = range;
                }
                // Smallest range that covers the wanted one. Length 0 can stand for "none yet"
                // because an empty wanted range already matches at the first setting.
                if (Contains(range, wanted) &&
                    (e.around.length == 0 || range.length < e.around.length)) {
                    e.around = range;
                }
            }
        }
    }
    if (!found) {
        return SUCCESS;
    }
    e.exact = true;
    // Settings tried before the exact one may have left near misses here.
    e.inside = {};
    e.around = {};
    std::array<std::uint8_t, 3>& v = e.registers.value;
    // Replaces only BP, TB and SEC; the register's other bits, SRP0 among them, keep their current
    // values.
    v[0] = static_cast<std::uint8_t>((v[0] & ~(kSr1Bp | kSr1Tb | kSr1Sec)) | bestSr1);
    if (hasSr2) {
        v[1] = static_cast<std::uint8_t>((v[1] & ~kSr2Cmp) | (bestCmp ? kSr2Cmp : 0));
    }
    // With WPS set the BP bits would not apply, and decoding the result would report the range as
    // unknown.
    if (current.count >= 3) {
        v[2] = static_cast<std::uint8_t>(v[2] & ~kSr3Wps);
    }
    return SUCCESS;
}

// Sorts a copy, so the input may be in any order and `joined` may be the same vector as `ranges`.
// It is not touched if a range is rejected.
int SpiFlashJoinRanges(const std::vector<SpiFlashRange>& ranges,
                       std::vector<SpiFlashRange>* joined) {
    if (joined == nullptr) {
        return ERR_PARAM_1;
    }
    std::vector<SpiFlashRange> sorted;
    for (const SpiFlashRange& r : ranges) {
        // Rejects a range whose end would not fit in 64 bits, as the merge below relies on End().
        if (r.length > ~std::uint64_t{0} - r.offset) {
            return ERR_FLASH_RANGE;
        }
        if (r.length > 0) {
            sorted.push_back(r);
        }
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const SpiFlashRange& a, const SpiFlashRange& b) { return a.offset < b.offset; });
    joined->clear();
    for (const SpiFlashRange& r : sorted) {
        // `<=` also joins ranges that merely touch: {0, 4096} and {4096, 4096} become {0, 8192}.
        if (!joined->empty() && r.offset <= joined->back().End()) {
            SpiFlashRange& last = joined->back();
            // The larger end wins, so a range lying inside the last one doesn't shorten it.
            last.length = std::max(last.End(), r.End()) - last.offset;
        } else {
            joined->push_back(r);
        }
    }
    return SUCCESS;
}

}  // namespace Tarvik
