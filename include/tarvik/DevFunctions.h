/// @file
/// Runtime operations on the selected chip: SPI transfers, chip status and bus control, GPIO
/// pins, EEPROM bytes, the access password and the interrupt event counter. Every operation is
/// blocking and returns 0 or a value on success, a negative return code (<tarvik/Protocol.h>)
/// on failure, or a chip status byte (1 to 255) passed on.
#pragma once

#include <tarvik/Export.h>

#include <cstdint>

namespace Tarvik {

/// Runtime operations on the selected chip. The class holds no data: every object works on the
/// process-wide device link that DevSettings(vendorID, productID) initialised. Each operation
/// runs a discovery pass first when the link is not connected.
///
/// Results common to every operation that talks to the chip: ERR_REPORT_WRITE when the request
/// could not be sent (no device, or the write failed), ERR_REPORT_READ when no answer came,
/// ERR_CMD_ECHO when the answer belongs to another command, and a non-zero chip status byte
/// (1 to 255) passed on unless the operation names a code for it.
class TARVIK_API DevFunctions {
public:
    /// One SPI transaction of the chip's current transfer size (the txferSize of its current
    /// SPI settings), sent in chunks of at most 60 bytes, each polled until the chip has
    /// finished it. The first failing exchange ends the transaction with its result; chunks
    /// finished before are already stored in dataRx. A chunk that the chip does not finish
    /// within a bound taken from the SPI timing ends it with ERR_REPORT_READ (CancelSpiTxfer
    /// then clears the chip). <tarvik/ext/SpiPacing.h> offers faster polling and a transfer
    /// without the settings read.
    /// @param dataTx The bytes to send: at least the transfer size.
    /// @param dataRx Receives the bytes read: room for at least the transfer size.
    /// @return 0 when every chunk went through; ERR_PARAM_1 for a null buffer (nothing sent);
    ///         ERR_SPI_STATUS_F7 or ERR_SPI_STATUS_F8 for those chip statuses; ERR_REPORT_READ
    ///         as above; or a common result.
    int TxferSpiData(const std::uint8_t* dataTx, std::uint8_t* dataRx);
    /// Whether an external master has asked for the SPI bus (one chip status read).
    /// @return The chip's request status byte (0 or 1), or a common result.
    int GetSpiBusRelExtReqStatus();
    /// The current owner of the SPI bus (one chip status read).
    /// @return The owner byte as the chip reports it, or a common result.
    int GetSpiBusCurOwner();
    /// The chip's count of failed access-password attempts (one chip status read).
    /// @return The count (0 to 255), or a common result.
    int GetPasswdAttmptCnt();
    /// Whether the access password has been accepted since the chip powered up (one chip status
    /// read).
    /// @return 1 when it has, 0 when not, or a common result.
    int GetPasswdAccessStatus();
    /// Asks the chip to release the SPI bus to an external master.
    /// @return 0 when the chip did, or a common result.
    int RequestSpiBusRel();
    /// Cancels the SPI transfer the chip is busy with, if any.
    /// @return 0 when the chip did, or a common result.
    int CancelSpiTxfer();
    /// The GPIO direction word.
    /// @return The word (bit n: pin n; 1 input, 0 output), or a common result.
    int GetGpioPinDir();
    /// Sets the GPIO direction of every pin.
    /// @param gpioPinDirs Bit n: pin n; 1 input, 0 output.
    /// @return 0 when the chip took it, or a common result.
    int SetGpioPinDir(std::uint16_t gpioPinDirs);
    /// The GPIO value word: the level of each pin.
    /// @return The word (bit n: pin n), or a common result.
    int GetGpioPinVal();
    /// Sets the output level of every output pin.
    /// @param gpioPinVals Bit n: pin n.
    /// @return 0 when the chip took it, or a common result.
    int SetGpioPinVal(std::uint16_t gpioPinVals);
    /// Reads one byte of the chip's EEPROM.
    /// @param address The byte's address (0 to 255).
    /// @return The byte (0 to 255); ERR_EEPROM_READ for any non-zero chip status;
    ///         ERR_EEPROM_ADDR_ECHO when the answer names another address; or a common result.
    int ReadEEProm(std::uint8_t address);
    /// Writes one byte of the chip's EEPROM.
    /// @param address The byte's address (0 to 255).
    /// @param content The byte to store.
    /// @return 0 when the chip stored it; ERR_EEPROM_WRITE for any non-zero chip status; or a
    ///         common result.
    int WriteEEProm(std::uint8_t address, std::uint8_t content);
    /// Presents the access password of a password-protected chip. Its first 8 bytes are sent;
    /// no copy of them outlives the call.
    /// @param passwd A zero-terminated password of at least 8 bytes.
    /// @return 0 when the chip accepted it; ERR_PARAM_1 for a null or shorter password (nothing
    ///         sent); ERR_PASSWD_BLOCKED, ERR_PASSWD_STATUS_FC or ERR_PASSWD_STATUS_FD for the
    ///         chip's refusals; or a common result.
    int EnterAccessPasswd(const char* passwd);
    /// The count of events the chip has seen on its interrupt pin.
    /// @return The count (0 to 65535), or a common result.
    int GetEvntCntFromIntPin();
};

}  // namespace Tarvik
