/// @file
/// Configuration of the selected chip: its settings blocks (current and power-up copies), USB
/// key parameters and strings, and access protection. Constructing a DevSettings with IDs
/// initialises the process-wide device link for that vendor and product ID.
#pragma once

#include <tarvik/Export.h>

#include <cstdint>

namespace Tarvik {

/// Configuration of the selected chip: its settings blocks (a current copy in effect now and a
/// power-up copy that takes effect at the next power-up), USB key parameters and strings, and
/// access protection. The class holds no data of its own; the device link and the cached USB
/// strings are process-wide.
///
/// Results common to every operation that talks to the chip: ERR_REPORT_WRITE when the request
/// could not be sent (no device, or the write failed), ERR_REPORT_READ when no answer came,
/// ERR_CMD_ECHO when the answer belongs to another command, ERR_DEV_LOCKED,
/// ERR_PASSWD_REQUIRED or ERR_PASSWD_BLOCKED when the chip refused access (status 0xFB), and any
/// other non-zero chip status byte (1 to 255) passed on. A setter reads each copy it changes
/// and writes it back whole, current copy first; the first failure ends it, and nothing is
/// undone.
class TARVIK_API DevSettings {
public:
    /// Does nothing: for short-lived objects that use the link as it is.
    DevSettings();
    /// Initialises the process-wide device link to look for a vendor and product ID: closes every
    /// handle it holds, empties the device table and releases the cached USB strings. No I/O.
    /// @param vendorID The USB vendor ID that discovery matches.
    /// @param productID The USB product ID that discovery matches.
    DevSettings(std::uint32_t vendorID, std::uint32_t productID);
    /// Releases the cached USB strings and nothing else.
    ~DevSettings();
    /// Copies the (empty) object; the link is process-wide.
    DevSettings(const DevSettings&) = default;
    /// Copies the (empty) object; the link is process-wide.
    /// @return This object.
    DevSettings& operator=(const DevSettings&) = default;

    /// Releases the cached USB strings.
    void DllCleanUp();
    /// Runs one discovery pass.
    /// @return True when the selected device is present and connected.
    bool GetConnectionStatus();

    /// The USB vendor ID of the USB key parameters (power-up block).
    /// @return The ID (0 to 65535), or a common result widened to 64 bits.
    std::int64_t GetVid();
    /// The USB product ID of the USB key parameters (power-up block).
    /// @return The ID (0 to 65535), or a common result widened to 64 bits.
    std::int64_t GetPid();
    /// Both USB IDs of the USB key parameters in one read. Nothing is sent when either pointer
    /// is null.
    /// @param vid Receives the vendor ID, 0 when the read failed.
    /// @param pid Receives the product ID, 0 when the read failed.
    void GetVidPid(std::uint32_t* vid, std::uint32_t* pid);
    /// Sets both USB IDs of the USB key parameters (their low 16 bits); the power options and
    /// the requested current go back as read.
    /// @param vid The new vendor ID.
    /// @param pid The new product ID.
    /// @return 0 when the block was written, or a common result.
    int SetVidPid(std::uint32_t vid, std::uint32_t pid);
    /// The power source of the USB key parameters.
    /// @return 0 bus-powered, 1 self-powered; ERR_FIELD_VALUE when the block says neither; or
    ///         a common result.
    int GetPwrConfigSrc();
    /// Whether the USB key parameters declare remote wake-up capability.
    /// @return 1 or 0, or a common result.
    int GetPwrConfigRmtWkupCpbl();
    /// The power source and remote wake-up capability in one read.
    /// @param pwrSrc Receives 0 (bus-powered) or 1 (self-powered) on success.
    /// @param isRmtWkupCpble Receives the capability on success.
    /// @return 0 with both written; ERR_PARAM_1 for a null pointer (nothing sent);
    ///         ERR_FIELD_VALUE when the block names no power source; or a common result. Both
    ///         stay untouched on failure.
    int GetPwrConfig(int* pwrSrc, bool* isRmtWkupCpble);
    /// Sets the power source and remote wake-up capability of the USB key parameters (the other
    /// bits of the power options byte become 0).
    /// @param pwrSrc 0 bus-powered, 1 self-powered.
    /// @param isRmtWkupCpble Whether remote wake-up is declared.
    /// @return 0 when the block was written; ERR_PARAM_1 for another pwrSrc (nothing sent); or
    ///         a common result.
    int SetPwrConfig(int pwrSrc, bool isRmtWkupCpble);
    /// The bus current the USB key parameters request.
    /// @return The current in mA, or a common result.
    int GetReqdCurrentLd();
    /// Sets the bus current the USB key parameters request.
    /// @param current The current in mA: even, 100 to 500.
    /// @return 0 when the block was written; ERR_PARAM_1 for another current (nothing sent); or
    ///         a common result.
    int SetReqdCurrentLd(int current);

