// Access protection: the access-control byte of the power-up chip settings (open, password
// protected, permanently locked) and the access password stored with that block.
#include "chip/ChipSettingsRecord.h"
#include "chip/ChipStatus.h"
#include "link/LinkLock.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>

#include <cstring>

namespace Tarvik {

namespace {
using detail::chipSettings;

// With this many failed attempts or more, no password is sent on the caller's behalf: one more
// wrong one would leave the chip blocked (see MapStatus).
constexpr std::uint8_t kPasswdAttemptLimit = 5;
constexpr std::uint8_t kAccessGranted = 1;

// A new password must be one that EnterAccessPasswd can later send: 8 bytes at least.
bool TooShort(const char* passwd) {
    return ::strnlen(passwd, detail::kPasswdLength) < detail::kPasswdLength;
}

// 1 when the power-up access byte equals `value`, else 0; or the read's code.
int PwrUpAccessIs(std::uint8_t value) {
    chipSettings settings;
    const int read = detail::ReadPwrUpChipSettings(settings);
    return read != SUCCESS ? read : settings.accessCtrl == value;
}

// Reads the power-up copy of a chip that is not permanently locked: the read's code,
// ERR_DEV_LOCKED, or SUCCESS with `settings` filled.
int ReadUnlockedPwrUp(chipSettings& settings) {
    const int read = detail::ReadPwrUpChipSettings(settings);
    if (read != SUCCESS) {
        return read;
    }
    return settings.accessCtrl == ACCESS_LOCKED ? ERR_DEV_LOCKED : SUCCESS;
}

// On a protected chip whose access has not been granted, presents `curPasswd` (when given).
// SUCCESS when the password write may go ahead.
int ObtainAccess(const char* curPasswd) {
    detail::devStatus status;
    const int read = detail::ReadChipStatus(status);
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
    return DevFunctions{}.EnterAccessPasswd(curPasswd);
}
}  // namespace

int DevSettings::GetPermanentDevLockStatus() {
    const detail::LinkLock lock;
    return PwrUpAccessIs(ACCESS_LOCKED);
}

int DevSettings::GetPasswdEnStatus() {
    const detail::LinkLock lock;
    return PwrUpAccessIs(ACCESS_PASSWD);
}

int DevSettings::SetPermanentDevLock() {
    const detail::LinkLock lock;
    chipSettings settings;
    const int read = detail::ReadPwrUpChipSettings(settings);
    if (read != SUCCESS) {
        return read;
    }
    settings.accessCtrl = ACCESS_LOCKED;
    return detail::WritePwrUpChipSettings(settings, nullptr);
}

int DevSettings::SetPasswdEnStatus(bool onOff, const char* newPasswd) {
    const detail::LinkLock lock;
    if (onOff && newPasswd != nullptr && TooShort(newPasswd)) {
        return ERR_PARAM_2;
    }
    chipSettings settings;
    const int read = ReadUnlockedPwrUp(settings);
    if (read != SUCCESS) {
        return read;
    }
    if (onOff) {
        return newPasswd == nullptr ? ERR_PARAM_2 : SetNewPasswd(nullptr, newPasswd);
    }
    settings.accessCtrl = ACCESS_OPEN;
    return detail::WritePwrUpChipSettings(settings, nullptr);
}

int DevSettings::SetNewPasswd(const char* curPasswd, const char* newPasswd) {
    const detail::LinkLock lock;
    if (newPasswd != nullptr && TooShort(newPasswd)) {
        return ERR_PARAM_2;
    }
    chipSettings settings;
    const int read = ReadUnlockedPwrUp(settings);
    if (read != SUCCESS) {
        return read;
    }
    if (settings.accessCtrl == ACCESS_PASSWD) {
        const int access = ObtainAccess(curPasswd);
        if (access != SUCCESS) {
            return access;
        }
    }
    // No new password: protection off, and 8 zero bytes in the password field.
    settings.accessCtrl = newPasswd != nullptr ? ACCESS_PASSWD : ACCESS_OPEN;
    return detail::WritePwrUpChipSettings(settings, newPasswd);
}

}  // namespace Tarvik
