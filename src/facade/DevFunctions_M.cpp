// The runtime operations' wrapper: each method calls its DevFunctions namesake.
#include "facade/Conversions.h"
#include "facade/NativeObject.h"
#include "link/OnLink.h"
#include "runtime/SpiTransfer.h"

#include <tarvik/DevIO.h>
#include <tarvik/Protocol.h>

#include <algorithm>

namespace Tarvik {

DevFunctions_M::DevFunctions_M() : Functions_UM(std::make_unique<DevFunctions>()) {}
DevFunctions_M::~DevFunctions_M() = default;
void DevFunctions_M::Dispose() { Functions_UM.reset(); }

int DevFunctions_M::WriteEEProm(std::uint8_t address, std::uint8_t content) {
    return detail::NativeObject(Functions_UM).WriteEEProm(address, content);
}
int DevFunctions_M::ReadEEProm(std::uint8_t address) {
    return detail::NativeObject(Functions_UM).ReadEEProm(address);
}
int DevFunctions_M::GetGpioPinDir() { return detail::NativeObject(Functions_UM).GetGpioPinDir(); }
int DevFunctions_M::SetGpioPinDir(std::uint16_t gpioPinDirs) {
    return detail::NativeObject(Functions_UM).SetGpioPinDir(gpioPinDirs);
}
int DevFunctions_M::GetGpioPinVal() { return detail::NativeObject(Functions_UM).GetGpioPinVal(); }
int DevFunctions_M::SetGpioPinVal(std::uint16_t gpioPinVals) {
    return detail::NativeObject(Functions_UM).SetGpioPinVal(gpioPinVals);
}
int DevFunctions_M::EnterAccessPasswd(const Text& passwd) {
    const detail::NarrowCopy narrow(passwd);
    return detail::NativeObject(Functions_UM).EnterAccessPasswd(narrow.Get());
}
int DevFunctions_M::GetPasswdAttmptCnt() {
    return detail::NativeObject(Functions_UM).GetPasswdAttmptCnt();
}
int DevFunctions_M::GetPasswdAccessStatus() {
    return detail::NativeObject(Functions_UM).GetPasswdAccessStatus();
}
int DevFunctions_M::RequestSpiBusRel() {
    return detail::NativeObject(Functions_UM).RequestSpiBusRel();
}

// The transfer works on copies: the send copy holds all of dataTx, the receive copy as many
// zero bytes as dataRx, and the receive copy goes back into dataRx whatever the result. The
// native transfer knows the copies' lengths and refuses ones shorter than the transfer size.
int DevFunctions_M::TxferSpiData(const ByteArray& dataTx, ByteArray& dataRx) {
    if (!dataTx || !dataRx) {
        return ERR_PARAM_1;
    }
    std::vector<std::uint8_t> sendCopy(*dataTx);
    std::vector<std::uint8_t> receiveCopy(dataRx->size(), 0);
    const std::uint8_t noSend = 0;
    std::uint8_t noReceive = 0;
    const int result = detail::OnDefault(
        detail::TxferSpiDataChecked, sendCopy.empty() ? &noSend : sendCopy.data(), sendCopy.size(),
        receiveCopy.empty() ? &noReceive : receiveCopy.data(), receiveCopy.size());
    std::copy(receiveCopy.begin(), receiveCopy.end(), dataRx->begin());
    return result;
}

int DevFunctions_M::CancelSpiTxfer() { return detail::NativeObject(Functions_UM).CancelSpiTxfer(); }
int DevFunctions_M::GetEvntCntFromIntPin() {
    return detail::NativeObject(Functions_UM).GetEvntCntFromIntPin();
}
int DevFunctions_M::GetSpiBusRelExtReqStatus() {
    return detail::NativeObject(Functions_UM).GetSpiBusRelExtReqStatus();
}
int DevFunctions_M::GetSpiBusCurOwner() {
    return detail::NativeObject(Functions_UM).GetSpiBusCurOwner();
}

}  // namespace Tarvik
