// Bytes as text of two lower-case hex digits each ("9f0000"): the one form in which the tool's
// JSON results and the simulator's state file write bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::detail {

inline std::string HexText(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(2 * bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace Tarvik::detail
