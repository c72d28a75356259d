// Access protection: the access-control byte of the power-up chip settings (open, password
// protected, permanently locked) and the access password stored with that block.
#include "chip/ChipSettingsRecord.h"
#include "chip/ChipStatus.h"
#include "link/OnLink.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>

#include <cstring>

namespace Tarvik {

namespace detail {

namespace {

// With this many failed attempts or more, no password is sent on the caller's behalf: one more
// wrong one would leave the chip blocked (see MapStatus).
constexpr std::uint8_t kPasswdAttemptLimit = 5;
constexpr std::uint8_t kAccessGranted = 1;

// A new password must be one that EnterAccessPasswd can later send: 8 bytes at least.
bool TooShort(const char* passwd) { return ::strnlen(passwd, kPasswdLength) < kPasswdLength; }

// 1 when the power-up access byte equals `value`, else 0; or the read's code.
template <std::uint8_t Value>
int PwrUpAccessIs(DevCom& link) {
    chipSettings settings;
    const int read = ReadPwrUpChipSettings(link, settings);
    return read != SUCCESS ? read : settings.accessCtrl == Value;
}

// Reads the power-up copy of a chip that is not permanently locked: the read's code,
// ERR_DEV_LOCKED, or SUCCESS with `settings` filled.
int ReadUnlockedPwrUp(DevCom& link, chipSettings& settings) {
    const int read = ReadPwrUpChipSettings(link, settings);
    if (read != SUCCESS) {
        return read;
    }
    return settings.accessCtrl == ACCESS_LOCKED ? ERR_DEV_LOCKED : SUCCESS;
}

// On a protected chip whose access has not been granted, presents `curPasswd` (when given).
// SUCCESS when the password write may go ahead.
int ObtainAccess(DevCom& link, const char* curPasswd) {
    devStatus status;
    const int read = ReadChipStatus(link, status);
    if (read != SUCCESS) {
        return read;
    }
    if (status.passwdAccessStatus == kAccessGranted) {
        return SUCCESS;
    }
    if (status.passwdAttmptCnt >= kPasswdAttemptLimit) {
        return ERR_PASSWD_BLOCKED;
    }
    if (curPasswd == nullptr) {
        return SUCCESS;  // the chip decides whether the write is allowed
    }
    return SendAccessPasswd(link, curPasswd);
}

constexpr auto GetPermanentDevLockStatusOp = PwrUpAccessIs<ACCESS_LOCKED>;
constexpr auto GetPasswdEnStatusOp = PwrUpAccessIs<ACCESS_PASSWD>;

int SetPermanentDevLockOp(DevCom& link) {
    chipSettings settings;
    const int read = ReadPwrUpChipSettings(link, settings);
    if (read != SUCCESS) {
        return read;
    }
    settings.accessCtrl = ACCESS_LOCKED;
    return WritePwrUpChipSettings(link, settings, nullptr);
}

int SetNewPasswdOp(DevCom& link, const char* curPasswd, const char* newPasswd) {
    if (newPasswd != nullptr && TooShort(newPasswd)) {
        return ERR_PARAM_2;
    }
    chipSettings settings;
    const int read = ReadUnlockedPwrUp(link, settings);
    if (read != SUCCESS) {
        return read;
    }
    if (settings.accessCtrl == ACCESS_PASSWD) {
        const int access = ObtainAccess(link, curPasswd);
        if (access != SUCCESS) {
            return access;
        }
    }
    // No new password: protection off, and 8 zero bytes in the password field.
    settings.accessCtrl = newPasswd != nullptr ? ACCESS_PASSWD : ACCESS_OPEN;
    return WritePwrUpChipSettings(link, settings, newPasswd);
}

int SetPasswdEnStatusOp(DevCom& link, bool onOff, const char* newPasswd) {
    if (onOff && newPasswd != nullptr && TooShort(newPasswd)) {
        return ERR_PARAM_2;
    }
    chipSettings settings;
    const int read = ReadUnlockedPwrUp(link, settings);
    if (read != SUCCESS) {
        return read;
    }
    if (onOff) {
        return newPasswd == nullptr ? ERR_PARAM_2 : SetNewPasswdOp(link, nullptr, newPasswd);
    }
    settings.accessCtrl = ACCESS_OPEN;
    return WritePwrUpChipSettings(link, settings, nullptr);
}

}  // namespace

}  // namespace detail

#define ACCESS_PROTECTION_OPERATIONS(OP)                                                \
    OP(int, GetPermanentDevLockStatus, (), ())                                          \
    OP(int, SetPermanentDevLock, (), ())                                                \
    OP(int, GetPasswdEnStatus, (), ())                                                  \
    OP(int, SetPasswdEnStatus, (bool onOff, const char* newPasswd), (onOff, newPasswd)) \
    OP(int, SetNewPasswd, (const char* curPasswd, const char* newPasswd), (curPasswd, newPasswd))

ACCESS_PROTECTION_OPERATIONS(TARVIK_ON_DEV_SETTINGS)
ACCESS_PROTECTION_OPERATIONS(TARVIK_ON_BRIDGE)

}  // namespace Tarvik
