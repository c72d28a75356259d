// The host's narrow text, in which passwords come in and the selected path goes out: the ANSI
// code page on Windows, so that a password set by another Windows program with characters
// beyond ASCII is the same bytes; UTF-8 everywhere else.
#pragma once

#include <cstddef>
#include <string>

namespace Tarvik::detail {

// Converts the zero-terminated `wide` to the host's narrow text in `out`, writing at most
// `maxBytes` bytes and never splitting a character, then a terminating zero (so `out` holds
// maxBytes + 1). False when a character has no narrow form (it is written as the code page's
// default character, or U+FFFD in UTF-8); otherwise true.
bool ToHostNarrow(const char16_t* wide, char* out, std::size_t maxBytes);

// The host's narrow text of the bytes at `narrow` up to the first zero (at most `limit` bytes)
// as UTF-16. Bytes without a character become U+FFFD (or the code page's own replacement).
std::u16string FromHostNarrow(const char* narrow, std::size_t limit);

}  // namespace Tarvik::detail