    /// Reads the USB serial-number string; its copy stays cached until the next read, a
    /// DllCleanUp or a DevSettings destructor.
    /// @param serialStr A buffer of at least 30 units; receives the zero-terminated UTF-16
    ///        string on success and stays untouched otherwise.
    /// @return 0; ERR_PARAM_1 for a null buffer (nothing sent); or a common result.
    int GetSerialNumber(char16_t* serialStr);
    /// Reads the USB manufacturer string.
    /// @param manufacturerStr A buffer of at least 30 units; receives the zero-terminated UTF-16
    ///        string on success and stays untouched otherwise.
    /// @return 0; ERR_PARAM_1 for a null buffer (nothing sent); or a common result.
    int GetStringManufacturer(char16_t* manufacturerStr);
    /// Reads the USB product string.
    /// @param productStr A buffer of at least 30 units; receives the zero-terminated UTF-16
    ///        string on success and stays untouched otherwise.
    /// @return 0; ERR_PARAM_1 for a null buffer (nothing sent); or a common result.
    int GetStringDescriptor(char16_t* productStr);
    /// Writes the USB manufacturer string.
    /// @param newString A zero-terminated UTF-16 string of at most 29 units.
    /// @return 0 when the chip stored it; ERR_PARAM_1 for a null or longer string (nothing
    ///         sent); or a common result.
    int SetStringManufacturer(const char16_t* newString);
    /// Writes the USB product string.
    /// @param newString A zero-terminated UTF-16 string of at most 29 units.
    /// @return 0 when the chip stored it; ERR_PARAM_1 for a null or longer string (nothing
    ///         sent); or a common result.
    int SetStringDescriptor(const char16_t* newString);

