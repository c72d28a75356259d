// The flash descriptor at the start of a PC firmware image: its signature, the map that points
// at its region section, and the region table there.
#include "Regions.h"

#include <tarvik/Protocol.h>

#include <cstdint>

namespace Tarvik {

namespace {

using detail::flash::Refuse;

// The descriptor: the signature at byte 16, then FLMAP0, whose bits 23:16 are FRBA, the region
// section's address in units of 16 bytes. The descriptor region takes the first 4 KiB.
constexpr std::size_t kSignatureAt = 16;
constexpr std::uint32_t kSignature = 0x0FF0A55A;
constexpr std::size_t kFlmap0At = 20;
constexpr unsigned kFrbaShift = 16;
constexpr std::uint32_t kFrbaField = 0xFF;
constexpr std::size_t kFrbaUnit = 16;
constexpr std::size_t kDescriptorBytes = 4096;
// Each FLREG: bits 14:0 the region's base, bits 30:16 its limit, both in 4 KiB units (the limit
// the last unit); a base above the limit marks a region not in use.
constexpr std::size_t kMaxRegions = 16;
constexpr std::uint32_t kUnitField = 0x7FFF;
constexpr unsigned kLimitShift = 16;
constexpr unsigned kUnitShift = 12;
// Table entries past those a chipset has read as all 0 or all 1 bits.
constexpr std::uint32_t kUnusedZero = 0x00000000;
constexpr std::uint32_t kUnusedOnes = 0xFFFFFFFF;

constexpr const char* kNames[kMaxRegions] = {
    "fd", "bios", "me", "gbe",   "pd",    "reg5",  "bios2", "reg7",
    "ec", "reg9", "ie", "10gbe", "reg12", "reg13", "reg14", "reg15",
};

std::uint32_t Le32(const std::uint8_t* bytes) {
    return bytes[0] | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

}  // namespace

int SpiFlashFindDescriptor(const std::uint8_t* image, std::size_t length,
                           std::vector<SpiFlashRegion>* regions, std::string* why) {
    if ((image == nullptr && length > 0) || regions == nullptr) {
        return ERR_PARAM_1;
    }
    if (length < kFlmap0At + 4 || Le32(image + kSignatureAt) != kSignature) {
        return Refuse(why,
                      "the image has no flash descriptor (no signature 0x0FF0A55A at byte 16)");
    }
    const std::size_t frba = ((Le32(image + kFlmap0At) >> kFrbaShift) & kFrbaField) * kFrbaUnit;
    const std::size_t within = std::min(length, kDescriptorBytes);
    if (frba < kFlmap0At + 4 || frba + 4 > within) {
        return Refuse(why, "the flash descriptor's region section (at " +
                               detail::flash::HexAddress(frba) +
                               ") does not lie in the descriptor");
    }
    std::vector<SpiFlashRegion> found;
    for (std::size_t i = 0; i < kMaxRegions && frba + 4 * (i + 1) <= within; ++i) {
        const std::uint32_t flreg = Le32(image + frba + 4 * i);
        if (i > 0 && (flreg == kUnusedZero || flreg == kUnusedOnes)) {
            continue;
        }
        const std::uint64_t base = std::uint64_t{flreg & kUnitField} << kUnitShift;
        const std::uint64_t limit = (std::uint64_t{(flreg >> kLimitShift) & kUnitField} + 1)
                                    << kUnitShift;
        if (base >= limit) {
            continue;  // not in use
        }
        found.push_back({kNames[i], {base, limit - base}});
    }
    if (found.empty()) {
        return Refuse(why, "the flash descriptor names no region in use");
    }
    const int checked =
        detail::flash::CheckRegions(found, false, length, "flash descriptor of the image", why);
    if (checked != SUCCESS) {
        return checked;
    }
    *regions = std::move(found);
    return SUCCESS;
}

}  // namespace Tarvik
