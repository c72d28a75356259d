// Configuration of the selected chip: its settings blocks (current and power-up copies), USB
// key parameters and strings, and access protection. Constructing a DevSettings with IDs
// initialises the process-wide device link for that vendor and product ID.
#pragma once

#include <tarvik/Export.h>

#include <cstdint>

namespace Tarvik {

class TARVIK_API DevSettings {
public:
    // Does nothing; for short-lived objects.
    DevSettings();
    // Initialises the device link to look for vendorID/productID.
    DevSettings(std::uint32_t vendorID, std::uint32_t productID);
    // Releases the cached USB strings and nothing else.
    ~DevSettings();
    DevSettings(const DevSettings&) = default;
    DevSettings& operator=(const DevSettings&) = default;

    void DllCleanUp();
    // Runs one discovery pass; true when the selected device is connected.
    bool GetConnectionStatus();

    // USB key parameters (power-up block only).
    std::int64_t GetVid();
    std::int64_t GetPid();
    void GetVidPid(std::uint32_t* vid, std::uint32_t* pid);
    int SetVidPid(std::uint32_t vid, std::uint32_t pid);
    int GetPwrConfigSrc();
    int GetPwrConfigRmtWkupCpbl();
    int GetPwrConfig(int* pwrSrc, bool* isRmtWkupCpble);
    int SetPwrConfig(int pwrSrc, bool isRmtWkupCpble);
    int GetReqdCurrentLd();
    int SetReqdCurrentLd(int current);

    // USB strings: zero-terminated UTF-16; read buffers hold at least 30 units.
    int GetSerialNumber(char16_t* serialStr);
    int GetStringManufacturer(char16_t* manufacturerStr);
    int GetStringDescriptor(char16_t* productStr);
    int SetStringManufacturer(const char16_t* newString);
    int SetStringDescriptor(const char16_t* newString);

    // GPIO configuration; whichToGet: CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY,
    // whichToSet: those or BOTH. gpioPinDes is 9 bytes, pin 0 first.
    int GetAllChipSettings(int whichToGet, std::uint8_t* gpioPinDes, int* gpioDfltOutput,
                           int* gpioDfltDir, bool* rmtWkupEn, std::uint8_t* intPinMd,
                           bool* spiBusRelEn);
    int SetAllChipSettings(int whichToSet, const std::uint8_t* gpioPinDes, int gpioDfltOutput,
                           int gpioDfltDir, bool rmtWkupEn, std::uint8_t intPinMd,
                           bool spiBusRelEn);
    int GetGpioPinDesignations(int whichToGet, std::uint8_t* gpioPinDes);
    int GetGpioDfltOutput(int whichToGet);
    int GetGpioDfltDirection(int whichToGet);
    int GetGpioConfig(int whichToGet, std::uint8_t* gpioPinDes, int* gpioOutputDflt, int* gpioDir);
    int SetGpioConfig(int whichToSet, const std::uint8_t* gpioPinDes, int gpioOutputDflt,
                      int gpioDir);
    int GetRmtWkupEnStatus(int whichToGet);
    int SetRmtWkupEnStatus(int whichToSet, bool enStatus);
    int GetInterruptPinMode(int whichToGet);
    int SetInterruptPinMode(int whichToSet, int intPinMd);
    int GetSpiBusReleaseEnStatus(int whichToGet);
    int SetSpiBusReleaseEnStatus(int whichToSet, bool spiBusRelEn);

    // Access protection (power-up copy).
    int GetPermanentDevLockStatus();
    int SetPermanentDevLock();
    int GetPasswdEnStatus();
    int SetPasswdEnStatus(bool onOff, const char* newPasswd);
    int SetNewPasswd(const char* curPasswd, const char* newPasswd);

    // SPI transfer settings.
    int GetAllSpiSettings(int whichToGet, std::uint32_t* bitRate, std::uint16_t* idleCsVal,
                          std::uint16_t* activeCsVal, std::uint16_t* csToDataDly,
                          std::uint16_t* dataToDataDly, std::uint16_t* dataToCsDly,
                          std::uint16_t* txferSize, std::uint8_t* spiMd);
    int SetAllSpiSettings(int whichToSet, std::uint32_t bitRate, std::uint16_t idleCsVal,
                          std::uint16_t activeCsVal, std::uint16_t csToDataDly,
                          std::uint16_t dataToDataDly, std::uint16_t dataToCsDly,
                          std::uint16_t txferSize, std::uint8_t spiMd);
    int GetSpiBitRate(int whichToGet);
    int SetSpiBitRate(int whichToSet, std::uint32_t bitRate);
    int GetSpiCsIdleValue(int whichToGet);
    int GetSpiCsActiveValue(int whichToGet);
    int GetSpiCsValues(int whichToGet, std::uint16_t* csIdleVal, std::uint16_t* csActiveVal);
    int SetSpiCsValues(int whichToSet, std::uint16_t csIdleVal, std::uint16_t csActiveVal);
    int GetSpiDelayCsToData(int whichToGet);
    int GetSpiDelayDataToData(int whichToGet);
    int GetSpiDelayDataToCs(int whichToGet);
    int GetSpiDelays(int whichToGet, std::uint16_t* csToDataDly, std::uint16_t* dataToDataDly,
                     std::uint16_t* dataToCsDly);
    int SetSpiDelays(int whichToSet, std::uint16_t csToDataDly, std::uint16_t dataToDataDly,
                     std::uint16_t dataToCsDly);
    int GetSpiTxferSize(int whichToGet);
    int SetSpiTxferSize(int whichToSet, std::uint16_t txferSize);
    int GetSpiMode(int whichToGet);
    int SetSpiMode(int whichToSet, std::uint8_t spiMode);
};

}  // namespace Tarvik
