// Wire-level vocabulary of the Tarvik chip: command codes, NVRAM sub-codes, status values,
// access-control values and the library's return codes. One name per value.
#pragma once

#include <cstdint>

namespace Tarvik {

// Command codes (request byte 0).
inline constexpr std::uint8_t CMD_GET_CHIP_STATUS = 0x10;
inline constexpr std::uint8_t CMD_CANCEL_SPI_TXFER = 0x11;
inline constexpr std::uint8_t CMD_GET_EVENT_COUNT = 0x12;
inline constexpr std::uint8_t CMD_GET_CHIP_SETTINGS = 0x20;
inline constexpr std::uint8_t CMD_SET_CHIP_SETTINGS = 0x21;
inline constexpr std::uint8_t CMD_SET_GPIO_VAL = 0x30;
inline constexpr std::uint8_t CMD_GET_GPIO_VAL = 0x31;
inline constexpr std::uint8_t CMD_SET_GPIO_DIR = 0x32;
inline constexpr std::uint8_t CMD_GET_GPIO_DIR = 0x33;
inline constexpr std::uint8_t CMD_SET_SPI_SETTINGS = 0x40;
inline constexpr std::uint8_t CMD_GET_SPI_SETTINGS = 0x41;
inline constexpr std::uint8_t CMD_SPI_TXFER = 0x42;
inline constexpr std::uint8_t CMD_READ_EEPROM = 0x50;
inline constexpr std::uint8_t CMD_WRITE_EEPROM = 0x51;
inline constexpr std::uint8_t CMD_SET_NVRAM_PARAM = 0x60;
inline constexpr std::uint8_t CMD_GET_NVRAM_PARAM = 0x61;
inline constexpr std::uint8_t CMD_SEND_PASSWD = 0x70;
inline constexpr std::uint8_t CMD_REQ_BUS_RELEASE = 0x80;

// NVRAM sub-codes (request byte 1 of CMD_SET_NVRAM_PARAM and CMD_GET_NVRAM_PARAM).
inline constexpr std::uint8_t NVRAM_SPI_SETTINGS = 0x10;
inline constexpr std::uint8_t NVRAM_CHIP_SETTINGS = 0x20;
inline constexpr std::uint8_t NVRAM_USB_KEY_PARAMS = 0x30;
inline constexpr std::uint8_t NVRAM_PRODUCT_NAME = 0x40;
inline constexpr std::uint8_t NVRAM_MANUFACTURER_NAME = 0x50;
inline constexpr std::uint8_t NVRAM_SERIAL_NUMBER = 0x60;

// Answer status values (answer byte 1) that the library tells apart.
inline constexpr std::uint8_t STATUS_SUCCESS = 0x00;
inline constexpr std::uint8_t STATUS_ACCESS_REFUSED = 0xFB;
inline constexpr std::uint8_t STATUS_PASSWD_FC = 0xFC;
inline constexpr std::uint8_t STATUS_PASSWD_FD = 0xFD;
inline constexpr std::uint8_t STATUS_SPI_F7 = 0xF7;
inline constexpr std::uint8_t STATUS_SPI_F8 = 0xF8;

// SPI engine status (answer byte 3 of CMD_SPI_TXFER).
inline constexpr std::uint8_t SPI_ENGINE_DONE = 0x10;
inline constexpr std::uint8_t SPI_ENGINE_BUSY = 0x20;
inline constexpr std::uint8_t SPI_ENGINE_DONE_ALT = 0x30;

// Access-control byte of the power-up chip settings.
inline constexpr std::uint8_t ACCESS_OPEN = 0x00;
inline constexpr std::uint8_t ACCESS_PASSWD = 0x40;
inline constexpr std::uint8_t ACCESS_LOCKED = 0x80;

// Return codes. 0 is success; positive values are results or chip status bytes passed on.
inline constexpr int SUCCESS = 0;
inline constexpr int ERR_PASSWD_STATUS_FD = -3;
inline constexpr int ERR_PASSWD_STATUS_FC = -4;
inline constexpr int ERR_DEV_INDEX = -102;
inline constexpr int ERR_DEV_NOT_PRESENT = -103;
inline constexpr int ERR_REPORT_WRITE = -106;
inline constexpr int ERR_REPORT_READ = -107;
inline constexpr int ERR_CMD_ECHO = -108;
inline constexpr int ERR_SUBCODE_ECHO = -109;
inline constexpr int ERR_PARAM_1 = -201;
inline constexpr int ERR_PARAM_2 = -202;
inline constexpr int ERR_PARAM_9 = -209;
inline constexpr int ERR_FIELD_VALUE = -301;
inline constexpr int ERR_SPI_STATUS_F7 = -400;
inline constexpr int ERR_SPI_STATUS_F8 = -403;
inline constexpr int ERR_DEV_LOCKED = -502;
inline constexpr int ERR_PASSWD_REQUIRED = -503;
inline constexpr int ERR_PASSWD_BLOCKED = -504;
inline constexpr int ERR_EEPROM_WRITE = -601;
inline constexpr int ERR_EEPROM_READ = -602;
inline constexpr int ERR_EEPROM_ADDR_ECHO = -603;

// Selector values of the settings accessors (also in DllConstants).
inline constexpr int CURRENT_SETTINGS_ONLY = 0;
inline constexpr int PWRUP_DEFAULTS_ONLY = 1;
inline constexpr int BOTH = 2;

}  // namespace Tarvik
