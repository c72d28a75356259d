// The configuration wrapper: each method calls its DevSettings namesake.
#include "facade/FacadeCalls.h"
#include "facade/NativeObject.h"

#include <tarvik/DevIO.h>

namespace Tarvik {

// The wrapper is the sole owner of its native object, which lives until Dispose or the wrapper's
// destructor, whichever comes first.
DevSettings_M::DevSettings_M(std::uint32_t vendorID, std::uint32_t productID)
    : Settings_UM(std::make_unique<DevSettings>(vendorID, productID)) {}
// After Dispose the pointer is already empty, so destruction then releases nothing a second time.
DevSettings_M::~DevSettings_M() = default;
// The native object's destructor releases the cached USB strings.
void DevSettings_M::Dispose() { Settings_UM.reset(); }

// USB key parameters. The native ID getters answer an ID (0 to 65535) or a return code widened
// with its sign: the low 32 bits are the same ID or the same code.
bool DevSettings_M::GetConnectionStatus() {
    // A bool leaves no room for a return code, so the caller learns only yes or no here, unlike
    // with the int methods.
    return detail::NativeObject(Settings_UM).GetConnectionStatus();
}
// For example, 0x1234 comes out as 4660, and a code of -4 that was widened with its sign comes out
// as -4 again.
int DevSettings_M::GetVid() { return static_cast<int>(detail::NativeObject(Settings_UM).GetVid()); }
int DevSettings_M::GetPid() { return static_cast<int>(detail::NativeObject(Settings_UM).GetPid()); }
int DevSettings_M::SetVidPid(std::uint32_t vid, std::uint32_t pid) {
    // Both IDs are passed on at their full 32 bits. A value such as 0x10000 reaches the native
    // method as it is and is not cut to 0 on the way.
    return detail::NativeObject(Settings_UM).SetVidPid(vid, pid);
}
int DevSettings_M::GetPwrConfigSrc() { return detail::NativeObject(Settings_UM).GetPwrConfigSrc(); }
int DevSettings_M::GetPwrConfigRmtWkupCpbl() {
    return detail::NativeObject(Settings_UM).GetPwrConfigRmtWkupCpbl();
}
int DevSettings_M::SetPwrConfig(int pwrSrc, bool isRmtWkupCpble) {
    return detail::NativeObject(Settings_UM).SetPwrConfig(pwrSrc, isRmtWkupCpble);
}
int DevSettings_M::GetReqdCurrentLd() {
    return detail::NativeObject(Settings_UM).GetReqdCurrentLd();
}
int DevSettings_M::SetReqdCurrentLd(int current) {
    return detail::NativeObject(Settings_UM).SetReqdCurrentLd(current);
}

// USB strings: wide text in and out (facade/FacadeCalls.h).
Text DevSettings_M::GetSerialNumber() {
    return detail::FacadeOn(detail::NativeObject(Settings_UM)).GetSerialNumber();
}
Text DevSettings_M::GetStringManufacturer() {
    return detail::FacadeOn(detail::NativeObject(Settings_UM)).GetStringManufacturer();
}
int DevSettings_M::SetStringManufacturer(const Text& newString) {
    return detail::FacadeOn(detail::NativeObject(Settings_UM)).SetStringManufacturer(newString);
}
Text DevSettings_M::GetStringDescriptor() {
    return detail::FacadeOn(detail::NativeObject(Settings_UM)).GetStringDescriptor();
}
int DevSettings_M::SetStringDescriptor(const Text& newString) {
    return detail::FacadeOn(detail::NativeObject(Settings_UM)).SetStringDescriptor(newString);
}

// Access protection: passwords as narrow text in.
int DevSettings_M::GetPermanentDevLockStatus() {
    return detail::NativeObject(Settings_UM).GetPermanentDevLockStatus();
}
int DevSettings_M::SetPermanentDevLock() {
    return detail::NativeObject(Settings_UM).SetPermanentDevLock();
}
int DevSettings_M::GetPasswdEnStatus() {
    return detail::NativeObject(Settings_UM).GetPasswdEnStatus();
}
int DevSettings_M::SetPasswdEnStatus(bool onOff, const Text& newPasswd) {
    return detail::FacadeOn(detail::NativeObject(Settings_UM)).SetPasswdEnStatus(onOff, newPasswd);
}
int DevSettings_M::SetNewPasswd(const Text& curPasswd, const Text& newPasswd) {
    return detail::FacadeOn(detail::NativeObject(Settings_UM)).SetNewPasswd(curPasswd, newPasswd);
}

// GPIO configuration: the pin designations as nine bytes in or out (facade/FacadeCalls.h).
int DevSettings_M::SetAllChipSettings(int whichToSet, const ByteArray& gpioPinDes,
                                      int gpioDfltOutput, int gpioDfltDir, bool rmtWkupEn,
                                      std::uint8_t intPinMd, bool spiBusRelEn) {
    return detail::FacadeOn(detail::NativeObject(Settings_UM))
        .SetAllChipSettings(whichToSet, gpioPinDes, gpioDfltOutput, gpioDfltDir, rmtWkupEn,
                            intPinMd, spiBusRelEn);
}
int DevSettings_M::GetGpioDfltOutput(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetGpioDfltOutput(whichToGet);
}
int DevSettings_M::GetGpioDfltDirection(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetGpioDfltDirection(whichToGet);
}
int DevSettings_M::GetGpioPinDesignations(int whichToGet, ByteArray& gpioPinDes) {
    return detail::FacadeOn(detail::NativeObject(Settings_UM))
        .GetGpioPinDesignations(whichToGet, gpioPinDes);
}
int DevSettings_M::SetGpioConfig(int whichToSet, const ByteArray& gpioPinDes, int gpioOutputDflt,
                                 int gpioDir) {
    return detail::FacadeOn(detail::NativeObject(Settings_UM))
        .SetGpioConfig(whichToSet, gpioPinDes, gpioOutputDflt, gpioDir);
}
int DevSettings_M::GetRmtWkupEnStatus(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetRmtWkupEnStatus(whichToGet);
}
int DevSettings_M::SetRmtWkupEnStatus(int whichToSet, bool enStatus) {
    return detail::NativeObject(Settings_UM).SetRmtWkupEnStatus(whichToSet, enStatus);
}
int DevSettings_M::GetInterruptPinMode(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetInterruptPinMode(whichToGet);
}
int DevSettings_M::SetInterruptPinMode(int whichToSet, int intPinMd) {
    return detail::NativeObject(Settings_UM).SetInterruptPinMode(whichToSet, intPinMd);
}
int DevSettings_M::GetSpiBusReleaseEnStatus(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetSpiBusReleaseEnStatus(whichToGet);
}
int DevSettings_M::SetSpiBusReleaseEnStatus(int whichToSet, bool spiBusRelEn) {
    return detail::NativeObject(Settings_UM).SetSpiBusReleaseEnStatus(whichToSet, spiBusRelEn);
}

// SPI transfer settings.
int DevSettings_M::SetAllSpiSettings(int whichToSet, std::uint32_t bitRate, std::uint16_t idleCsVal,
                                     std::uint16_t activeCsVal, std::uint16_t csToDataDly,
                                     std::uint16_t dataToDataDly, std::uint16_t dataToCsDly,
                                     std::uint16_t txferSize, std::uint8_t spiMd) {
    // The data-to-data delay comes before the data-to-CS delay in this argument list, the reverse
    // of their order on the wire (see SpiSettingsRecord.cpp). All the 16-bit arguments share one
    // type, so a swapped pair would compile and set the wrong timing.
    return detail::NativeObject(Settings_UM)
        .SetAllSpiSettings(whichToSet, bitRate, idleCsVal, activeCsVal, csToDataDly, dataToDataDly,
                           dataToCsDly, txferSize, spiMd);
}
int DevSettings_M::GetSpiBitRate(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetSpiBitRate(whichToGet);
}
int DevSettings_M::SetSpiBitRate(int whichToSet, std::uint32_t bitRate) {
    return detail::NativeObject(Settings_UM).SetSpiBitRate(whichToSet, bitRate);
}
int DevSettings_M::GetSpiCsIdleValue(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetSpiCsIdleValue(whichToGet);
}
int DevSettings_M::GetSpiCsActiveValue(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetSpiCsActiveValue(whichToGet);
}
int DevSettings_M::SetSpiCsValues(int whichToSet, std::uint16_t csIdleVal,
                                  std::uint16_t csActiveVal) {
    // Idle value first, then active, in both lists. The types are the same, so only the order
    // tells them apart.
    return detail::NativeObject(Settings_UM).SetSpiCsValues(whichToSet, csIdleVal, csActiveVal);
}
int DevSettings_M::GetSpiDelayCsToData(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetSpiDelayCsToData(whichToGet);
}
int DevSettings_M::GetSpiDelayDataToData(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetSpiDelayDataToData(whichToGet);
}
int DevSettings_M::GetSpiDelayDataToCs(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetSpiDelayDataToCs(whichToGet);
}
int DevSettings_M::SetSpiDelays(int whichToSet, std::uint16_t csToDataDly,
                                std::uint16_t dataToDataDly, std::uint16_t dataToCsDly) {
    // Same order as in SetAllSpiSettings: CS to data, data to data, data to CS. The three are set
    // together, so a caller that wants to change one must supply the present values of the other
    // two.
    return detail::NativeObject(Settings_UM)
        .SetSpiDelays(whichToSet, csToDataDly, dataToDataDly, dataToCsDly);
}
int DevSettings_M::GetSpiTxferSize(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetSpiTxferSize(whichToGet);
}
int DevSettings_M::SetSpiTxferSize(int whichToSet, std::uint16_t txferSize) {
    // The parameter holds 0 to 65535. A larger integer is reduced when the caller's argument is
    // converted, so 65536 arrives as 0 and the native method can't tell; callers must check wider
    // values themselves.
    return detail::NativeObject(Settings_UM).SetSpiTxferSize(whichToSet, txferSize);
}
int DevSettings_M::GetSpiMode(int whichToGet) {
    return detail::NativeObject(Settings_UM).GetSpiMode(whichToGet);
}
int DevSettings_M::SetSpiMode(int whichToSet, std::uint8_t spiMode) {
    // The same holds for the mode with eight bits: 256 would arrive as 0.
    return detail::NativeObject(Settings_UM).SetSpiMode(whichToSet, spiMode);
}

}  // namespace Tarvik
