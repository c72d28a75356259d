// What every layout parser checks of the regions it found, in one place.
#pragma once

#include <tarvik/flash/SpiFlashLayout.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::detail::flash {

// ERR_FLASH_REGIONS, with `reason` in *why when given.
int Refuse(std::string* why, const std::string& reason);

// "0x00001000" (eight digits at least).
std::string HexAddress(std::uint64_t value);

// The names (1 to kSpiFlashMaxRegionName printable characters, no spaces, unique), the count, that
// every region ends at or below `end`, and overlaps (none; with `nesting`, one region may lie
// inside another): 0, or ERR_FLASH_REGIONS with the first fault named.
int CheckRegions(const std::vector<SpiFlashRegion>& regions, bool nesting, std::uint64_t end,
                 const char* where, std::string* why);

}  // namespace Tarvik::detail::flash
