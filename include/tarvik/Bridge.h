/// @file
/// One opened chip with a link of its own: a program that drives several chips opens one Bridge
/// for each, and threads on different Bridges run at the same time, each at the speed it would
/// have alone. The described classes (DevSettings, DevFunctions, DevSpecial) keep working on the
/// process-wide link as before; a Bridge never touches it.
///
///   std::vector<Tarvik::BridgeListing> chips;
///   Tarvik::Bridge::List(0x04D8, 0x00DE, chips);      // paths and serial numbers, nothing held
///   Tarvik::Bridge bridge;
///   if (bridge.OpenSerial(0x04D8, 0x00DE, u"TV000001") == Tarvik::SUCCESS) {
///       bridge.GetGpioPinVal();
///   }
///
/// A Bridge holds its chip (the claim, as the described link takes it) from Open until Close or
/// its destruction: another process, another Bridge or the described link is refused the chip
/// meanwhile (ERR_DEV_IN_USE), and the Bridge is refused a chip that another holds. Calls on one
/// Bridge are served one after another under its own lock, each call whole; a sequence of calls
/// (a flash write, say) can be interleaved with another thread's calls on the same Bridge. A
/// Bridge whose chip went away returns the device errors (ERR_REPORT_WRITE, ERR_REPORT_READ) from
/// then on; open a Bridge again (by serial number: the chip may come back under another path) to
/// reach it. After a time-out that did not say the chip had gone, the next call opens the same
/// path again.
///
/// The host a Bridge talks through is the one given at Open, or else the host that the process
/// uses at that moment (CurrentHidHost()); it must outlive the Bridge.
#pragma once

#include <tarvik/Export.h>
#include <tarvik/ext/SpiPacing.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik {

class HidHost;

namespace detail {
class DevCom;
struct BridgeAccess;
}  // namespace detail

/// One chip that Bridge::List found.
struct BridgeListing {
    std::u16string path;    ///< The device path, as the host gives it; Bridge::Open takes it.
    std::u16string serial;  ///< The USB serial number; empty when it could not be learnt.
    /// True when the serial number could not be learnt because another holder kept the chip
    /// longer than a discovery would.
    bool inUse = false;
};

/// One opened chip with its own link, claim and lock. Movable (the moved-from object is
/// closed), not copyable. Every operation that talks to the chip has the meaning, the arguments
/// and the return codes of its namesake in DevFunctions or DevSettings, run on this Bridge's
/// chip; on a Bridge that is not open it returns ERR_REPORT_WRITE (false, or nothing, where the
/// namesake returns a flag or nothing) and sends nothing.
class TARVIK_API Bridge {
public:
    /// A Bridge that is not open.
    Bridge() noexcept;
    /// Closes the Bridge (see Close).
    ~Bridge();
    /// Takes over another Bridge's chip; the other is left closed.
    /// @param other The Bridge to take over.
    Bridge(Bridge&& other) noexcept;
    /// Closes this Bridge, then takes over another's chip; the other is left closed.
    /// @param other The Bridge to take over.
    /// @return This Bridge.
    Bridge& operator=(Bridge&& other) noexcept;
    Bridge(const Bridge&) = delete;             ///< Not copyable.
    Bridge& operator=(const Bridge&) = delete;  ///< Not copyable.

    /// Lists the chips with a vendor and product ID, in the order in which the described link's
    /// discovery numbers them, with their serial numbers. Holds no chip: the serial numbers come
    /// from what the host knows without opening the device where it can (HidHost::SerialNumber);
    /// otherwise each chip is claimed for the read alone, waiting a short, bounded time for a
    /// claim that another discovery holds.
    /// @param vendorID The USB vendor ID.
    /// @param productID The USB product ID.
    /// @param chips Receives the chips (emptied first).
    /// @param host The host to list on; null for the process's current host.
    /// @return 0; ERR_PARAM_1 for IDs above 0xFFFF.
    static int List(std::uint32_t vendorID, std::uint32_t productID,
                    std::vector<BridgeListing>& chips, HidHost* host = nullptr);
    /// Lists the paths of the chips with a vendor and product ID, in List's order, without their
    /// serial numbers: no chip is opened.
    /// @param vendorID The USB vendor ID.
    /// @param productID The USB product ID.
    /// @param paths Receives the paths (emptied first).
    /// @param host The host to list on; null for the process's current host.
    /// @return 0; ERR_PARAM_1 for IDs above 0xFFFF.
    static int ListPaths(std::uint32_t vendorID, std::uint32_t productID,
                         std::vector<std::u16string>& paths, HidHost* host = nullptr);

