// The command exchange: one request out, one answer back, the echo checks, then the status
// treatment that the command's code calls for. Every operation that talks to the chip uses it;
// the configuration commands go through ConfigExchange (chip/ConfigExchange.h), which maps the
// status that this exchange passes on.
#pragma once

#include "link/Report.h"

#include <cstdint>

namespace Tarvik::detail {

class DevCom;

// How a non-zero answer status is turned into the operation's result.
enum class StatusRule : std::uint8_t {
    PassOn,       // returned unchanged (1 to 255)
    Config,       // passed on here; ConfigExchange maps it (access look-up for 0xFB)
    SpiTxfer,     // 0xF7 -> ERR_SPI_STATUS_F7, 0xF8 -> ERR_SPI_STATUS_F8, others passed on
    EepromRead,   // any -> ERR_EEPROM_READ
    EepromWrite,  // any -> ERR_EEPROM_WRITE
    Passwd,       // 0xFB -> ERR_PASSWD_BLOCKED, 0xFC -> -4, 0xFD -> -3, others passed on
};

// The status treatment of each command code.
StatusRule StatusRuleOf(std::uint8_t command);

// Applies `rule` to a non-zero status byte.
int TreatStatus(StatusRule rule, std::uint8_t status);

// Sends `request` on `link`, reads `answer` and checks it: ERR_REPORT_WRITE, ERR_REPORT_READ,
// ERR_CMD_ECHO, ERR_SUBCODE_ECHO (power-up chip-settings read only), then the treated status,
// in this order. 0 when the answer passed every check and its status is 0. A configuration
// command's non-zero status comes back as the byte itself (1 to 255).
int Exchange(DevCom& link, const Report64& request, Report64& answer);

// For a check of an operation's own that finds the answer is another request's (an address echo
// that is not the request's): the link drains what is queued before its next request, as after a
// wrong command echo.
void AnswerIsAnothers(DevCom& link);

}  // namespace Tarvik::detail