    /// Reads the whole GPIO part of the chip settings block.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @param gpioPinDes Receives the nine pin designations, pin 0 first.
    /// @param gpioDfltOutput Receives the default output word.
    /// @param gpioDfltDir Receives the default direction word.
    /// @param rmtWkupEn Receives whether remote wake-up is enabled.
    /// @param intPinMd Receives the interrupt pin mode (0 to 7).
    /// @param spiBusRelEn Receives whether SPI bus release is enabled.
    /// @return 0 with every output written; ERR_PARAM_1 for another selector or a null pointer
    ///         (nothing sent); or a common result, with every output untouched.
    int GetAllChipSettings(int whichToGet, std::uint8_t* gpioPinDes, int* gpioDfltOutput,
                           int* gpioDfltDir, bool* rmtWkupEn, std::uint8_t* intPinMd,
                           bool* spiBusRelEn);
    /// Writes the whole GPIO part of the chip settings block.
    /// @param whichToSet CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY or BOTH: the copies to change.
    /// @param gpioPinDes The nine pin designations, pin 0 first.
    /// @param gpioDfltOutput The default output word (its low 16 bits).
    /// @param gpioDfltDir The default direction word (its low 16 bits).
    /// @param rmtWkupEn Whether remote wake-up is enabled.
    /// @param intPinMd The interrupt pin mode (its low 3 bits).
    /// @param spiBusRelEn Whether SPI bus release is enabled.
    /// @return 0 when every chosen copy was written; ERR_PARAM_1 for another selector or a null
    ///         gpioPinDes (nothing sent); or a common result.
    int SetAllChipSettings(int whichToSet, const std::uint8_t* gpioPinDes, int gpioDfltOutput,
                           int gpioDfltDir, bool rmtWkupEn, std::uint8_t intPinMd,
                           bool spiBusRelEn);
    /// Reads the nine GPIO pin designations.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @param gpioPinDes Receives the designations, pin 0 first, on success.
    /// @return 0; ERR_PARAM_1 for another selector or a null buffer (nothing sent); or a common
    ///         result.
    int GetGpioPinDesignations(int whichToGet, std::uint8_t* gpioPinDes);
    /// The GPIO default output word. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return The word (bit n: pin n); ERR_PARAM_1 for another selector (nothing sent); or a
    ///         common result.
    int GetGpioDfltOutput(int whichToGet);
    /// The GPIO default direction word. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return The word (bit n: pin n; 1 input); ERR_PARAM_1 for another selector (nothing sent);
    /// or a
    ///         common result.
    int GetGpioDfltDirection(int whichToGet);
    /// Reads the pin designations and both default words.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @param gpioPinDes Receives the nine designations, pin 0 first.
    /// @param gpioOutputDflt Receives the default output word.
    /// @param gpioDir Receives the default direction word.
    /// @return 0 with every output written; ERR_PARAM_1 for another selector or a null pointer
    ///         (nothing sent); or a common result, with every output untouched.
    int GetGpioConfig(int whichToGet, std::uint8_t* gpioPinDes, int* gpioOutputDflt, int* gpioDir);
    /// Writes the pin designations and both default words; the option bits keep their values.
    /// @param whichToSet CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY or BOTH: the copies to change.
    /// @param gpioPinDes The nine designations, pin 0 first.
    /// @param gpioOutputDflt The default output word (its low 16 bits).
    /// @param gpioDir The default direction word (its low 16 bits).
    /// @return 0 when every chosen copy was written; ERR_PARAM_1 for another selector or a null
    ///         gpioPinDes (nothing sent); or a common result.
    int SetGpioConfig(int whichToSet, const std::uint8_t* gpioPinDes, int gpioOutputDflt,
                      int gpioDir);
    /// Whether remote wake-up is enabled. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return 1 or 0; ERR_PARAM_1 for another selector (nothing sent); or a
    ///         common result.
    int GetRmtWkupEnStatus(int whichToGet);
    /// Enables or disables remote wake-up. A read-modify-write of each chosen copy.
    /// @param whichToSet CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY or BOTH: the copies to change.
    /// @param enStatus True to enable.
    /// @return 0 when every chosen copy was written; ERR_PARAM_1 for another selector
    ///         (nothing sent); or a common result.
    int SetRmtWkupEnStatus(int whichToSet, bool enStatus);
    /// The interrupt pin mode. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return The mode (0 to 7); ERR_PARAM_1 for another selector (nothing sent); or a
    ///         common result.
    int GetInterruptPinMode(int whichToGet);
    /// Sets the interrupt pin mode. A read-modify-write of each chosen copy.
    /// @param whichToSet CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY or BOTH: the copies to change.
    /// @param intPinMd The mode, 0 to 4.
    /// @return 0 when every chosen copy was written; ERR_PARAM_1 for another selector;
    ///         ERR_PARAM_2 for another mode (nothing sent); or a common result.
    int SetInterruptPinMode(int whichToSet, int intPinMd);
    /// Whether SPI bus release is enabled. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return 1 or 0; ERR_PARAM_1 for another selector (nothing sent); or a
    ///         common result.
    int GetSpiBusReleaseEnStatus(int whichToGet);
    /// Enables or disables SPI bus release. A read-modify-write of each chosen copy.
    /// @param whichToSet CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY or BOTH: the copies to change.
    /// @param spiBusRelEn True to enable.
    /// @return 0 when every chosen copy was written; ERR_PARAM_1 for another selector
    ///         (nothing sent); or a common result.
    int SetSpiBusReleaseEnStatus(int whichToSet, bool spiBusRelEn);

