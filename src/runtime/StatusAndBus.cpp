// Chip status and SPI bus control: the status accessors over CMD_GET_CHIP_STATUS, and
// CMD_CANCEL_SPI_TXFER and CMD_REQ_BUS_RELEASE.
#include "chip/ChipStatus.h"
#include "link/Exchange.h"
#include "link/OnLink.h"
#include "runtime/SpiTransfer.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevFunctions.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

namespace detail {

namespace {
// A command without parameters whose answer carries nothing but echo and status.
template <std::uint8_t Command>
int SendBareCommand(DevCom& link) {
    Report64 answer{};
    return Exchange(link, MakeRequest(Command), answer);
}

// One field of the status block, or the failed read's result.
template <std::uint8_t devStatus::*Field>
int ChipStatusField(DevCom& link) {
    devStatus status;
    const int result = ReadChipStatus(link, status);
    return result != SUCCESS ? result : status.*Field;
}

constexpr auto GetSpiBusRelExtReqStatusOp = ChipStatusField<&devStatus::spiBusRelExtReqStatus>;
constexpr auto GetSpiBusCurOwnerOp = ChipStatusField<&devStatus::spiBusCurOwner>;
constexpr auto GetPasswdAttmptCntOp = ChipStatusField<&devStatus::passwdAttmptCnt>;
constexpr auto GetPasswdAccessStatusOp = ChipStatusField<&devStatus::passwdAccessStatus>;
constexpr auto RequestSpiBusRelOp = SendBareCommand<CMD_REQ_BUS_RELEASE>;
constexpr auto CancelSpiTxferOp = SendBareCommand<CMD_CANCEL_SPI_TXFER>;
}  // namespace

int CancelSpiTransaction(DevCom& link) { return CancelSpiTxferOp(link); }

}  // namespace detail

#define STATUS_AND_BUS_OPERATIONS(OP)         \
    OP(int, GetSpiBusRelExtReqStatus, (), ()) \
    OP(int, GetSpiBusCurOwner, (), ())        \
    OP(int, GetPasswdAttmptCnt, (), ())       \
    OP(int, GetPasswdAccessStatus, (), ())    \
    OP(int, RequestSpiBusRel, (), ())         \
    OP(int, CancelSpiTxfer, (), ())

STATUS_AND_BUS_OPERATIONS(TARVIK_ON_DEV_FUNCTIONS)
STATUS_AND_BUS_OPERATIONS(TARVIK_ON_BRIDGE)

}  // namespace Tarvik