    /// Opens the chip under a device path and claims it (a Bridge that was open is closed
    /// first). No command is sent.
    /// @param path A path that the host lists (BridgeListing::path).
    /// @param host The host to talk through; null for the process's current host.
    /// @return 0; ERR_DEV_NOT_PRESENT when nothing is under the path; ERR_DEV_IN_USE when another
    ///         process, another Bridge or the described link holds the chip (after a short wait
    ///         for a discovery's claim to end); ERR_DEV_OPEN when it cannot be opened otherwise
    ///         (LastOpenError() tells why).
    int Open(const std::u16string& path, HidHost* host = nullptr);
    /// Opens the one chip with the IDs and a serial number (see List and Open).
    /// @param vendorID The USB vendor ID.
    /// @param productID The USB product ID.
    /// @param serial The USB serial number.
    /// @param host The host to talk through; null for the process's current host.
    /// @return As Open; ERR_DEV_NOT_PRESENT when no chip has the serial number;
    ///         ERR_DEV_AMBIGUOUS when several have it (nothing is opened).
    int OpenSerial(std::uint32_t vendorID, std::uint32_t productID, const std::u16string& serial,
                   HidHost* host = nullptr);
    /// Opens the chip at a position of List's listing (see Open).
    /// @param vendorID The USB vendor ID.
    /// @param productID The USB product ID.
    /// @param index The position, from 0.
    /// @param host The host to talk through; null for the process's current host.
    /// @return As Open; ERR_DEV_INDEX for a position outside the listing.
    int OpenIndex(std::uint32_t vendorID, std::uint32_t productID, int index,
                  HidHost* host = nullptr);
    /// Closes the chip's handles, which releases the claim. A closed Bridge does nothing here.
    void Close();
    /// Whether the Bridge is open (it may still have lost its chip).
    /// @return True between a successful Open and Close.
    bool IsOpen() const;
    /// The path of the chip.
    /// @return The path it was opened under; empty when not open.
    std::u16string Path() const;
    /// Why the most recent open or claim of this Bridge failed.
    /// @return As the global LastOpenError(), for this Bridge's own opens; 0 when it succeeded.
    int LastOpenError() const;
    /// Whether the chip is connected; after a time-out that dropped the connection, opens the
    /// same path again (not once the chip was reported gone).
    /// @return True when the chip is open and claimed.
    bool GetConnectionStatus();

    /// The poll policy of this Bridge's SPI transfers (<tarvik/ext/SpiPacing.h>); Described
    /// until changed, whatever the process-wide link uses.
    /// @param policy Described or Fast.
    /// @return 0; ERR_PARAM_1 for another value; ERR_REPORT_WRITE when not open.
    int SetSpiPollPolicy(Ext::SpiPollPolicy policy);
    /// The poll policy of this Bridge's SPI transfers.
    /// @return The policy; Described when not open.
    Ext::SpiPollPolicy GetSpiPollPolicy() const;
    /// Allows or forbids the sized transfer (<tarvik/ext/SpiPacing.h>) on this Bridge.
    /// @param allowed True to allow it.
    /// @return 0; ERR_REPORT_WRITE when not open.
    int SetSpiSizedTransfer(bool allowed);
    /// Whether this Bridge's SPI transfers may skip their settings read.
    /// @return The choice; false when not open.
    bool GetSpiSizedTransfer() const;
    /// Waits, as the host waits between the polls of an SPI chunk (the flash layer's pauses).
    /// @param ms Milliseconds; a Bridge that is not open does not wait.
    void SleepMs(unsigned ms);

