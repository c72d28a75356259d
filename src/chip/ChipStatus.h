// The chip status block (CMD_GET_CHIP_STATUS) as the host holds it.
#pragma once

#include "link/Exchange.h"

#include <tarvik/Protocol.h>

#include <cstdint>

namespace Tarvik::detail {

struct devStatus {
    std::uint8_t spiBusRelExtReqStatus = 0;
    std::uint8_t spiBusCurOwner = 0;
    std::uint8_t passwdAttmptCnt = 0;
    std::uint8_t passwdAccessStatus = 0;  // 1: the access password has been accepted
    std::uint8_t statusByte9 = 0;
};

// The status block an answer of CMD_GET_CHIP_STATUS carries.
devStatus DecodeChipStatus(const Report64& answer);

// One status exchange. 0 and `status` filled; otherwise a return code or the chip's status byte,
// with `status` untouched. Inline, so that the status getters call the exchange themselves: a
// call level less to come back through after the read.
inline int ReadChipStatus(DevCom& link, devStatus& status) {
    Report64 answer{};
    const int result = Exchange(link, MakeRequest(CMD_GET_CHIP_STATUS), answer);
    if (result == SUCCESS) {
        status = DecodeChipStatus(answer);
    }
    return result;
}

}  // namespace Tarvik::detail
