// Access password entry: CMD_SEND_PASSWD with the first 8 bytes of the password.
#include "base/SecureWipe.h"
#include "chip/ChipSettingsRecord.h"
#include "link/Exchange.h"
#include "link/LinkLock.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/Protocol.h>

#include <cstring>

namespace Tarvik {

namespace {
constexpr std::size_t kReqPasswd = detail::kReqSendPasswd;  // 8 bytes; no terminator is sent
}  // namespace

int DevFunctions::EnterAccessPasswd(const char* passwd) {
    const detail::LinkLock lock;
    if (passwd == nullptr || ::strnlen(passwd, detail::kPasswdLength) < detail::kPasswdLength) {
        return ERR_PARAM_1;
    }
    detail::Report64 request = detail::MakeRequest(CMD_SEND_PASSWD);
    std::memcpy(request.data() + kReqPasswd, passwd, detail::kPasswdLength);
    detail::Report64 answer{};
    const int result = detail::Exchange(request, answer);
    detail::SecureWipe(request.data() + kReqPasswd, detail::kPasswdLength);
    return result;
}

}  // namespace Tarvik
