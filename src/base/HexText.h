// Bytes as text of two lower-case hex digits each ("9f0000"): the one form in which the tool's
// JSON results and the simulator's state file write bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::detail {

inline std::string HexText(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

}  // namespace Tarvik::detail
