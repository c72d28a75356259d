// The configuration exchange: the plain exchange (link/Exchange.h) followed by the status
// mapping that every configuration command shares (chip settings, SPI settings, NVRAM
// parameters). The mapping's access look-up reads chip records through this same exchange.
#pragma once

#include "link/Report.h"

#include <cstdint>

namespace Tarvik::detail {

class DevCom;

// As Exchange, with a non-zero status byte handed to MapStatus.
int ConfigExchange(DevCom& link, const Report64& request, Report64& answer);

// 0 for 0; 0xFB runs the access look-up (ERR_DEV_LOCKED, ERR_PASSWD_REQUIRED,
// ERR_PASSWD_BLOCKED); any other status byte is returned as it is (1 to 255). A 0xFB met
// by the look-up's own exchanges is returned as it is.
int MapStatus(DevCom& link, std::uint8_t status);

}  // namespace Tarvik::detail
