/// @file
/// Object facade for callers on a managed runtime: DevIO bundles one wrapper per native class.
/// Text is UTF-16 or absent, byte arrays know their length or are absent; every method calls one
/// native method and returns its result.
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

/// Text at the facade's boundary: UTF-16 code units, or absent (std::nullopt).
using Text = std::optional<std::u16string>;
/// A byte array at the facade's boundary: bytes that know their length, or absent (std::nullopt).
using ByteArray = std::optional<std::vector<std::uint8_t>>;

/// The switch and selector values of the facade.
class TARVIK_INTERFACE_API DllConstants {
public:
    static constexpr int OFF = 0;                    ///< A switch turned off.
    static constexpr int DISABLED = 0;               ///< A feature disabled.
    static constexpr int ON = 1;                     ///< A switch turned on.
    static constexpr int ENABLED = 1;                ///< A feature enabled.
    static constexpr int CURRENT_SETTINGS_ONLY = 0;  ///< Selector: the current copy.
    static constexpr int PWRUP_DEFAULTS_ONLY = 1;    ///< Selector: the power-up copy.
    static constexpr int BOTH = 2;                   ///< Selector of setters: both copies.
};

/// The facade of DevFunctions: each method calls its native namesake once and returns its
/// result.
class TARVIK_API DevFunctions_M {
public:
    /// Creates the native DevFunctions object (which has no effect of its own).
    DevFunctions_M();
    /// Deletes the native object, when Dispose has not.
    ~DevFunctions_M();
    DevFunctions_M(const DevFunctions_M&) = delete;             ///< Not copyable.
    DevFunctions_M& operator=(const DevFunctions_M&) = delete;  ///< Not copyable.
    /// Releases the native object; a second call does nothing. Later calls are still served,
    /// by a stand-in native object (the native classes hold no state).
    void Dispose();

    /// @copydoc DevFunctions::WriteEEProm
    int WriteEEProm(std::uint8_t address, std::uint8_t content);
    /// @copydoc DevFunctions::ReadEEProm
    int ReadEEProm(std::uint8_t address);
    /// @copydoc DevFunctions::GetGpioPinDir
    int GetGpioPinDir();
    /// @copydoc DevFunctions::SetGpioPinDir
    int SetGpioPinDir(std::uint16_t gpioPinDirs);
    /// @copydoc DevFunctions::GetGpioPinVal
    int GetGpioPinVal();
    /// @copydoc DevFunctions::SetGpioPinVal
    int SetGpioPinVal(std::uint16_t gpioPinVals);
    /// Presents the access password: the text's UTF-8 bytes, of which the chip takes the first
    /// 8 (copies are wiped before they are released).
    /// @param passwd The password; absent text reaches the native method as a null pointer.
    /// @return As DevFunctions::EnterAccessPasswd: 0 when the chip accepted it; ERR_PARAM_1 for
    ///         absent text or fewer than 8 bytes; or the chip's refusal.
    int EnterAccessPasswd(const Text& passwd);
    /// @copydoc DevFunctions::GetPasswdAttmptCnt
    int GetPasswdAttmptCnt();
    /// @copydoc DevFunctions::GetPasswdAccessStatus
    int GetPasswdAccessStatus();
    /// @copydoc DevFunctions::RequestSpiBusRel
    int RequestSpiBusRel();
    /// One SPI transaction of the chip's current transfer size, through copies of both arrays:
    /// dataRx receives the whole receive copy (zeros beyond what was received) whatever the
    /// result, and keeps its length.
    /// @param dataTx The bytes to send: at least the transfer size.
    /// @param dataRx Receives the bytes read: at least the transfer size.
    /// @return As DevFunctions::TxferSpiData; ERR_PARAM_1 for an absent array (nothing sent) or
    ///         one shorter than the transfer size (after the settings read, before any chunk).
    int TxferSpiData(const ByteArray& dataTx, ByteArray& dataRx);
    /// @copydoc DevFunctions::CancelSpiTxfer
    int CancelSpiTxfer();
    /// @copydoc DevFunctions::GetEvntCntFromIntPin
    int GetEvntCntFromIntPin();
    /// @copydoc DevFunctions::GetSpiBusRelExtReqStatus
    int GetSpiBusRelExtReqStatus();
    /// @copydoc DevFunctions::GetSpiBusCurOwner
    int GetSpiBusCurOwner();

private:
    std::unique_ptr<DevFunctions> Functions_UM;  ///< The native object; null after Dispose.
};

