// The chip status block (CMD_GET_CHIP_STATUS) as the host holds it.
#pragma once

#include <cstdint>

namespace Tarvik::detail {

struct devStatus {
    std::uint8_t spiBusRelExtReqStatus = 0;
    std::uint8_t spiBusCurOwner = 0;
    std::uint8_t passwdAttmptCnt = 0;
    std::uint8_t passwdAccessStatus = 0;  // 1: the access password has been accepted
    std::uint8_t statusByte9 = 0;
};

// One status exchange. 0 and `status` filled; otherwise a return code or the chip's status byte,
// with `status` untouched.
int ReadChipStatus(devStatus& status);

}  // namespace Tarvik::detail
