// The interrupt pin's event counter: CMD_GET_EVENT_COUNT. The request carries no option; whether
// reading clears the count is the chip's business.
#include "link/Exchange.h"
#include "link/LinkLock.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

namespace detail {
namespace {
constexpr std::size_t kAnsEventCount = 4;  // 2 bytes, low byte first
}  // namespace
}  // namespace detail

int DevFunctions::GetEvntCntFromIntPin() {
    const detail::LinkLock lock;
    using namespace detail;
    Report64 answer{};
    const int result = Exchange(MakeRequest(CMD_GET_EVENT_COUNT), answer);
    return result != SUCCESS ? result : GetU16(answer, kAnsEventCount);
}

}  // namespace Tarvik
