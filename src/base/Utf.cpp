#include "base/Utf.h"

#include <cstdint>

namespace Tarvik::detail {

namespace {
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Encodes one code point; returns the number of bytes (1 to 4).
std::size_t EncodeUtf8(char32_t cp, char (&bytes)[4]) {
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes the code point at `text`, advancing it past the sequence; false when the sequence is
// malformed (then `text` has moved past its first byte and `cp` is U+FFFD).
bool DecodeUtf8(const unsigned char*& text, char32_t& cp) {
    const unsigned char lead = *text++;
    std::size_t extra = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        cp = lead & 0x1F;
        extra = 1;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        cp = lead & 0x0F;
        extra = 2;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        cp = lead & 0x07;
        extra = 3;
        min = 0x10000;
    } else {
        cp = 0xFFFD;
        return false;
    }
    const unsigned char* p = text;
    for (std::size_t k = 0; k < extra; ++k, ++p) {
        if ((*p & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return false;
        }
        cp = (cp << 6) | (*p & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        return false;
    }
    text = p;
    return true;
}
}  // namespace

bool ToNarrow(const char16_t* wide, char* out, std::size_t maxBytes) {
    bool valid = true;
    std::size_t used = 0;
    for (std::size_t i = 0; wide[i] != 0; ++i) {
        char32_t cp = wide[i];
        if (IsHighSurrogate(wide[i]) && IsLowSurrogate(wide[i + 1])) {
            cp = 0x10000 + ((static_cast<char32_t>(wide[i]) - 0xD800) << 10) +
                 (static_cast<char32_t>(wide[i + 1]) - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(wide[i]) || IsLowSurrogate(wide[i])) {
            cp = 0xFFFD;
            valid = false;
        }
        char bytes[4];
        const std::size_t n = EncodeUtf8(cp, bytes);
        if (used + n > maxBytes) {
            break;
        }
        for (std::size_t k = 0; k < n; ++k) {
            out[used++] = bytes[k];
        }
    }
    out[used] = '\0';
    return valid;
}

bool ToWide(const char* narrow, char16_t* out, std::size_t maxUnits) {
    bool valid = true;
    std::size_t used = 0;
    const auto* text = reinterpret_cast<const unsigned char*>(narrow);
    while (*text != 0) {
        char32_t cp = 0;
        valid = DecodeUtf8(text, cp) && valid;
        const std::size_t n = cp >= 0x10000 ? 2 : 1;
        if (used + n > maxUnits) {
            break;
        }
        if (n == 2) {
            out[used++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out[used++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[used++] = static_cast<char16_t>(cp);
        }
    }
    out[used] = 0;
    return valid;
}

std::size_t WideLength(const char16_t* wide, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && wide[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace Tarvik::detail
