// Object facade for callers on a managed runtime: DevIO bundles one wrapper per native class.
// Text is UTF-16 or absent, byte arrays know their length or are absent; every method calls one
// native method and returns its result.
#pragma once

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/Export.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik {

using Text = std::optional<std::u16string>;
using ByteArray = std::optional<std::vector<std::uint8_t>>;

class TARVIK_INTERFACE_API DllConstants {
public:
    static constexpr int OFF = 0;
    static constexpr int DISABLED = 0;
    static constexpr int ON = 1;
    static constexpr int ENABLED = 1;
    static constexpr int CURRENT_SETTINGS_ONLY = 0;
    static constexpr int PWRUP_DEFAULTS_ONLY = 1;
    static constexpr int BOTH = 2;
};

class TARVIK_API DevFunctions_M {
public:
    DevFunctions_M();
    ~DevFunctions_M();
    DevFunctions_M(const DevFunctions_M&) = delete;
    DevFunctions_M& operator=(const DevFunctions_M&) = delete;
    void Dispose();

    int WriteEEProm(std::uint8_t address, std::uint8_t content);
    int ReadEEProm(std::uint8_t address);
    int GetGpioPinDir();
    int SetGpioPinDir(std::uint16_t gpioPinDirs);
    int GetGpioPinVal();
    int SetGpioPinVal(std::uint16_t gpioPinVals);
    int EnterAccessPasswd(const Text& passwd);
    int GetPasswdAttmptCnt();
    int GetPasswdAccessStatus();
    int RequestSpiBusRel();
    int TxferSpiData(const ByteArray& dataTx, ByteArray& dataRx);
    int CancelSpiTxfer();
    int GetEvntCntFromIntPin();
    int GetSpiBusRelExtReqStatus();
    int GetSpiBusCurOwner();

private:
    std::unique_ptr<DevFunctions> Functions_UM;
};

class TARVIK_API DevSettings_M {
public:
    DevSettings_M(std::uint32_t vendorID, std::uint32_t productID);
    ~DevSettings_M();
    DevSettings_M(const DevSettings_M&) = delete;
    DevSettings_M& operator=(const DevSettings_M&) = delete;
    void Dispose();

    Text GetSerialNumber();
    bool GetConnectionStatus();
    int GetVid();
    int GetPid();
    int SetVidPid(std::uint32_t vid, std::uint32_t pid);
    int GetPwrConfigSrc();
    int GetPwrConfigRmtWkupCpbl();
    int SetPwrConfig(int pwrSrc, bool isRmtWkupCpble);
    int GetReqdCurrentLd();
    int SetReqdCurrentLd(int current);
    Text GetStringManufacturer();
    int SetStringManufacturer(const Text& newString);
    Text GetStringDescriptor();
    int SetStringDescriptor(const Text& newString);
    int GetPermanentDevLockStatus();
    int SetPermanentDevLock();
    int GetPasswdEnStatus();
    int SetPasswdEnStatus(bool onOff, const Text& newPasswd);
    int SetNewPasswd(const Text& curPasswd, const Text& newPasswd);
    int SetAllChipSettings(int whichToSet, const ByteArray& gpioPinDes, int gpioDfltOutput,
                           int gpioDfltDir, bool rmtWkupEn, std::uint8_t intPinMd,
                           bool spiBusRelEn);
    int GetGpioDfltOutput(int whichToGet);
    int GetGpioDfltDirection(int whichToGet);
    int GetGpioPinDesignations(int whichToGet, ByteArray& gpioPinDes);
    int SetGpioConfig(int whichToSet, const ByteArray& gpioPinDes, int gpioOutputDflt, int gpioDir);
    int GetRmtWkupEnStatus(int whichToGet);
    int SetRmtWkupEnStatus(int whichToSet, bool enStatus);
    int GetInterruptPinMode(int whichToGet);
    int SetInterruptPinMode(int whichToSet, int intPinMd);
    int GetSpiBusReleaseEnStatus(int whichToGet);
    int SetSpiBusReleaseEnStatus(int whichToSet, bool spiBusRelEn);
    int SetAllSpiSettings(int whichToSet, std::uint32_t bitRate, std::uint16_t idleCsVal,
                          std::uint16_t activeCsVal, std::uint16_t csToDataDly,
                          std::uint16_t dataToDataDly, std::uint16_t dataToCsDly,
                          std::uint16_t txferSize, std::uint8_t spiMd);
    int GetSpiBitRate(int whichToGet);
    int SetSpiBitRate(int whichToSet, std::uint32_t bitRate);
    int GetSpiCsIdleValue(int whichToGet);
    int GetSpiCsActiveValue(int whichToGet);
    int SetSpiCsValues(int whichToSet, std::uint16_t csIdleVal, std::uint16_t csActiveVal);
    int GetSpiDelayCsToData(int whichToGet);
    int GetSpiDelayDataToData(int whichToGet);
    int GetSpiDelayDataToCs(int whichToGet);
    int SetSpiDelays(int whichToSet, std::uint16_t csToDataDly, std::uint16_t dataToDataDly,
                     std::uint16_t dataToCsDly);
    int GetSpiTxferSize(int whichToGet);
    int SetSpiTxferSize(int whichToSet, std::uint16_t txferSize);
    int GetSpiMode(int whichToGet);
    int SetSpiMode(int whichToSet, std::uint8_t spiMode);

private:
    std::unique_ptr<DevSettings> Settings_UM;
};

class TARVIK_API DevSpecial_M {
public:
    DevSpecial_M();
    ~DevSpecial_M();
    DevSpecial_M(const DevSpecial_M&) = delete;
    DevSpecial_M& operator=(const DevSpecial_M&) = delete;
    void Dispose();

    int GetDevCount();
    int GetSelectedDevNum();
    Text GetSelectedDevInfo();
    int SelectDev(int devNum);

private:
    std::unique_ptr<DevSpecial> Special_UM;
};

class TARVIK_API DevIO {
public:
    DevIO(std::uint32_t vendorID, std::uint32_t productID);
    // Does nothing: the three wrappers stay working until each is disposed itself.
    void Dispose();

    std::shared_ptr<DevFunctions_M> Functions;
    std::shared_ptr<DevSettings_M> Settings;
    std::shared_ptr<DevSpecial_M> Special;
};

}  // namespace Tarvik
