// Conversions between the link's UTF-16 paths and the narrow (UTF-8) text it compares and
// hands out. Bounded and allocation-free.
#pragma once

#include <cstddef>

namespace Tarvik::detail {

// Converts the zero-terminated `wide` to UTF-8 in `out`, writing at most `maxBytes` bytes and
// never splitting a character, then a terminating zero (so `out` holds maxBytes + 1). A lone
// surrogate is written as U+FFFD and makes the result false; otherwise true.
bool ToNarrow(const char16_t* wide, char* out, std::size_t maxBytes);

// Converts the zero-terminated UTF-8 `narrow` to UTF-16 in `out`, writing at most `maxUnits`
// units and never splitting a surrogate pair, then a terminating zero (so `out` holds
// maxUnits + 1). A malformed sequence is written as U+FFFD and makes the result false;
// otherwise true. UTF-16 never needs more units than UTF-8 has bytes.
bool ToWide(const char* narrow, char16_t* out, std::size_t maxUnits);

// Length of a zero-terminated UTF-16 string, looking at no more than `limit` units; returns
// `limit` when no terminator was found within it.
std::size_t WideLength(const char16_t* wide, std::size_t limit);

}  // namespace Tarvik::detail