    /// Whether the chip is locked for good (its power-up access byte).
    /// @return 1 or 0, or a common result.
    int GetPermanentDevLockStatus();
    /// Locks the chip's settings for good: writes the power-up chip settings with the locked
    /// access byte. This cannot be undone.
    /// @return 0 when the chip took it, or a common result.
    int SetPermanentDevLock();
    /// Whether password protection is on (the power-up access byte).
    /// @return 1 or 0, or a common result.
    int GetPasswdEnStatus();
    /// Turns password protection on with a new password, or off.
    /// @param onOff True: on, with newPasswd (as SetNewPasswd(nullptr, newPasswd)); false: off.
    /// @param newPasswd The new password, at least 8 bytes, when onOff is true; ignored
    ///        otherwise.
    /// @return 0 when the block was written; ERR_PARAM_2 for a missing or shorter password
    ///         (a short one before anything is sent); ERR_DEV_LOCKED for a chip locked for
    ///         good; or a common result.
    int SetPasswdEnStatus(bool onOff, const char* newPasswd);
    /// Changes the access password, or turns protection off. On a protected chip whose access
    /// has not been granted, curPasswd is presented first (not when 5 or more attempts failed).
    /// @param curPasswd The current password, or null to let the chip decide.
    /// @param newPasswd The new password (at least 8 bytes; its first 8 are stored), or null
    ///        for none: protection off and 8 zero bytes stored.
    /// @return 0 when the block was written; ERR_PARAM_2 for a shorter newPasswd (nothing
    ///         sent); ERR_DEV_LOCKED for a chip locked for good; ERR_PASSWD_BLOCKED after too
    ///         many failed attempts; the result of presenting curPasswd; or a common result.
    int SetNewPasswd(const char* curPasswd, const char* newPasswd);

