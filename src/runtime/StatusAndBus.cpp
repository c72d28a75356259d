// Chip status and SPI bus control: the status accessors over CMD_GET_CHIP_STATUS, and
// CMD_CANCEL_SPI_TXFER and CMD_REQ_BUS_RELEASE.
#include "chip/ChipStatus.h"
#include "link/Exchange.h"
#include "link/LinkLock.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

namespace detail {

namespace {
// A command without parameters whose answer carries nothing but echo and status.
int SendBareCommand(std::uint8_t command) {
    Report64 answer{};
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

}  // namespace detail

int DevFunctions::GetSpiBusRelExtReqStatus() {
    const detail::LinkLock lock;
    return detail::ChipStatusField<&detail::devStatus::spiBusRelExtReqStatus>();
}
int DevFunctions::GetSpiBusCurOwner() {
    const detail::LinkLock lock;
    return detail::ChipStatusField<&detail::devStatus::spiBusCurOwner>();
}
int DevFunctions::GetPasswdAttmptCnt() {
    const detail::LinkLock lock;
    return detail::ChipStatusField<&detail::devStatus::passwdAttmptCnt>();
}
int DevFunctions::GetPasswdAccessStatus() {
    const detail::LinkLock lock;
    return detail::ChipStatusField<&detail::devStatus::passwdAccessStatus>();
}

int DevFunctions::RequestSpiBusRel() {
    const detail::LinkLock lock;
    return detail::SendBareCommand(CMD_REQ_BUS_RELEASE);
}

int DevFunctions::CancelSpiTxfer() {
    const detail::LinkLock lock;
    return detail::SendBareCommand(CMD_CANCEL_SPI_TXFER);
}

}  // namespace Tarvik
