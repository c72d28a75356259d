// Chip status and SPI bus control: CMD_GET_CHIP_STATUS, CMD_CANCEL_SPI_TXFER and
// CMD_REQ_BUS_RELEASE.
#include "runtime/ChipStatus.h"

#include "link/Exchange.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

namespace detail {

namespace {
// Answer fields of CMD_GET_CHIP_STATUS.
constexpr std::size_t kAnsBusRelExtReq = 2;
constexpr std::size_t kAnsBusOwner = 3;
constexpr std::size_t kAnsPasswdAttempts = 4;
constexpr std::size_t kAnsPasswdAccess = 5;
constexpr std::size_t kAnsStatusByte9 = 9;

devStatus DecodeChipStatus(const Report& answer) {
    devStatus status;
    status.spiBusRelExtReqStatus = answer[kAnsBusRelExtReq];
    status.spiBusCurOwner = answer[kAnsBusOwner];
    status.passwdAttmptCnt = answer[kAnsPasswdAttempts];
    status.passwdAccessStatus = answer[kAnsPasswdAccess];
    status.statusByte9 = answer[kAnsStatusByte9];
    return status;
}

// A command without parameters whose answer carries nothing but echo and status.
int SendBareCommand(std::uint8_t command) {
    Report answer{};
    return Exchange(MakeRequest(command), answer);
}

// One field of the status block, or the failed read's result.
template <std::uint8_t devStatus::*Field>
int ChipStatusField() {
    devStatus status;
    const int result = ReadChipStatus(status);
    return result != SUCCESS ? result : status.*Field;
}
}  // namespace

int ReadChipStatus(devStatus& status) {
    Report answer{};
    const int result = Exchange(MakeRequest(CMD_GET_CHIP_STATUS), answer);
    if (result == SUCCESS) {
        status = DecodeChipStatus(answer);
    }
    return result;
}

}  // namespace detail

int DevFunctions::GetSpiBusRelExtReqStatus() {
    return detail::ChipStatusField<&detail::devStatus::spiBusRelExtReqStatus>();
}
int DevFunctions::GetSpiBusCurOwner() {
    return detail::ChipStatusField<&detail::devStatus::spiBusCurOwner>();
}
int DevFunctions::GetPasswdAttmptCnt() {
    return detail::ChipStatusField<&detail::devStatus::passwdAttmptCnt>();
}
int DevFunctions::GetPasswdAccessStatus() {
    return detail::ChipStatusField<&detail::devStatus::passwdAccessStatus>();
}

int DevFunctions::RequestSpiBusRel() { return detail::SendBareCommand(CMD_REQ_BUS_RELEASE); }

int DevFunctions::CancelSpiTxfer() { return detail::SendBareCommand(CMD_CANCEL_SPI_TXFER); }

}  // namespace Tarvik
