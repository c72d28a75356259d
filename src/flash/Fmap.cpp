// FMAP: a map of named areas anywhere in an image, found by its signature.
#include "Regions.h"

#include <tarvik/Protocol.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Tarvik {

namespace {

using detail::flash::Refuse;

// The header: the signature (8 bytes), the major and minor version (1 byte each), the base
// address (8), the size (4), a name (32) and the number of areas (2); then the areas, each an
// offset (4), a size (4), a name (32) and flags (2). All little-endian; names NUL-padded.
constexpr char kSignature[] = "__FMAP__";
constexpr std::size_t kSignatureBytes = 8;
constexpr std::size_t kVersionMajorAt = 8;
constexpr std::uint8_t kVersionMajor = 1;
constexpr std::size_t kSizeAt = 18;
constexpr std::size_t kAreaCountAt = 54;
constexpr std::size_t kHeaderBytes = 56;
constexpr std::size_t kAreaBytes = 42;
constexpr std::size_t kAreaSizeAt = 4;
constexpr std::size_t kAreaNameAt = 8;
constexpr std::size_t kNameBytes = 32;

std::uint32_t Le(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        value |= std::uint32_t{bytes[i]} << (8 * i);
    }
    return value;
}

// The FMAP at `at`: its areas, or ERR_FLASH_REGIONS with the reason.
int ReadAt(const std::uint8_t* image, std::size_t length, std::size_t at,
           std::vector<SpiFlashRegion>& regions, std::string* why) {
    const std::string where = "the FMAP at " + detail::flash::HexAddress(at);
    if (length - at < kHeaderBytes) {
        return Refuse(why, where + " is cut off");
    }
    const std::uint8_t* header = image + at;
    if (header[kVersionMajorAt] != kVersionMajor) {
        return Refuse(
            why, where + " has version " + std::to_string(header[kVersionMajorAt]) + ", not 1");
    }
    const std::size_t count = Le(header + kAreaCountAt, 2);
    if (count > kSpiFlashMaxRegions || count > (length - at - kHeaderBytes) / kAreaBytes) {
        return Refuse(why, where + " claims " + std::to_string(count) +
                               " areas, more than the image holds or a layout may have");
    }
    const std::uint64_t size = Le(header + kSizeAt, 4);
    std::vector<SpiFlashRegion> found;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* area = header + kHeaderBytes + i * kAreaBytes;
        const char* name = reinterpret_cast<const char*>(area + kAreaNameAt);
        const std::size_t nameLength =
            static_cast<std::size_t>(std::find(name, name + kNameBytes, '\0') - name);
        const SpiFlashRange range{Le(area, 4), Le(area + kAreaSizeAt, 4)};
        if (range.length == 0) {
            continue;
        }
        if (range.End() > size) {
            return Refuse(why, where + ": area " + std::string(name, nameLength) +
                                   " lies past the map's size of " + std::to_string(size) +
                                   " bytes");
        }
        found.push_back({std::string(name, nameLength), range});
    }
    const int checked = detail::flash::CheckRegions(found, true, length, "FMAP of the image", why);
    if (checked == SUCCESS) {
        regions = std::move(found);
    }
    return checked;
}

}  // namespace

int SpiFlashFindFmap(const std::uint8_t* image, std::size_t length,
                     std::vector<SpiFlashRegion>* regions, std::string* why) {
    if ((image == nullptr && length > 0) || regions == nullptr) {
        return ERR_PARAM_1;
    }
    std::string first;
    const std::uint8_t* end = image + length;
    for (const std::uint8_t* at = image; length >= kSignatureBytes && at != end;) {
        at = std::search(at, end, kSignature, kSignature + kSignatureBytes);
        if (at == end) {
            break;
        }
        std::string reason;
        if (ReadAt(image, length, static_cast<std::size_t>(at - image), *regions, &reason) ==
            SUCCESS) {
            return SUCCESS;
        }
        if (first.empty()) {
            first = reason;  // a signature may also be data: the next one is tried
        }
        ++at;
    }
    return Refuse(why, first.empty() ? "the image has no FMAP (no signature __FMAP__)" : first);
}

}  // namespace Tarvik
