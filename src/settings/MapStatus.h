// The status mapping of every configuration exchange.
#pragma once

#include <cstdint>

namespace Tarvik::detail {

// 0 for 0; 0xFB runs the access look-up (ERR_DEV_LOCKED, ERR_PASSWD_REQUIRED,
// ERR_PASSWD_BLOCKED); any other status byte is returned as it is (1 to 255).
int MapStatus(std::uint8_t status);

}  // namespace Tarvik::detail