    /// @copydoc DevFunctions::TxferSpiData
    int TxferSpiData(const std::uint8_t* dataTx, std::uint8_t* dataRx);
    /// One SPI transaction of the chip's current transfer size, with the lengths of both
    /// buffers: for callers whose buffers may be shorter than the transfer size.
    /// @param dataTx The bytes to send.
    /// @param txLength How many bytes dataTx holds.
    /// @param dataRx Receives the bytes read.
    /// @param rxLength How many bytes dataRx holds.
    /// @return As TxferSpiData; ERR_PARAM_1 for a null buffer, or (after the settings read,
    ///         before any chunk is sent, dataRx untouched) for one shorter than the transfer size.
    int TxferSpiData(const std::uint8_t* dataTx, std::size_t txLength, std::uint8_t* dataRx,
                     std::size_t rxLength);
    /// @copydoc DevFunctions::GetSpiBusRelExtReqStatus
    int GetSpiBusRelExtReqStatus();
    /// @copydoc DevFunctions::GetSpiBusCurOwner
    int GetSpiBusCurOwner();
    /// @copydoc DevFunctions::GetPasswdAttmptCnt
    int GetPasswdAttmptCnt();
    /// @copydoc DevFunctions::GetPasswdAccessStatus
    int GetPasswdAccessStatus();
    /// @copydoc DevFunctions::RequestSpiBusRel
    int RequestSpiBusRel();
    /// @copydoc DevFunctions::CancelSpiTxfer
    int CancelSpiTxfer();
    /// @copydoc DevFunctions::GetGpioPinDir
    int GetGpioPinDir();
    /// @copydoc DevFunctions::SetGpioPinDir
    int SetGpioPinDir(std::uint16_t gpioPinDirs);
    /// @copydoc DevFunctions::GetGpioPinVal
    int GetGpioPinVal();
    /// @copydoc DevFunctions::SetGpioPinVal
    int SetGpioPinVal(std::uint16_t gpioPinVals);
    /// @copydoc DevFunctions::ReadEEProm
    int ReadEEProm(std::uint8_t address);
    /// @copydoc DevFunctions::WriteEEProm
    int WriteEEProm(std::uint8_t address, std::uint8_t content);
    /// @copydoc DevFunctions::EnterAccessPasswd
    int EnterAccessPasswd(const char* passwd);
    /// @copydoc DevFunctions::GetEvntCntFromIntPin
    int GetEvntCntFromIntPin();

