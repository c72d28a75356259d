#include "facade/Conversions.h"

#include "base/SecureWipe.h"
#include "base/Utf.h"

#include <algorithm>

namespace Tarvik::detail {

namespace {

// A UTF-16 code unit becomes at most three UTF-8 bytes (a surrogate pair, two units, four).
constexpr std::size_t kMaxUtf8PerUnit = 3;
constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// What a UTF-8 lead byte starts: the sequence's length (0 for a byte that starts none), its
// payload bits, and the least code point that needs that length (shorter forms are malformed).
struct Lead {
    std::size_t length;
    char32_t bits;
    char32_t least;
};

Lead LeadOf(unsigned char byte) {
    if (byte < 0x80) {
        return {1, byte, 0};
    }
    if ((byte & 0xE0) == 0xC0) {
        return {2, byte & 0x1Fu, 0x80};
    }
    if ((byte & 0xF0) == 0xE0) {
        return {3, byte & 0x0Fu, 0x800};
    }
    if ((byte & 0xF8) == 0xF0) {
        return {4, byte & 0x07u, 0x10000};
    }
    return {0, 0, 0};
}

bool IsScalarValue(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

}  // namespace

NarrowCopy::NarrowCopy(const Text& text) : text_(text.has_value()) {
    if (!text_) {
        return;
    }
    bytes_.resize(text->size() * kMaxUtf8PerUnit + 1);
    ToNarrow(text->c_str(), bytes_.data(), bytes_.size() - 1);
}

NarrowCopy::~NarrowCopy() { SecureWipe(bytes_.data(), bytes_.size()); }

std::u16string FromNarrow(const char* narrow, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && narrow[length] != '\0') {
        ++length;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(narrow);
    std::u16string out;
    std::size_t i = 0;
    while (i < length) {
        const Lead lead = LeadOf(bytes[i]);
        char32_t cp = lead.bits;
        std::size_t taken = 1;
        while (taken < lead.length && i + taken < length && IsContinuation(bytes[i + taken])) {
            cp = (cp << 6) | (bytes[i + taken] & 0x3Fu);
            ++taken;
        }
        if (lead.length != 0 && taken == lead.length && cp >= lead.least && IsScalarValue(cp)) {
            AppendCodePoint(out, cp);
        } else {
            out.push_back(kReplacement);
        }
        i += taken;
    }
    return out;
}

Text WideOut(int nativeResult, const WideBuffer& buffer) {
    if (nativeResult != 0) {
        return std::nullopt;
    }
    return std::u16string(buffer.data(), WideLength(buffer.data(), buffer.size()));
}

PinDes PinDesIn(const ByteArray& array) {
    PinDes pins{};
    std::copy_n(array->begin(), kPinDesBytes, pins.begin());
    return pins;
}

}  // namespace Tarvik::detail
