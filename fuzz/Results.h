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

inline bool ValidGetSelector(int which) {
    return which == CURRENT_SETTINGS_ONLY || which == PWRUP_DEFAULTS_ONLY;
}
inline bool ValidSetSelector(int which) {
    return which == CURRENT_SETTINGS_ONLY || which == PWRUP_DEFAULTS_ONLY || which == BOTH;
}

}  // namespace Tarvik::Fuzz
