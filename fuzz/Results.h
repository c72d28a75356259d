// The results each public operation may return, from the library's table of return codes and
// each operation's own description. A result outside its operation's set stops the run.
#pragma once

#include <tarvik/Protocol.h>

#include <cstdint>
#include <initializer_list>

namespace Tarvik::Fuzz {

// -106, -107, -108: the exchange checks every operation that talks to the chip may fail.
inline bool IsExchangeCode(long long r) {
    return r == ERR_REPORT_WRITE || r == ERR_REPORT_READ || r == ERR_CMD_ECHO;
}

// A chip status byte passed on unchanged.
inline bool IsStatusByte(long long r) { return r >= 1 && r <= 255; }

// What a DevSettings exchange may give: the exchange codes, -109 of a power-up chip-settings
// read (also inside the access look-up), a status byte passed on, and the three results of the
// access look-up.
inline bool IsMapped(long long r) {
    return IsExchangeCode(r) || r == ERR_SUBCODE_ECHO || IsStatusByte(r) || r == ERR_DEV_LOCKED ||
           r == ERR_PASSWD_REQUIRED || r == ERR_PASSWD_BLOCKED;
}

// What the password command may give besides 0 and -201.
inline bool IsPasswdResult(long long r) {
    if (r == ERR_PASSWD_BLOCKED || r == ERR_PASSWD_STATUS_FC || r == ERR_PASSWD_STATUS_FD) {
        return true;
    }
    return IsExchangeCode(r) || (IsStatusByte(r) && r != STATUS_ACCESS_REFUSED &&
                                 r != STATUS_PASSWD_FC && r != STATUS_PASSWD_FD);
}

// What one SPI chunk exchange may give as a failure.
inline bool IsChunkFailure(long long r) {
    return IsExchangeCode(r) || r == ERR_SPI_STATUS_F7 || r == ERR_SPI_STATUS_F8 ||
           (IsStatusByte(r) && r != STATUS_SPI_F7 && r != STATUS_SPI_F8);
}

inline bool InRange(long long r, long long low, long long high) { return r >= low && r <= high; }

inline bool OneOf(long long r, std::initializer_list<long long> values) {
    for (long long v : values) {
        if (r == v) {
            return true;
        }
    }
    return false;
}

// ---- The sets that several operations share, native and facade alike ---------------------------

// How many chips an enumeration found, and the index of the one selected.
inline bool IsDevCount(long long r) { return InRange(r, 0, 64); }
inline bool IsDevNum(long long r) { return InRange(r, 0, 63); }

// A register byte read from the chip, or an exchange failure.
inline bool IsByteOrExchange(long long r) { return InRange(r, 0, 255) || IsExchangeCode(r); }

// A 16-bit register read from the chip, or an exchange failure.
inline bool IsWordOrExchange(long long r) { return InRange(r, 0, 0xFFFF) || IsExchangeCode(r); }

// A command that succeeds, passes on the chip's status byte, or fails in the exchange.
inline bool IsDoneOrStatus(long long r) {
    return r == SUCCESS || IsStatusByte(r) || IsExchangeCode(r);
}

inline bool IsEepromRead(long long r) {
    return InRange(r, 0, 255) || IsExchangeCode(r) ||
           OneOf(r, {ERR_EEPROM_READ, ERR_EEPROM_ADDR_ECHO});
}

inline bool IsEepromWrite(long long r) {
    return r == SUCCESS || IsExchangeCode(r) || r == ERR_EEPROM_WRITE;
}

// A DevSettings setter's result: success or what its exchange may give.
inline bool IsDoneOrMapped(long long r) { return r == SUCCESS || IsMapped(r); }

// A 16-bit field of the chip settings (an ID), or what the exchange may give.
inline bool IsWordOrMapped(long long r) { return InRange(r, 0, 0xFFFF) || IsMapped(r); }

// A flag of the chip settings, or what the exchange may give.
inline bool IsFlagOrMapped(long long r) { return OneOf(r, {0, 1}) || IsMapped(r); }

// The power source: 0, 1, a field value outside them, or what the exchange may give.
inline bool IsPowerSource(long long r) { return OneOf(r, {0, 1, ERR_FIELD_VALUE}) || IsMapped(r); }

// The requested current load in mA (an even number up to 510), or what the exchange may give.
inline bool IsCurrentLoad(long long r) { return (InRange(r, 0, 510) && r % 2 == 0) || IsMapped(r); }

inline bool ValidGetSelector(int which) {
    return which == CURRENT_SETTINGS_ONLY || which == PWRUP_DEFAULTS_ONLY;
}
inline bool ValidSetSelector(int which) {
    return which == CURRENT_SETTINGS_ONLY || which == PWRUP_DEFAULTS_ONLY || which == BOTH;
}

}  // namespace Tarvik::Fuzz