    /// Reads the whole SPI settings block.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @param bitRate Receives the bit rate in bit/s.
    /// @param idleCsVal Receives the chip-select word while idle.
    /// @param activeCsVal Receives the chip-select word while active.
    /// @param csToDataDly Receives the chip-select to data delay.
    /// @param dataToDataDly Receives the delay between data bytes.
    /// @param dataToCsDly Receives the data to chip-select delay.
    /// @param txferSize Receives the transaction size in bytes.
    /// @param spiMd Receives the SPI mode (0 to 3).
    /// @return 0 with every output written; ERR_PARAM_1 for another selector or a null pointer
    ///         (nothing sent); or a common result, with every output untouched.
    int GetAllSpiSettings(int whichToGet, std::uint32_t* bitRate, std::uint16_t* idleCsVal,
                          std::uint16_t* activeCsVal, std::uint16_t* csToDataDly,
                          std::uint16_t* dataToDataDly, std::uint16_t* dataToCsDly,
                          std::uint16_t* txferSize, std::uint8_t* spiMd);
    /// Writes the whole SPI settings block.
    /// @param whichToSet CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY or BOTH: the copies to change.
    /// @param bitRate The bit rate in bit/s.
    /// @param idleCsVal The chip-select word while idle.
    /// @param activeCsVal The chip-select word while active.
    /// @param csToDataDly The chip-select to data delay.
    /// @param dataToDataDly The delay between data bytes.
    /// @param dataToCsDly The data to chip-select delay.
    /// @param txferSize The transaction size in bytes.
    /// @param spiMd The SPI mode, 0 to 3.
    /// @return 0 when every chosen copy was written; ERR_PARAM_1 for another selector;
    ///         ERR_PARAM_9 for another mode (nothing sent); or a common result.
    int SetAllSpiSettings(int whichToSet, std::uint32_t bitRate, std::uint16_t idleCsVal,
                          std::uint16_t activeCsVal, std::uint16_t csToDataDly,
                          std::uint16_t dataToDataDly, std::uint16_t dataToCsDly,
                          std::uint16_t txferSize, std::uint8_t spiMd);
    /// The SPI bit rate. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return The rate in bit/s (2^31 or more comes back negative); ERR_PARAM_1 for another
    /// selector (nothing sent); or a
    ///         common result.
    int GetSpiBitRate(int whichToGet);
    /// Sets the SPI bit rate. A read-modify-write of each chosen copy.
    /// @param whichToSet CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY or BOTH: the copies to change.
    /// @param bitRate The rate in bit/s.
    /// @return 0 when every chosen copy was written; ERR_PARAM_1 for another selector
    ///         (nothing sent); or a common result.
    int SetSpiBitRate(int whichToSet, std::uint32_t bitRate);
    /// The chip-select word while idle. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return The word (bit n: pin n); ERR_PARAM_1 for another selector (nothing sent); or a
    ///         common result.
    int GetSpiCsIdleValue(int whichToGet);
    /// The chip-select word while active. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return The word (bit n: pin n); ERR_PARAM_1 for another selector (nothing sent); or a
    ///         common result.
    int GetSpiCsActiveValue(int whichToGet);
    /// Reads both chip-select words.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @param csIdleVal Receives the word while idle.
    /// @param csActiveVal Receives the word while active.
    /// @return 0 with both written; ERR_PARAM_1 for another selector or a null pointer (nothing
    ///         sent); or a common result, with both untouched.
    int GetSpiCsValues(int whichToGet, std::uint16_t* csIdleVal, std::uint16_t* csActiveVal);
    /// Sets both chip-select words. A read-modify-write of each chosen copy.
    /// @param whichToSet CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY or BOTH: the copies to change.
    /// @param csIdleVal The word while idle.
    /// @param csActiveVal The word while active.
    /// @return 0 when every chosen copy was written; ERR_PARAM_1 for another selector
    ///         (nothing sent); or a common result.
    int SetSpiCsValues(int whichToSet, std::uint16_t csIdleVal, std::uint16_t csActiveVal);
    /// The chip-select to data delay. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return The delay; ERR_PARAM_1 for another selector (nothing sent); or a
    ///         common result.
    int GetSpiDelayCsToData(int whichToGet);
    /// The delay between data bytes. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return The delay; ERR_PARAM_1 for another selector (nothing sent); or a
    ///         common result.
    int GetSpiDelayDataToData(int whichToGet);
    /// The data to chip-select delay. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return The delay; ERR_PARAM_1 for another selector (nothing sent); or a
    ///         common result.
    int GetSpiDelayDataToCs(int whichToGet);
    /// Reads the three SPI delays.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @param csToDataDly Receives the chip-select to data delay.
    /// @param dataToDataDly Receives the delay between data bytes.
    /// @param dataToCsDly Receives the data to chip-select delay.
    /// @return 0 with all three written; ERR_PARAM_1 for another selector or a null pointer
    ///         (nothing sent); or a common result, with all three untouched.
    int GetSpiDelays(int whichToGet, std::uint16_t* csToDataDly, std::uint16_t* dataToDataDly,
                     std::uint16_t* dataToCsDly);
    /// Sets the three SPI delays. A read-modify-write of each chosen copy.
    /// @param whichToSet CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY or BOTH: the copies to change.
    /// @param csToDataDly The chip-select to data delay.
    /// @param dataToDataDly The delay between data bytes.
    /// @param dataToCsDly The data to chip-select delay.
    /// @return 0 when every chosen copy was written; ERR_PARAM_1 for another selector
    ///         (nothing sent); or a common result.
    int SetSpiDelays(int whichToSet, std::uint16_t csToDataDly, std::uint16_t dataToDataDly,
                     std::uint16_t dataToCsDly);
    /// The SPI transaction size. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return The size in bytes; ERR_PARAM_1 for another selector (nothing sent); or a
    ///         common result.
    int GetSpiTxferSize(int whichToGet);
    /// Sets the SPI transaction size: the byte count of each TxferSpiData. A read-modify-write of
    /// each chosen copy.
    /// @param whichToSet CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY or BOTH: the copies to change.
    /// @param txferSize The size in bytes.
    /// @return 0 when every chosen copy was written; ERR_PARAM_1 for another selector
    ///         (nothing sent); or a common result.
    int SetSpiTxferSize(int whichToSet, std::uint16_t txferSize);
    /// The SPI mode. One read of the chosen copy.
    /// @param whichToGet CURRENT_SETTINGS_ONLY or PWRUP_DEFAULTS_ONLY: the copy to read.
    /// @return The mode (0 to 3); ERR_PARAM_1 for another selector (nothing sent); or a
    ///         common result.
    int GetSpiMode(int whichToGet);
    /// Sets the SPI mode. A read-modify-write of each chosen copy.
    /// @param whichToSet CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY or BOTH: the copies to change.
    /// @param spiMode The mode, 0 to 3.
    /// @return 0 when every chosen copy was written; ERR_PARAM_1 for another selector;
    ///         ERR_PARAM_2 for another mode (nothing sent); or a common result.
    int SetSpiMode(int whichToSet, std::uint8_t spiMode);
};

}  // namespace Tarvik
