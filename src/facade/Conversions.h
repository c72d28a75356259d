// The facade's conversions between its kinds of values (UTF-16 text, length-carrying byte
// arrays) and what the native methods take (zero-terminated narrow and wide strings, raw
// buffers of a fixed size).
#pragma once

#include <tarvik/DevIO.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::detail {

// Narrow text in: a zero-terminated copy of the text in the host's narrow text (UTF-8; the ANSI
// code page on Windows), or a null pointer for absent text. The copy is wiped before its memory
// is released, since it may hold a password.
class NarrowCopy {
public:
    explicit NarrowCopy(const Text& text);
    ~NarrowCopy();
    NarrowCopy(const NarrowCopy&) = delete;
    NarrowCopy& operator=(const NarrowCopy&) = delete;

    const char* Get() const { return text_ ? bytes_.data() : nullptr; }

private:
    bool text_;
    std::vector<char> bytes_;
};

// Narrow text out: the host's narrow text (UTF-8; the ANSI code page on Windows) of `narrow` up
// to the first zero (at most `limit` bytes) as UTF-16. Ill-formed input becomes U+FFFD as the
// codec (base/Utf.h) replaces it.
std::u16string FromNarrow(const char* narrow, std::size_t limit);

// Wide text in: the text's zero-terminated code units, or a null pointer for absent text.
inline const char16_t* WideIn(const Text& text) { return text ? text->c_str() : nullptr; }

// Wide text out: the buffer a native string read fills, and the facade's result from it.
inline constexpr std::size_t kWideOutUnits = 65;
using WideBuffer = std::array<char16_t, kWideOutUnits>;
Text WideOut(int nativeResult, const WideBuffer& buffer);

// Nine bytes: the GPIO pin designations, pin 0 first.
inline constexpr std::size_t kPinDesBytes = 9;
using PinDes = std::array<std::uint8_t, kPinDesBytes>;
// True when `array` is present and holds at least nine bytes.
inline bool HoldsPinDes(const ByteArray& array) { return array && array->size() >= kPinDesBytes; }
// Elements 0 to 8 of an array that HoldsPinDes.
PinDes PinDesIn(const ByteArray& array);

}  // namespace Tarvik::detail
