// One copy of the chip settings block (GPIO designations and defaults, option byte, access
// control) and the four exchanges that move a whole copy between the chip and the host.
#pragma once

#include "link/Report.h"

#include <array>
#include <cstdint>

namespace Tarvik::detail {

class DevCom;

// Option-byte bits, held in place (masked, not shifted).
inline constexpr std::uint8_t kOptSpiBusRel = 0x01;
inline constexpr std::uint8_t kOptIntPinMd = 0x0E;  // interrupt pin mode times 2
inline constexpr std::uint8_t kOptRmtWkup = 0x10;

// The requests that carry an access password, and where: password entry (CMD_SEND_PASSWD) and
// the power-up chip-settings write.
inline constexpr std::size_t kReqSendPasswd = kReqData;
inline constexpr std::size_t kReqChipSettingsPasswd = 19;
// The offset of the kPasswdLength password bytes in `request`, or 0 when it carries none.
std::size_t PasswdOffset(const Report64& request);

struct chipSettings {
    std::array<std::uint8_t, kPinCount> pinDes{};
    std::uint16_t dfltOutput = 0;
    std::uint16_t dfltDir = 0;
    std::uint8_t accessCtrl = 0;
    // Each option field holds only the bits of its own mask.
    std::uint8_t spiBusRelBit = 0;
    std::uint8_t rmtWkupBit = 0;
    std::uint8_t intPinMdBits = 0;
};

int ReadCurrentChipSettings(DevCom& link, chipSettings& settings);
int ReadPwrUpChipSettings(DevCom& link, chipSettings& settings);
int WriteCurrentChipSettings(DevCom& link, const chipSettings& settings);
// `passwd`: null for 8 zero bytes, otherwise its first 8 bytes (fewer if it is shorter).
int WritePwrUpChipSettings(DevCom& link, const chipSettings& settings, const char* passwd);

// Presents the access password (CMD_SEND_PASSWD with its first 8 bytes; the request's copy is
// wiped): ERR_PARAM_1 for a null or shorter password (nothing sent), else the exchange's result.
int SendAccessPasswd(DevCom& link, const char* passwd);

}  // namespace Tarvik::detail
