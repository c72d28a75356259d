// GPIO pin control: CMD_GET_GPIO_DIR, CMD_SET_GPIO_DIR, CMD_GET_GPIO_VAL and CMD_SET_GPIO_VAL.
// The 16-bit words travel unmasked; which bit is which pin is the chip's business.
#include "link/Exchange.h"
#include "link/LinkLock.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

namespace detail {

namespace {
// The pin word: request offsets 4-5 of the setters, answer offsets 4-5 of the getters.
constexpr std::size_t kReqPinWord = 4;
constexpr std::size_t kAnsPinWord = 4;

int GetPinWord(std::uint8_t command) {
    Report64 answer{};
    const int result = Exchange(MakeRequest(command), answer);
    return result != SUCCESS ? result : GetU16(answer, kAnsPinWord);
}

int SetPinWord(std::uint8_t command, std::uint16_t word) {
    Report64 request = MakeRequest(command);
    PutU16(request, kReqPinWord, word);
    Report64 answer{};
    return Exchange(request, answer);
}
}  // namespace

}  // namespace detail

int DevFunctions::GetGpioPinDir() {
    const detail::LinkLock lock;
    return detail::GetPinWord(CMD_GET_GPIO_DIR);
}

int DevFunctions::SetGpioPinDir(std::uint16_t gpioPinDirs) {
    const detail::LinkLock lock;
    return detail::SetPinWord(CMD_SET_GPIO_DIR, gpioPinDirs);
}

int DevFunctions::GetGpioPinVal() {
    const detail::LinkLock lock;
    return detail::GetPinWord(CMD_GET_GPIO_VAL);
}

int DevFunctions::SetGpioPinVal(std::uint16_t gpioPinVals) {
    const detail::LinkLock lock;
    return detail::SetPinWord(CMD_SET_GPIO_VAL, gpioPinVals);
}

}  // namespace Tarvik
