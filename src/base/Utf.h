// The one UTF-8/UTF-16 codec of the project: the link's paths and hardware IDs, the facade's
// narrow text, the tool's command line and files, and the Python binding's strings all go
// through it. Ill-formed input gives one U+FFFD for each maximal ill-formed subsequence (the
// longest start of a well-formed sequence, or a single byte that starts none), so that every
// user of the codec replaces the same bytes the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tarvik::detail {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One code point taken from the front of some text.
struct DecodedCodePoint {
    char32_t codePoint;  // U+FFFD for ill-formed UTF-8; a lone surrogate's own value from UTF-16
    std::size_t length;  // units (bytes or code units) taken: at least 1 when any were given
    bool wellFormed;
};

// The code point that starts the `size` bytes at `bytes` (size at least 1). Ill-formed: U+FFFD,
// taking the maximal ill-formed subsequence.
DecodedCodePoint DecodeUtf8(const unsigned char* bytes, std::size_t size);

// The code point that starts the `size` code units at `units` (size at least 1): a surrogate
// pair gives one code point; a lone surrogate gives its own value, not well-formed, so that the
// caller chooses between U+FFFD and passing it on.
DecodedCodePoint DecodeUtf16(const char16_t* units, std::size_t size);

// Writes the UTF-8 form of `codePoint` (a scalar value; anything else is written as U+FFFD)
// into `out` and returns its length, 1 to 4 bytes.
std::size_t EncodeUtf8(char32_t codePoint, char (&out)[4]);

// Writes the UTF-16 form of `codePoint` into `out` and returns its length, 1 or 2 units. A
// surrogate code point is written as the one unit of that value; above U+10FFFF, U+FFFD.
std::size_t EncodeUtf16(char32_t codePoint, char16_t (&out)[2]);

// Whole strings. `wellFormed`, when given, is set to false when the input was ill-formed: a
// U+FFFD stands for each maximal ill-formed subsequence, and for each lone surrogate.
std::u16string Utf8ToUtf16(std::string_view text, bool* wellFormed = nullptr);
std::string Utf16ToUtf8(std::u16string_view text, bool* wellFormed = nullptr);

// Bounded and allocation-free forms for fixed buffers.
//
// Converts the zero-terminated `wide` to UTF-8 in `out`, writing at most `maxBytes` bytes and
// never splitting a character, then a terminating zero (so `out` holds maxBytes + 1). A lone
// surrogate is written as U+FFFD and makes the result false; otherwise true.
bool ToNarrow(const char16_t* wide, char* out, std::size_t maxBytes);

// Converts the zero-terminated UTF-8 `narrow` to UTF-16 in `out`, writing at most `maxUnits`
// units and never splitting a surrogate pair, then a terminating zero (so `out` holds
// maxUnits + 1). Ill-formed input is written as above and makes the result false; otherwise
// true. UTF-16 never needs more units than UTF-8 has bytes.
bool ToWide(const char* narrow, char16_t* out, std::size_t maxUnits);

// Length of a zero-terminated UTF-16 string, looking at no more than `limit` units; returns
// `limit` when no terminator was found within it.
std::size_t WideLength(const char16_t* wide, std::size_t limit);

}  // namespace Tarvik::detail
