// The runtime operations' wrapper: each method calls its DevFunctions namesake.
#include "facade/FacadeCalls.h"
#include "facade/NativeObject.h"
#include "link/OnLink.h"
#include "runtime/SpiTransfer.h"

#include <tarvik/DevIO.h>

namespace Tarvik {

namespace detail {
// The described transfer, with the lengths of both buffers, on the process-wide link.
int SizedTransfer(DevFunctions&, const std::uint8_t* dataTx, std::size_t txLength,
                  std::uint8_t* dataRx, std::size_t rxLength) {
    return OnDefault(TxferSpiDataChecked, dataTx, txLength, dataRx, rxLength);
}
}  // namespace detail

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
    return detail::FacadeOn(detail::NativeObject(Functions_UM)).EnterAccessPasswd(passwd);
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

// The transfer works on copies of both arrays (facade/FacadeCalls.h).
int DevFunctions_M::TxferSpiData(const ByteArray& dataTx, ByteArray& dataRx) {
    return detail::FacadeOn(detail::NativeObject(Functions_UM)).TxferSpiData(dataTx, dataRx);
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