/// The facade of DevSettings: each method calls its native namesake once and returns its
/// result.
class TARVIK_API DevSettings_M {
public:
    /// Creates the native DevSettings object for the IDs, which initialises the process-wide
    /// device link.
    /// @param vendorID The USB vendor ID that discovery matches.
    /// @param productID The USB product ID that discovery matches.
    DevSettings_M(std::uint32_t vendorID, std::uint32_t productID);
    /// Deletes the native object (releasing the cached USB strings), when Dispose has not.
    ~DevSettings_M();
    DevSettings_M(const DevSettings_M&) = delete;             ///< Not copyable.
    DevSettings_M& operator=(const DevSettings_M&) = delete;  ///< Not copyable.
    /// Releases the native object; a second call does nothing. Later calls are still served,
    /// by a stand-in native object (the native classes hold no state).
    void Dispose();

    /// Reads the USB serial-number string.
    /// @return The string, or absent text when the native read failed.
    Text GetSerialNumber();
    /// @copydoc DevSettings::GetConnectionStatus
    bool GetConnectionStatus();
    /// The USB vendor ID of the USB key parameters.
    /// @return The ID (0 to 65535), or a return code: DevSettings::GetVid reduced to 32 bits.
    int GetVid();
    /// The USB product ID of the USB key parameters.
    /// @return The ID (0 to 65535), or a return code: DevSettings::GetPid reduced to 32 bits.
    int GetPid();
    /// @copydoc DevSettings::SetVidPid
    int SetVidPid(std::uint32_t vid, std::uint32_t pid);
    /// @copydoc DevSettings::GetPwrConfigSrc
    int GetPwrConfigSrc();
    /// @copydoc DevSettings::GetPwrConfigRmtWkupCpbl
    int GetPwrConfigRmtWkupCpbl();
    /// @copydoc DevSettings::SetPwrConfig
    int SetPwrConfig(int pwrSrc, bool isRmtWkupCpble);
    /// @copydoc DevSettings::GetReqdCurrentLd
    int GetReqdCurrentLd();
    /// @copydoc DevSettings::SetReqdCurrentLd
    int SetReqdCurrentLd(int current);
    /// Reads the USB manufacturer string.
    /// @return The string, or absent text when the native read failed.
    Text GetStringManufacturer();
    /// @copydoc DevSettings::SetStringManufacturer
    /// Absent text reaches the native method as a null pointer.
    int SetStringManufacturer(const Text& newString);
    /// Reads the USB product string.
    /// @return The string, or absent text when the native read failed.
    Text GetStringDescriptor();
    /// @copydoc DevSettings::SetStringDescriptor
    /// Absent text reaches the native method as a null pointer.
    int SetStringDescriptor(const Text& newString);
    /// @copydoc DevSettings::GetPermanentDevLockStatus
    int GetPermanentDevLockStatus();
    /// @copydoc DevSettings::SetPermanentDevLock
    int SetPermanentDevLock();
    /// @copydoc DevSettings::GetPasswdEnStatus
    int GetPasswdEnStatus();
    /// @copydoc DevSettings::SetPasswdEnStatus
    /// The password goes out as its UTF-8 bytes; absent text is a null pointer.
    int SetPasswdEnStatus(bool onOff, const Text& newPasswd);
    /// @copydoc DevSettings::SetNewPasswd
    /// Both passwords go out as their UTF-8 bytes; absent text is a null pointer.
    int SetNewPasswd(const Text& curPasswd, const Text& newPasswd);
    /// @copydoc DevSettings::SetAllChipSettings
    /// Elements 0 to 8 of gpioPinDes are used; an absent or shorter array gives ERR_PARAM_1.
    int SetAllChipSettings(int whichToSet, const ByteArray& gpioPinDes, int gpioDfltOutput,
                           int gpioDfltDir, bool rmtWkupEn, std::uint8_t intPinMd,
                           bool spiBusRelEn);
    /// @copydoc DevSettings::GetGpioDfltOutput
    int GetGpioDfltOutput(int whichToGet);
    /// @copydoc DevSettings::GetGpioDfltDirection
    int GetGpioDfltDirection(int whichToGet);
    /// Reads the nine GPIO pin designations into elements 0 to 8 of gpioPinDes.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @param gpioPinDes An array of at least 9 bytes; written only when the result is 0.
    /// @return As DevSettings::GetGpioPinDesignations; ERR_PARAM_1 for an absent or shorter
    ///         array (nothing sent).
    int GetGpioPinDesignations(int whichToGet, ByteArray& gpioPinDes);
    /// @copydoc DevSettings::SetGpioConfig
    /// Elements 0 to 8 of gpioPinDes are used; an absent or shorter array gives ERR_PARAM_1.
    int SetGpioConfig(int whichToSet, const ByteArray& gpioPinDes, int gpioOutputDflt, int gpioDir);
    /// @copydoc DevSettings::GetRmtWkupEnStatus
    int GetRmtWkupEnStatus(int whichToGet);
    /// @copydoc DevSettings::SetRmtWkupEnStatus
    int SetRmtWkupEnStatus(int whichToSet, bool enStatus);
    /// @copydoc DevSettings::GetInterruptPinMode
    int GetInterruptPinMode(int whichToGet);
    /// @copydoc DevSettings::SetInterruptPinMode
    int SetInterruptPinMode(int whichToSet, int intPinMd);
    /// @copydoc DevSettings::GetSpiBusReleaseEnStatus
    int GetSpiBusReleaseEnStatus(int whichToGet);
    /// @copydoc DevSettings::SetSpiBusReleaseEnStatus
    int SetSpiBusReleaseEnStatus(int whichToSet, bool spiBusRelEn);
    /// @copydoc DevSettings::SetAllSpiSettings
    int SetAllSpiSettings(int whichToSet, std::uint32_t bitRate, std::uint16_t idleCsVal,
                          std::uint16_t activeCsVal, std::uint16_t csToDataDly,
                          std::uint16_t dataToDataDly, std::uint16_t dataToCsDly,
                          std::uint16_t txferSize, std::uint8_t spiMd);
    /// @copydoc DevSettings::GetSpiBitRate
    int GetSpiBitRate(int whichToGet);
    /// @copydoc DevSettings::SetSpiBitRate
    int SetSpiBitRate(int whichToSet, std::uint32_t bitRate);
    /// @copydoc DevSettings::GetSpiCsIdleValue
    int GetSpiCsIdleValue(int whichToGet);
    /// @copydoc DevSettings::GetSpiCsActiveValue
    int GetSpiCsActiveValue(int whichToGet);
    /// @copydoc DevSettings::SetSpiCsValues
    int SetSpiCsValues(int whichToSet, std::uint16_t csIdleVal, std::uint16_t csActiveVal);
    /// @copydoc DevSettings::GetSpiDelayCsToData
    int GetSpiDelayCsToData(int whichToGet);
    /// @copydoc DevSettings::GetSpiDelayDataToData
    int GetSpiDelayDataToData(int whichToGet);
    /// @copydoc DevSettings::GetSpiDelayDataToCs
    int GetSpiDelayDataToCs(int whichToGet);
    /// @copydoc DevSettings::SetSpiDelays
    int SetSpiDelays(int whichToSet, std::uint16_t csToDataDly, std::uint16_t dataToDataDly,
                     std::uint16_t dataToCsDly);
    /// @copydoc DevSettings::GetSpiTxferSize
    int GetSpiTxferSize(int whichToGet);
    /// @copydoc DevSettings::SetSpiTxferSize
    int SetSpiTxferSize(int whichToSet, std::uint16_t txferSize);
    /// @copydoc DevSettings::GetSpiMode
    int GetSpiMode(int whichToGet);
    /// @copydoc DevSettings::SetSpiMode
    int SetSpiMode(int whichToSet, std::uint8_t spiMode);

private:
    std::unique_ptr<DevSettings> Settings_UM;  ///< The native object; null after Dispose.
};

