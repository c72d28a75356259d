// The interrupt pin's event counter: CMD_GET_EVENT_COUNT. The request carries no option; whether
// reading clears the count is the chip's business.
#include "link/Exchange.h"
#include "link/OnLink.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevFunctions.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

namespace detail {
namespace {
constexpr std::size_t kAnsEventCount = 4;  // 2 bytes, low byte first

int GetEvntCntFromIntPinOp(DevCom& link) {
    Report64 answer{};
    const int result = Exchange(link, MakeRequest(CMD_GET_EVENT_COUNT), answer);
    return result != SUCCESS ? result : GetU16(answer, kAnsEventCount);
}
}  // namespace
}  // namespace detail

#define EVENT_COUNTER_OPERATIONS(OP) OP(int, GetEvntCntFromIntPin, (), ())

EVENT_COUNTER_OPERATIONS(TARVIK_ON_DEV_FUNCTIONS)
EVENT_COUNTER_OPERATIONS(TARVIK_ON_BRIDGE)

}  // namespace Tarvik
