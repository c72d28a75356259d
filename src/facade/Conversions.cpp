/*
 * Converts text and pin arrays between the facade's values and the native methods' plain pointers.
 * Incoming text becomes a wiped-on-release narrow copy; outgoing text is built from a filled
 * buffer, but only when the native result is 0. Pin arrays must pass HoldsPinDes first, because
 * PinDesIn does not check.
 */
#include "facade/Conversions.h"

#include "base/HostText.h"
#include "base/SecureWipe.h"
#include "base/Utf.h"

#include <algorithm>
#include <cstring>

namespace Tarvik::detail {

namespace {
// A UTF-16 code unit becomes at most three UTF-8 bytes (a surrogate pair, two units, four).
constexpr std::size_t kMaxUtf8PerUnit = 3;
}  // namespace

NarrowCopy::NarrowCopy(const Text& text) : text_(text.has_value()) {
    if (!text_) {
        return;
    }
    // Three units give 3 * 3 + 1 = 10 bytes. The conversion is offered only 9, so the zero that
    // resize put in the last byte ends the string.
    bytes_.resize(text->size() * kMaxUtf8PerUnit + 1);
    ToHostNarrow(text->c_str(), bytes_.data(), bytes_.size() - 1);
}

NarrowCopy::~NarrowCopy() { SecureWipe(bytes_.data(), bytes_.size()); }

std::u16string FromNarrow(const char* narrow, std::size_t limit) {
    return FromHostNarrow(narrow, limit);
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
