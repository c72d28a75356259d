/// @file
/// The chip's limits that the tool and the Python package check before they send anything, from
/// this one definition, so that both refuse the same values: the access password's length, the
/// GPIO pins, the USB strings' length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarvik::Ext {

/// Bytes of the access password that the chip keeps: a new password has exactly this many (the
/// chip would keep a part of a longer one), a password entered at least this many (the chip
/// compares the first ones).
inline constexpr std::size_t kPasswordBytes = 8;

/// The GPIO pins: 0 to kGpioPins - 1.
inline constexpr unsigned kGpioPins = 9;

/// The bits of a GPIO word (values, directions, power-up defaults) that stand for pins; a word
/// with any other bit set is refused.
inline constexpr std::uint16_t kGpioPinBits = (1u << kGpioPins) - 1;

/// The UTF-16 code units that a USB string (manufacturer, product) holds at most.
inline constexpr std::size_t kUsbStringUnits = 29;

}  // namespace Tarvik::Ext
