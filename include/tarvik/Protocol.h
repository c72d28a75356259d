/// @file
/// Wire-level vocabulary of the Tarvik chip: command codes, NVRAM sub-codes, status values,
/// access-control values and the library's return codes. One name per value.
#pragma once

#include <cstdint>

/// The Tarvik host library: the native classes, their facade and the host seam.
namespace Tarvik {

// Command codes (request byte 0).
/// Reads the chip status block.
inline constexpr std::uint8_t CMD_GET_CHIP_STATUS = 0x10;
/// Cancels the SPI transfer in progress.
inline constexpr std::uint8_t CMD_CANCEL_SPI_TXFER = 0x11;
/// Reads the interrupt pin event count.
inline constexpr std::uint8_t CMD_GET_EVENT_COUNT = 0x12;
/// Reads the current chip settings.
inline constexpr std::uint8_t CMD_GET_CHIP_SETTINGS = 0x20;
/// Writes the current chip settings.
inline constexpr std::uint8_t CMD_SET_CHIP_SETTINGS = 0x21;
/// Sets the GPIO output values.
inline constexpr std::uint8_t CMD_SET_GPIO_VAL = 0x30;
/// Reads the GPIO values.
inline constexpr std::uint8_t CMD_GET_GPIO_VAL = 0x31;
/// Sets the GPIO directions.
inline constexpr std::uint8_t CMD_SET_GPIO_DIR = 0x32;
/// Reads the GPIO directions.
inline constexpr std::uint8_t CMD_GET_GPIO_DIR = 0x33;
/// Writes the current SPI settings.
inline constexpr std::uint8_t CMD_SET_SPI_SETTINGS = 0x40;
/// Reads the current SPI settings.
inline constexpr std::uint8_t CMD_GET_SPI_SETTINGS = 0x41;
/// Sends an SPI chunk, or polls one (no data).
inline constexpr std::uint8_t CMD_SPI_TXFER = 0x42;
/// Reads one EEPROM byte.
inline constexpr std::uint8_t CMD_READ_EEPROM = 0x50;
/// Writes one EEPROM byte.
inline constexpr std::uint8_t CMD_WRITE_EEPROM = 0x51;
/// Writes a power-up block (NVRAM sub-code in byte 1).
inline constexpr std::uint8_t CMD_SET_NVRAM_PARAM = 0x60;
/// Reads a power-up block (NVRAM sub-code in byte 1).
inline constexpr std::uint8_t CMD_GET_NVRAM_PARAM = 0x61;
/// Presents the access password.
inline constexpr std::uint8_t CMD_SEND_PASSWD = 0x70;
/// Asks the chip to release the SPI bus.
inline constexpr std::uint8_t CMD_REQ_BUS_RELEASE = 0x80;

// NVRAM sub-codes (request byte 1 of CMD_SET_NVRAM_PARAM and CMD_GET_NVRAM_PARAM).
/// The power-up SPI settings.
inline constexpr std::uint8_t NVRAM_SPI_SETTINGS = 0x10;
/// The power-up chip settings and access control.
inline constexpr std::uint8_t NVRAM_CHIP_SETTINGS = 0x20;
/// The USB key parameters: IDs, power options, current.
inline constexpr std::uint8_t NVRAM_USB_KEY_PARAMS = 0x30;
/// The USB product string.
inline constexpr std::uint8_t NVRAM_PRODUCT_NAME = 0x40;
/// The USB manufacturer string.
inline constexpr std::uint8_t NVRAM_MANUFACTURER_NAME = 0x50;
/// The USB serial-number string (read only).
inline constexpr std::uint8_t NVRAM_SERIAL_NUMBER = 0x60;

// Answer status values (answer byte 1) that the library tells apart.
/// The command was carried out.
inline constexpr std::uint8_t STATUS_SUCCESS = 0x00;
/// Access refused: locked, or a password is needed.
inline constexpr std::uint8_t STATUS_ACCESS_REFUSED = 0xFB;
/// Password entry refused (status 0xFC).
inline constexpr std::uint8_t STATUS_PASSWD_FC = 0xFC;
/// Password entry refused (status 0xFD).
inline constexpr std::uint8_t STATUS_PASSWD_FD = 0xFD;
/// SPI transfer refused (status 0xF7).
inline constexpr std::uint8_t STATUS_SPI_F7 = 0xF7;
/// SPI transfer refused (status 0xF8).
inline constexpr std::uint8_t STATUS_SPI_F8 = 0xF8;

// SPI engine status (answer byte 3 of CMD_SPI_TXFER).
/// The chunk is done.
inline constexpr std::uint8_t SPI_ENGINE_DONE = 0x10;
/// The chunk is in progress.
inline constexpr std::uint8_t SPI_ENGINE_BUSY = 0x20;
/// The chunk is done (second form).
inline constexpr std::uint8_t SPI_ENGINE_DONE_ALT = 0x30;

// Access-control byte of the power-up chip settings.
/// No protection.
inline constexpr std::uint8_t ACCESS_OPEN = 0x00;
/// Protected by the access password.
inline constexpr std::uint8_t ACCESS_PASSWD = 0x40;
/// Locked for good.
inline constexpr std::uint8_t ACCESS_LOCKED = 0x80;

// Return codes. 0 is success; positive values are results or chip status bytes passed on.
/// The operation succeeded.
inline constexpr int SUCCESS = 0;
/// The chip refused the password (status 0xFD).
inline constexpr int ERR_PASSWD_STATUS_FD = -3;
/// The chip refused the password (status 0xFC).
inline constexpr int ERR_PASSWD_STATUS_FC = -4;
/// No device with that number in the device table.
inline constexpr int ERR_DEV_INDEX = -102;
/// The chosen device slot is not marked present.
inline constexpr int ERR_DEV_NOT_PRESENT = -103;
/// The request could not be sent.
inline constexpr int ERR_REPORT_WRITE = -106;
/// The answer did not arrive within the time-out.
inline constexpr int ERR_REPORT_READ = -107;
/// The answer was not for the command sent.
inline constexpr int ERR_CMD_ECHO = -108;
/// The power-up chip-settings answer has another sub-code.
inline constexpr int ERR_SUBCODE_ECHO = -109;
/// The first argument is invalid.
inline constexpr int ERR_PARAM_1 = -201;
/// The second argument is invalid.
inline constexpr int ERR_PARAM_2 = -202;
/// The ninth argument is invalid.
inline constexpr int ERR_PARAM_9 = -209;
/// A field read from the chip holds no valid value.
inline constexpr int ERR_FIELD_VALUE = -301;
/// The chip refused the SPI transfer (status 0xF7).
inline constexpr int ERR_SPI_STATUS_F7 = -400;
/// The chip refused the SPI transfer (status 0xF8).
inline constexpr int ERR_SPI_STATUS_F8 = -403;
/// The caller's stop check stopped the SPI transfer (<tarvik/ext/StopCheck.h>).
inline constexpr int ERR_SPI_STOPPED = -404;
/// The chip's settings are locked for good.
inline constexpr int ERR_DEV_LOCKED = -502;
/// The access password is needed first.
inline constexpr int ERR_PASSWD_REQUIRED = -503;
/// Too many failed password attempts.
inline constexpr int ERR_PASSWD_BLOCKED = -504;
// Return codes of opening a chip for a Bridge (<tarvik/Bridge.h>).
/// Another process, another Bridge or the process-wide link holds the chip.
inline constexpr int ERR_DEV_IN_USE = -110;
/// The chip could not be opened (LastOpenError tells why).
inline constexpr int ERR_DEV_OPEN = -111;
/// Several chips have the serial number asked for.
inline constexpr int ERR_DEV_AMBIGUOUS = -112;
/// The chip refused the EEPROM write.
inline constexpr int ERR_EEPROM_WRITE = -601;
/// The chip refused the EEPROM read.
inline constexpr int ERR_EEPROM_READ = -602;
/// The EEPROM answer was for another address.
inline constexpr int ERR_EEPROM_ADDR_ECHO = -603;
// Return codes of the SPI flash layer (<tarvik/flash/SpiFlash.h>).
inline constexpr int ERR_FLASH_NOT_FOUND = -701;     ///< The flash's ID read all 0x00 or 0xFF.
inline constexpr int ERR_FLASH_UNKNOWN_SIZE = -702;  ///< No SFDP, an unknown ID, no size given.
inline constexpr int ERR_FLASH_RANGE = -703;         ///< The range lies outside the flash.
inline constexpr int ERR_FLASH_PROTECTED = -704;     ///< Block protection is set.
inline constexpr int ERR_FLASH_TIMEOUT = -705;       ///< The flash stayed busy too long.
inline constexpr int ERR_FLASH_VERIFY = -706;        ///< The flash does not hold the data.
inline constexpr int ERR_FLASH_CANCELLED = -707;     ///< The progress callback cancelled.
inline constexpr int ERR_FLASH_UNSUPPORTED = -708;   ///< Tables the layer cannot drive.
inline constexpr int ERR_FLASH_SIZE = -709;          ///< The size given contradicts the flash.
inline constexpr int ERR_FLASH_JOURNAL_IO = -710;    ///< The journal could not be used.
inline constexpr int ERR_FLASH_JOURNAL_CHIP = -711;  ///< The journal is another chip's.
inline constexpr int ERR_FLASH_JOURNAL_CRC = -712;   ///< The journal's record is damaged.
inline constexpr int ERR_FLASH_PROTECT_UNKNOWN = -713;  ///< Protection bits of an unknown layout.
inline constexpr int ERR_FLASH_PROTECT_RANGE = -714;   ///< The layout cannot protect that range.
inline constexpr int ERR_FLASH_STATUS_LOCKED = -715;   ///< The status registers kept their bits.
inline constexpr int ERR_FLASH_REGIONS = -716;         ///< A layout of regions is not valid.

// Return codes of the chip watch (<tarvik/watch/ChipWatch.h>).
inline constexpr int ERR_WATCH_NOT_RUNNING =
    -801;                                       ///< The watch is not running (or has a callback).
inline constexpr int ERR_WATCH_RUNNING = -802;  ///< The watch runs already.
inline constexpr int ERR_WATCH_UNAVAILABLE = -803;  ///< The watch could not be started.
inline constexpr int ERR_WATCH_ENDED = -804;        ///< The host's watch broke; nothing more comes.

// Selector values of the settings accessors (also in DllConstants).
/// Selector: the current copy.
inline constexpr int CURRENT_SETTINGS_ONLY = 0;
/// Selector: the power-up copy.
inline constexpr int PWRUP_DEFAULTS_ONLY = 1;
/// Selector of setters: both copies.
inline constexpr int BOTH = 2;

}  // namespace Tarvik
