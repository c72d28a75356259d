#include "base/Utf.h"

#include <cstdint>
#include <cstring>

namespace Tarvik::detail {

namespace {
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What a lead byte starts: how many continuation bytes follow, the lead's payload bits, and the
// range the first continuation byte must lie in (narrower than 80..BF where a wider one would
// allow an overlong form, a surrogate or a code point above U+10FFFF). `follow` 0 with `valid`
// false: the byte starts no sequence.
struct Lead {
    bool valid;
    std::size_t follow;
    char32_t bits;
    unsigned char firstLow;
    unsigned char firstHigh;
};

Lead LeadOf(unsigned char byte) {
    if (byte < 0x80) {
        return {true, 0, byte, 0, 0};
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
        return {true, 1, byte & 0x1Fu, 0x80, 0xBF};
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        const unsigned char low = byte == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = byte == 0xED ? 0x9F : 0xBF;
        return {true, 2, byte & 0x0Fu, low, high};
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        const unsigned char low = byte == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = byte == 0xF4 ? 0x8F : 0xBF;
        return {true, 3, byte & 0x07u, low, high};
    }
    return {false, 0, 0, 0, 0};
}
}  // namespace

DecodedCodePoint DecodeUtf8(const unsigned char* bytes, std::size_t size) {
    const Lead lead = LeadOf(bytes[0]);
    if (!lead.valid) {
        return {kReplacementCharacter, 1, false};
    }
    char32_t cp = lead.bits;
    for (std::size_t k = 1; k <= lead.follow; ++k) {
        const unsigned char low = k == 1 ? lead.firstLow : 0x80;
        const unsigned char high = k == 1 ? lead.firstHigh : 0xBF;
        if (k >= size || bytes[k] < low || bytes[k] > high) {
            return {kReplacementCharacter, k, false};  // the maximal subpart ends before byte k
        }
        cp = (cp << 6) | (bytes[k] & 0x3Fu);
    }
    return {cp, lead.follow + 1, true};
}

DecodedCodePoint DecodeUtf16(const char16_t* units, std::size_t size) {
    const char32_t unit = units[0];
    if (IsHighSurrogate(unit) && size > 1 && IsLowSurrogate(units[1])) {
        const char32_t high = unit - 0xD800u;
        const char32_t low = char32_t{units[1]} - 0xDC00u;
        return {0x10000u + (high << 10) + low, 2, true};
    }
    return {unit, 1, !IsSurrogate(unit)};
}

std::size_t EncodeUtf8(char32_t codePoint, char (&out)[4]) {
    if (IsSurrogate(codePoint) || codePoint > kMaxCodePoint) {
        codePoint = kReplacementCharacter;
    }
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

std::size_t EncodeUtf16(char32_t codePoint, char16_t (&out)[2]) {
    if (codePoint > kMaxCodePoint) {
        codePoint = kReplacementCharacter;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char16_t>(codePoint);
        return 1;
    }
    out[0] = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    return 2;
}

namespace {
// The one transcoding loop: decodes `size` units of `in`, encodes each code point into at most
// kMaxUnits output units and hands them to `put`, which returns false when they do not fit (the
// loop then ends). Returns whether the input was well-formed, counting the code point that did
// not fit.
template <typename Unit, std::size_t kMaxUnits, typename In, typename Decode, typename Encode,
          typename Put>
bool Transcode(const In* in, std::size_t size, Decode decode, Encode encode, Put put) {
    bool valid = true;
    for (std::size_t i = 0; i < size;) {
        const DecodedCodePoint decoded = decode(in + i, size - i);
        valid = valid && decoded.wellFormed;
        Unit units[kMaxUnits];
        if (!put(units, encode(decoded.codePoint, units))) {
            break;
        }
        i += decoded.length;
    }
    return valid;
}

template <typename Text>
auto AppendTo(Text& out) {
    return [&out](const typename Text::value_type* units, std::size_t n) {
        out.append(units, n);
        return true;
    };
}

// Copies into a fixed buffer of `capacity` units while they fit.
template <typename Unit>
auto CopyInto(Unit* out, std::size_t capacity, std::size_t& used) {
    return [out, capacity, &used](const Unit* units, std::size_t n) {
        if (used + n > capacity) {
            return false;
        }
        std::memcpy(out + used, units, n * sizeof(Unit));
        used += n;
        return true;
    };
}

void Report(bool valid, bool* wellFormed) {
    if (wellFormed != nullptr) {
        *wellFormed = valid;
    }
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view text, bool* wellFormed) {
    std::u16string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    Report(Transcode<char16_t, 2>(bytes, text.size(), DecodeUtf8, EncodeUtf16, AppendTo(out)),
           wellFormed);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text, bool* wellFormed) {
    std::string out;
    out.reserve(text.size());
    // A lone surrogate becomes U+FFFD.
    Report(Transcode<char, 4>(text.data(), text.size(), DecodeUtf16, EncodeUtf8, AppendTo(out)),
           wellFormed);
    return out;
}

bool ToNarrow(const char16_t* wide, char* out, std::size_t maxBytes) {
    std::size_t used = 0;
    const bool valid = Transcode<char, 4>(wide, std::char_traits<char16_t>::length(wide),
                                          DecodeUtf16, EncodeUtf8, CopyInto(out, maxBytes, used));
    out[used] = '\0';
    return valid;
}

bool ToWide(const char* narrow, char16_t* out, std::size_t maxUnits) {
    std::size_t used = 0;
    const bool valid =
        Transcode<char16_t, 2>(reinterpret_cast<const unsigned char*>(narrow), std::strlen(narrow),
                               DecodeUtf8, EncodeUtf16, CopyInto(out, maxUnits, used));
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
