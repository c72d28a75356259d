/// @file
/// Pieces of a flash, as the flash layer's operations, its protection and its layouts take them:
/// [offset, offset + length) of the flash's addresses.
#pragma once

#include <tarvik/Export.h>

#include <cstdint>
#include <vector>

namespace Tarvik {

/// The bytes [offset, offset + length) of the flash.
struct SpiFlashRange {
    std::uint64_t offset = 0;  ///< first address
    std::uint64_t length = 0;  ///< bytes; 0: none
    /// The address after the last byte.
    /// @return offset + length.
    std::uint64_t End() const { return offset + length; }
    /// Equal offset and length.
    /// @param other The range to compare with.
    /// @return True when equal.
    bool operator==(const SpiFlashRange& other) const = default;
};

/// Ranges in the form the operations work on: sorted by offset, those that overlap or touch
/// joined, empty ones left out.
/// @param ranges Ranges in any order.
/// @param joined Receives the joined ranges.
/// @return 0; ERR_PARAM_1 for a null `joined`; ERR_FLASH_RANGE when a range's end lies past
///         2^64 - 1 (nothing is filled in then).
TARVIK_API int SpiFlashJoinRanges(const std::vector<SpiFlashRange>& ranges,
                                  std::vector<SpiFlashRange>* joined);

}  // namespace Tarvik
