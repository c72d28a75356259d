// Access password entry: CMD_SEND_PASSWD with the first 8 bytes of the password.
#include "chip/ChipSettingsRecord.h"
#include "link/OnLink.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevFunctions.h>

namespace Tarvik {

namespace detail {
namespace {
constexpr auto EnterAccessPasswdOp = SendAccessPasswd;
}  // namespace
}  // namespace detail

#define PASSWORD_OPERATIONS(OP) OP(int, EnterAccessPasswd, (const char* passwd), (passwd))

PASSWORD_OPERATIONS(TARVIK_ON_DEV_FUNCTIONS)
PASSWORD_OPERATIONS(TARVIK_ON_BRIDGE)

}  // namespace Tarvik
