// EEPROM access, one byte per exchange: CMD_READ_EEPROM and CMD_WRITE_EEPROM. Every non-zero
// status becomes ERR_EEPROM_READ or ERR_EEPROM_WRITE (the exchange's status rule for these two
// commands), so that a byte read and a failure never share a value.
#include "link/Exchange.h"
#include "link/OnLink.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevFunctions.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

namespace detail {

namespace {
// Request: the address in the parameter byte, the byte to write after it.
constexpr std::size_t kReqAddress = kReqParam;
constexpr std::size_t kReqContent = 2;
// Answer of the read: the address echo and the byte read.
constexpr std::size_t kAnsAddressEcho = 2;
constexpr std::size_t kAnsContent = 3;

int ReadEEPromOp(DevCom& link, std::uint8_t address) {
    Report64 request = MakeRequest(CMD_READ_EEPROM);
    request[kReqAddress] = address;
    Report64 answer{};
    const int result = Exchange(link, request, answer);
    if (result != SUCCESS) {
        return result;
    }
    // Checked only after the status: a refused read reports ERR_EEPROM_READ whatever it echoes.
    // Another address is another read's answer (a late one): the link gets back in step.
    if (answer[kAnsAddressEcho] != address) {
        AnswerIsAnothers(link);
        return ERR_EEPROM_ADDR_ECHO;
    }
    return answer[kAnsContent];
}

int WriteEEPromOp(DevCom& link, std::uint8_t address, std::uint8_t content) {
    Report64 request = MakeRequest(CMD_WRITE_EEPROM);
    request[kReqAddress] = address;
    request[kReqContent] = content;
    Report64 answer{};
    return Exchange(link, request, answer);
}
}  // namespace

}  // namespace detail

#define EEPROM_OPERATIONS(OP)                              \
    OP(int, ReadEEProm, (std::uint8_t address), (address)) \
    OP(int, WriteEEProm, (std::uint8_t address, std::uint8_t content), (address, content))

EEPROM_OPERATIONS(TARVIK_ON_DEV_FUNCTIONS)
EEPROM_OPERATIONS(TARVIK_ON_BRIDGE)

}  // namespace Tarvik
