// Wire layout of the chip status block: the answer of CMD_GET_CHIP_STATUS.
#include "chip/ChipStatus.h"

#include "link/Exchange.h"

#include <tarvik/Protocol.h>

namespace Tarvik::detail {

namespace {
// Answer fields of CMD_GET_CHIP_STATUS.
constexpr std::size_t kAnsBusRelExtReq = 2;
// Offsets count from byte 0 of the report. Bytes 6 to 8 lie between the decoded fields and are not
// read.
constexpr std::size_t kAnsBusOwner = 3;
constexpr std::size_t kAnsPasswdAttempts = 4;
constexpr std::size_t kAnsPasswdAccess = 5;
constexpr std::size_t kAnsStatusByte9 = 9;

devStatus DecodeChipStatus(const Report64& answer) {
    devStatus status;
    status.spiBusRelExtReqStatus = answer[kAnsBusRelExtReq];
    status.spiBusCurOwner = answer[kAnsBusOwner];
    status.passwdAttmptCnt = answer[kAnsPasswdAttempts];
    status.passwdAccessStatus = answer[kAnsPasswdAccess];
    status.statusByte9 = answer[kAnsStatusByte9];
    return status;
}
}  // namespace

int ReadChipStatus(devStatus& status) {
    Report64 answer{};
    // Uses the plain Exchange, so a refusal (0xFB) comes back as it is and starts no access
    // look-up. The look-up in ConfigExchange.cpp calls this routine itself to get the attempt
    // count.
    const int result = Exchange(MakeRequest(CMD_GET_CHIP_STATUS), answer);
    if (result == SUCCESS) {
        status = DecodeChipStatus(answer);
    }
    return result;
}

}  // namespace Tarvik::detail