/// The facade of DevSpecial: each method calls its native namesake once and returns its
/// result.
class TARVIK_API DevSpecial_M {
public:
    /// Creates the native DevSpecial object (which has no effect of its own).
    DevSpecial_M();
    /// Deletes the native object, when Dispose has not.
    ~DevSpecial_M();
    DevSpecial_M(const DevSpecial_M&) = delete;             ///< Not copyable.
    DevSpecial_M& operator=(const DevSpecial_M&) = delete;  ///< Not copyable.
    /// Releases the native object; a second call does nothing. Later calls are still served,
    /// by a stand-in native object (the native classes hold no state).
    void Dispose();

    /// @copydoc DevSpecial::GetDevCount
    int GetDevCount();
    /// @copydoc DevSpecial::GetSelectedDevNum
    int GetSelectedDevNum();
    /// The selected device's path.
    /// @return The path decoded from UTF-8 (an empty text before discovery found a device);
    ///         never absent.
    Text GetSelectedDevInfo();
    /// @copydoc DevSpecial::SelectDev
    int SelectDev(int devNum);

private:
    std::unique_ptr<DevSpecial> Special_UM;  ///< The native object; null after Dispose.
};

/// One wrapper per native class for a chip with the given vendor and product ID.
class TARVIK_API DevIO {
public:
    /// Constructs Settings first (its native object initialises the process-wide device link
    /// for the IDs), then Functions, then Special.
    /// @param vendorID The USB vendor ID that discovery matches.
    /// @param productID The USB product ID that discovery matches.
    DevIO(std::uint32_t vendorID, std::uint32_t productID);
    /// Does nothing: the three wrappers stay working until each is disposed itself.
    void Dispose();

    std::shared_ptr<DevFunctions_M> Functions;  ///< The runtime operations.
    std::shared_ptr<DevSettings_M> Settings;    ///< The configuration.
    std::shared_ptr<DevSpecial_M> Special;      ///< The device selection.
};

}  // namespace Tarvik
