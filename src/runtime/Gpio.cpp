// GPIO pin control: CMD_GET_GPIO_DIR, CMD_SET_GPIO_DIR, CMD_GET_GPIO_VAL and CMD_SET_GPIO_VAL.
// The 16-bit words travel unmasked; which bit is which pin is the chip's business.
#include "link/Exchange.h"
#include "link/OnLink.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevFunctions.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

namespace detail {

namespace {
// The pin word: request offsets 4-5 of the setters, answer offsets 4-5 of the getters.
constexpr std::size_t kReqPinWord = 4;
constexpr std::size_t kAnsPinWord = 4;

template <std::uint8_t Command>
int GetPinWord(DevCom& link) {
    Report64 answer{};
    const int result = Exchange(link, MakeRequest(Command), answer);
    return result != SUCCESS ? result : GetU16(answer, kAnsPinWord);
}

template <std::uint8_t Command>
int SetPinWord(DevCom& link, std::uint16_t word) {
    Report64 request = MakeRequest(Command);
    PutU16(request, kReqPinWord, word);
    Report64 answer{};
    return Exchange(link, request, answer);
}

constexpr auto GetGpioPinDirOp = GetPinWord<CMD_GET_GPIO_DIR>;
constexpr auto SetGpioPinDirOp = SetPinWord<CMD_SET_GPIO_DIR>;
constexpr auto GetGpioPinValOp = GetPinWord<CMD_GET_GPIO_VAL>;
constexpr auto SetGpioPinValOp = SetPinWord<CMD_SET_GPIO_VAL>;
}  // namespace

}  // namespace detail

#define GPIO_OPERATIONS(OP)                                            \
    OP(int, GetGpioPinDir, (), ())                                     \
    OP(int, SetGpioPinDir, (std::uint16_t gpioPinDirs), (gpioPinDirs)) \
    OP(int, GetGpioPinVal, (), ())                                     \
    OP(int, SetGpioPinVal, (std::uint16_t gpioPinVals), (gpioPinVals))

GPIO_OPERATIONS(TARVIK_ON_DEV_FUNCTIONS)
GPIO_OPERATIONS(TARVIK_ON_BRIDGE)

}  // namespace Tarvik
