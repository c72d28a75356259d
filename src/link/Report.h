// The 64-byte command and answer reports and the frame fields that every command shares.
// Command-specific fields are named next to the code that encodes and decodes them.
#pragma once

#include <tarvik/ext/ChipLimits.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Tarvik::detail {

inline constexpr std::size_t kReportLength = 64;
using Report64 = std::array<std::uint8_t, kReportLength>;

// Request frame.
inline constexpr std::size_t kReqCommand = 0;  // command code
inline constexpr std::size_t kReqParam = 1;    // NVRAM sub-code or one-byte parameter
inline constexpr std::size_t kReqData = 4;     // start of the 60-byte data area

// Answer frame.
inline constexpr std::size_t kAnsEcho = 0;     // echo of the command code
inline constexpr std::size_t kAnsStatus = 1;   // 0 = done
inline constexpr std::size_t kAnsSubcode = 2;  // sub-code echo of the power-up chip-settings read
inline constexpr std::size_t kAnsData = 4;     // start of the 60-byte data area

inline constexpr std::size_t kDataAreaLength = 60;

// Fields that several commands carry in the data area.
inline constexpr std::size_t kSpiChunkLength = kDataAreaLength;    // SPI bytes per CMD_SPI_TXFER
inline constexpr std::size_t kPinCount = 9;                        // GPIO pins, one byte each
inline constexpr std::size_t kPasswdLength = Ext::kPasswordBytes;  // access password, no terminator

// A cleared request with its command code and parameter byte set.
inline Report64 MakeRequest(std::uint8_t command, std::uint8_t param = 0) {
    Report64 request{};
    request[kReqCommand] = command;
    request[kReqParam] = param;
    return request;
}

// Little-endian fields inside reports.
inline void PutU16(Report64& report, std::size_t offset, std::uint16_t value) {
    report[offset] = static_cast<std::uint8_t>(value & 0xFFu);
    report[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void PutU32(Report64& report, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        report[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu);
    }
}
inline std::uint16_t GetU16(const Report64& report, std::size_t offset) {
    return static_cast<std::uint16_t>(report[offset] | (report[offset + 1] << 8));
}
inline std::uint32_t GetU32(const Report64& report, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(report[offset + i]) << (8 * i);
    }
    return value;
}

}  // namespace Tarvik::detail