    /// @copydoc DevSettings::GetVid
    std::int64_t GetVid();
    /// @copydoc DevSettings::GetPid
    std::int64_t GetPid();
    /// @copydoc DevSettings::GetVidPid
    void GetVidPid(std::uint32_t* vid, std::uint32_t* pid);
    /// @copydoc DevSettings::SetVidPid
    int SetVidPid(std::uint32_t vid, std::uint32_t pid);
    /// @copydoc DevSettings::GetPwrConfigSrc
    int GetPwrConfigSrc();
    /// @copydoc DevSettings::GetPwrConfigRmtWkupCpbl
    int GetPwrConfigRmtWkupCpbl();
    /// @copydoc DevSettings::GetPwrConfig
    int GetPwrConfig(int* pwrSrc, bool* isRmtWkupCpble);
    /// @copydoc DevSettings::SetPwrConfig
    int SetPwrConfig(int pwrSrc, bool isRmtWkupCpble);
    /// @copydoc DevSettings::GetReqdCurrentLd
    int GetReqdCurrentLd();
    /// @copydoc DevSettings::SetReqdCurrentLd
    int SetReqdCurrentLd(int current);
    /// Reads the USB serial-number string; its copy stays cached in the Bridge until the next
    /// read, an SPI transfer or Close.
    /// @param serialStr A buffer of at least 30 units; receives the zero-terminated UTF-16
    ///        string on success and stays untouched otherwise.
    /// @return 0; ERR_PARAM_1 for a null buffer (nothing sent); or a common result.
    int GetSerialNumber(char16_t* serialStr);
    /// @copydoc DevSettings::GetStringManufacturer
    int GetStringManufacturer(char16_t* manufacturerStr);
    /// @copydoc DevSettings::GetStringDescriptor
    int GetStringDescriptor(char16_t* productStr);
    /// @copydoc DevSettings::SetStringManufacturer
    int SetStringManufacturer(const char16_t* newString);
    /// @copydoc DevSettings::SetStringDescriptor
    int SetStringDescriptor(const char16_t* newString);
    /// @copydoc DevSettings::GetAllChipSettings
    int GetAllChipSettings(int whichToGet, std::uint8_t* gpioPinDes, int* gpioDfltOutput,
                           int* gpioDfltDir, bool* rmtWkupEn, std::uint8_t* intPinMd,
                           bool* spiBusRelEn);
    /// @copydoc DevSettings::SetAllChipSettings
    int SetAllChipSettings(int whichToSet, const std::uint8_t* gpioPinDes, int gpioDfltOutput,
                           int gpioDfltDir, bool rmtWkupEn, std::uint8_t intPinMd,
                           bool spiBusRelEn);
    /// @copydoc DevSettings::GetGpioPinDesignations
    int GetGpioPinDesignations(int whichToGet, std::uint8_t* gpioPinDes);
    /// @copydoc DevSettings::GetGpioDfltOutput
    int GetGpioDfltOutput(int whichToGet);
    /// @copydoc DevSettings::GetGpioDfltDirection
    int GetGpioDfltDirection(int whichToGet);
    /// @copydoc DevSettings::GetGpioConfig
    int GetGpioConfig(int whichToGet, std::uint8_t* gpioPinDes, int* gpioOutputDflt, int* gpioDir);
    /// @copydoc DevSettings::SetGpioConfig
    int SetGpioConfig(int whichToSet, const std::uint8_t* gpioPinDes, int gpioOutputDflt,
                      int gpioDir);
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
    /// @copydoc DevSettings::GetPermanentDevLockStatus
    int GetPermanentDevLockStatus();
    /// @copydoc DevSettings::SetPermanentDevLock
    int SetPermanentDevLock();
    /// @copydoc DevSettings::GetPasswdEnStatus
    int GetPasswdEnStatus();
    /// @copydoc DevSettings::SetPasswdEnStatus
    int SetPasswdEnStatus(bool onOff, const char* newPasswd);
    /// @copydoc DevSettings::SetNewPasswd
    int SetNewPasswd(const char* curPasswd, const char* newPasswd);
    /// @copydoc DevSettings::GetAllSpiSettings
    int GetAllSpiSettings(int whichToGet, std::uint32_t* bitRate, std::uint16_t* idleCsVal,
                          std::uint16_t* activeCsVal, std::uint16_t* csToDataDly,
                          std::uint16_t* dataToDataDly, std::uint16_t* dataToCsDly,
                          std::uint16_t* txferSize, std::uint8_t* spiMd);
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
    /// @copydoc DevSettings::GetSpiCsValues
    int GetSpiCsValues(int whichToGet, std::uint16_t* csIdleVal, std::uint16_t* csActiveVal);
    /// @copydoc DevSettings::SetSpiCsValues
    int SetSpiCsValues(int whichToSet, std::uint16_t csIdleVal, std::uint16_t csActiveVal);
    /// @copydoc DevSettings::GetSpiDelayCsToData
    int GetSpiDelayCsToData(int whichToGet);
    /// @copydoc DevSettings::GetSpiDelayDataToData
    int GetSpiDelayDataToData(int whichToGet);
    /// @copydoc DevSettings::GetSpiDelayDataToCs
    int GetSpiDelayDataToCs(int whichToGet);
    /// @copydoc DevSettings::GetSpiDelays
    int GetSpiDelays(int whichToGet, std::uint16_t* csToDataDly, std::uint16_t* dataToDataDly,
                     std::uint16_t* dataToCsDly);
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
    friend struct detail::BridgeAccess;
    std::unique_ptr<detail::DevCom> link_;  ///< The chip's link; null while not open.
    int openError_ = 0;                     ///< Why the last Open failed, once it has.
};

}  // namespace Tarvik
