#include "chip/ConfigExchange.h"

#include "chip/ChipSettingsRecord.h"
#include "chip/ChipStatus.h"
#include "link/DevCom.h"
#include "link/Exchange.h"

#include <tarvik/Protocol.h>

namespace Tarvik::detail {

namespace {
// More failed password attempts than this and the chip counts as blocked: the chip refuses
// every password after its fifth failed attempt.
constexpr std::uint8_t kMaxPasswdAttempts = 5;

// Why the chip refused access, from its power-up access byte and the attempt count.
int LookUpAccessRefusal(DevCom& link) {
    chipSettings settings;
    const int read = ReadPwrUpChipSettings(link, settings);
    if (read != SUCCESS) {
        return read;
    }
    if (settings.accessCtrl == ACCESS_LOCKED) {
        return ERR_DEV_LOCKED;
    }
    if (settings.accessCtrl != ACCESS_PASSWD) {
        return STATUS_ACCESS_REFUSED;  // neither locked nor protected: passed on
    }
    devStatus status;
    const int statusRead = ReadChipStatus(link, status);
    if (statusRead != SUCCESS) {
        return statusRead;
    }
    return status.passwdAttmptCnt > kMaxPasswdAttempts ? ERR_PASSWD_BLOCKED : ERR_PASSWD_REQUIRED;
}
}  // namespace

int ConfigExchange(DevCom& link, const Report64& request, Report64& answer) {
    const int result = Exchange(link, request, answer);
    return result > 0 ? MapStatus(link, static_cast<std::uint8_t>(result)) : result;
}

int MapStatus(DevCom& link, std::uint8_t status) {
    // The look-up's own exchanges may be refused with 0xFB too; they must not start another one.
    if (status != STATUS_ACCESS_REFUSED || link.accessLookUpRunning) {
        return status;
    }
    link.accessLookUpRunning = true;
    const int result = LookUpAccessRefusal(link);
    link.accessLookUpRunning = false;
    return result;
}

}  // namespace Tarvik::detail
