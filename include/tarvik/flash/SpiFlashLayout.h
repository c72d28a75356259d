/// @file
/// A flash's layout: its named regions, from every source users have, and the ranges of the
/// regions chosen by name (for the ranged operations of <tarvik/flash/SpiFlash.h>):
/// - a layout file: one region a line, `START:END NAME`, START and END in hex (with or without
///   0x), END the region's last byte; blank lines and lines starting with `#` are skipped;
/// - the flash descriptor at the start of a PC firmware image: its signature 0x0FF0A55A at byte
///   16, its region table (FLREG0 to FLREG15, each a base and a limit in 4 KiB units) named fd,
///   bios, me, gbe, pd, reg5, bios2, reg7, ec, reg9, ie, 10gbe, reg12 to reg15;
/// - an FMAP found anywhere in an image: the signature "__FMAP__", version 1, and its areas.
///
/// Every parser reads defensively: lengths and counts are checked against the bytes there are,
/// every region lies in the image (or, for a layout file, below 4 GiB), names are 1 to 64
/// printable ASCII characters without spaces and unique, at most kSpiFlashMaxRegions regions,
/// and no two regions overlap (FMAP areas may nest, as they do, but not overlap in part). A
/// refusal says where and why.
#pragma once

#include <tarvik/Export.h>
#include <tarvik/flash/SpiFlashRange.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik {

/// The most regions a layout may have.
inline constexpr std::size_t kSpiFlashMaxRegions = 256;
/// The longest region name.
inline constexpr std::size_t kSpiFlashMaxRegionName = 64;

/// One named region.
struct SpiFlashRegion {
    std::string name;     ///< e.g. "bios"
    SpiFlashRange range;  ///< its bytes
};

/// Reads a layout file's text.
/// @param text The file's bytes.
/// @param length Their number (at most 1 MiB).
/// @param regions Receives the regions in the file's order.
/// @param why Receives the reason of a refusal ("line 3: ..."), when given.
/// @return 0; ERR_PARAM_1 for a null `text` with a length or a null `regions`;
///         ERR_FLASH_REGIONS for a file that is not a valid layout (nothing filled in).
TARVIK_API int SpiFlashParseLayout(const char* text, std::size_t length,
                                   std::vector<SpiFlashRegion>* regions,
                                   std::string* why = nullptr);

/// Reads the region table of the flash descriptor at the start of an image.
/// @param image The image.
/// @param length Its bytes.
/// @param regions Receives the regions in use, by table index.
/// @param why Receives the reason of a refusal, when given.
/// @return 0; ERR_PARAM_1 for a null `image` with a length or a null `regions`;
///         ERR_FLASH_REGIONS without a descriptor or with a table that is not valid.
TARVIK_API int SpiFlashFindDescriptor(const std::uint8_t* image, std::size_t length,
                                      std::vector<SpiFlashRegion>* regions,
                                      std::string* why = nullptr);

/// Finds an FMAP in an image (the first valid one, searching from the start) and reads its
/// areas.
/// @param image The image.
/// @param length Its bytes.
/// @param regions Receives the areas (those of size 0 left out) in the FMAP's order.
/// @param why Receives the reason of a refusal, when given.
/// @return 0; ERR_PARAM_1 for a null `image` with a length or a null `regions`;
///         ERR_FLASH_REGIONS without a valid FMAP.
TARVIK_API int SpiFlashFindFmap(const std::uint8_t* image, std::size_t length,
                                std::vector<SpiFlashRegion>* regions, std::string* why = nullptr);

/// The layout in the layout file's form, one `START:END NAME` line a region (8 hex digits
/// each), which SpiFlashParseLayout reads back as the same regions.
/// @param regions The regions (each of at least one byte, below 4 GiB).
/// @param text Receives the text.
/// @return 0; ERR_PARAM_1 for a null `text`; ERR_FLASH_REGIONS for a region the form cannot
///         hold.
TARVIK_API int SpiFlashLayoutText(const std::vector<SpiFlashRegion>& regions, std::string* text);

/// The ranges of the regions named, joined (SpiFlashJoinRanges), checked against the flash.
/// @param layout The layout.
/// @param names The regions chosen (each at least once).
/// @param flashSize The flash's size in bytes.
/// @param ranges Receives the ranges.
/// @param why Receives the reason of a refusal, when given.
/// @return 0; ERR_PARAM_1 for a null `ranges`; ERR_FLASH_REGIONS for a name the layout does not
///         have (the reason lists those it has) or no name; ERR_FLASH_RANGE for a region that
///         does not lie in the flash.
TARVIK_API int SpiFlashSelectRegions(const std::vector<SpiFlashRegion>& layout,
                                     const std::vector<std::string>& names, std::uint64_t flashSize,
                                     std::vector<SpiFlashRange>* ranges,
                                     std::string* why = nullptr);

}  // namespace Tarvik
