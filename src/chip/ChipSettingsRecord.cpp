// Wire layout of the chip settings block: CMD_GET_CHIP_SETTINGS, CMD_SET_CHIP_SETTINGS and the
// NVRAM_CHIP_SETTINGS sub-code of CMD_GET_NVRAM_PARAM / CMD_SET_NVRAM_PARAM.
#include "chip/ChipSettingsRecord.h"

#include "base/SecureWipe.h"
#include "chip/ConfigExchange.h"
#include "link/Exchange.h"

#include <tarvik/Protocol.h>

#include <cstring>

namespace Tarvik::detail {

namespace {
// Offsets of the block, the same in both reads' answers and both writes' requests.
constexpr std::size_t kPinDes = 4;       // 9 bytes, pin 0 first
constexpr std::size_t kDfltOutput = 13;  // 2 bytes
constexpr std::size_t kDfltDir = 15;     // 2 bytes
constexpr std::size_t kOptionByte = 17;
constexpr std::size_t kAccessCtrl = 18;  // read by both reads, written by the power-up write only
constexpr std::size_t kPasswd = kReqChipSettingsPasswd;  // 8 bytes, power-up write only

chipSettings DecodeChipSettings(const Report64& answer) {
    chipSettings settings;
    std::memcpy(settings.pinDes.data(), answer.data() + kPinDes, kPinCount);
    settings.dfltOutput = GetU16(answer, kDfltOutput);
    settings.dfltDir = GetU16(answer, kDfltDir);
    const std::uint8_t options = answer[kOptionByte];
    settings.spiBusRelBit = options & kOptSpiBusRel;
    settings.intPinMdBits = options & kOptIntPinMd;
    settings.rmtWkupBit = options & kOptRmtWkup;
    settings.accessCtrl = answer[kAccessCtrl];
    return settings;
}

// The fields that both writes carry.
void EncodeChipSettings(const chipSettings& settings, Report64& request) {
    std::memcpy(request.data() + kPinDes, settings.pinDes.data(), kPinCount);
    PutU16(request, kDfltOutput, settings.dfltOutput);
    PutU16(request, kDfltDir, settings.dfltDir);
    request[kOptionByte] = static_cast<std::uint8_t>((settings.spiBusRelBit & kOptSpiBusRel) |
                                                     (settings.rmtWkupBit & kOptRmtWkup) |
                                                     (settings.intPinMdBits & kOptIntPinMd));
}

int ReadChipSettings(DevCom& link, const Report64& request, chipSettings& settings) {
    Report64 answer{};
    const int result = ConfigExchange(link, request, answer);
    if (result == SUCCESS) {
        settings = DecodeChipSettings(answer);
    }
    return result;
}
}  // namespace

int ReadCurrentChipSettings(DevCom& link, chipSettings& settings) {
    return ReadChipSettings(link, MakeRequest(CMD_GET_CHIP_SETTINGS), settings);
}

int ReadPwrUpChipSettings(DevCom& link, chipSettings& settings) {
    return ReadChipSettings(link, MakeRequest(CMD_GET_NVRAM_PARAM, NVRAM_CHIP_SETTINGS), settings);
}

int WriteCurrentChipSettings(DevCom& link, const chipSettings& settings) {
    Report64 request = MakeRequest(CMD_SET_CHIP_SETTINGS);
    EncodeChipSettings(settings, request);
    Report64 answer{};
    return ConfigExchange(link, request, answer);
}

int WritePwrUpChipSettings(DevCom& link, const chipSettings& settings, const char* passwd) {
    Report64 request = MakeRequest(CMD_SET_NVRAM_PARAM, NVRAM_CHIP_SETTINGS);
    EncodeChipSettings(settings, request);
    request[kAccessCtrl] = settings.accessCtrl;
    if (passwd != nullptr) {
        // Never reads past a shorter string's terminator; the rest of the field stays zero.
        std::memcpy(request.data() + kPasswd, passwd, ::strnlen(passwd, kPasswdLength));
    }
    Report64 answer{};
    const int result = ConfigExchange(link, request, answer);
    SecureWipe(request.data() + kPasswd, kPasswdLength);
    return result;
}

int SendAccessPasswd(DevCom& link, const char* passwd) {
    if (passwd == nullptr || ::strnlen(passwd, kPasswdLength) < kPasswdLength) {
        return ERR_PARAM_1;
    }
    Report64 request = MakeRequest(CMD_SEND_PASSWD);
    std::memcpy(request.data() + kReqSendPasswd, passwd, kPasswdLength);
    Report64 answer{};
    const int result = Exchange(link, request, answer);
    SecureWipe(request.data() + kReqSendPasswd, kPasswdLength);
    return result;
}

std::size_t PasswdOffset(const Report64& request) {
    if (request[kReqCommand] == CMD_SEND_PASSWD) {
        return kReqSendPasswd;
    }
    if (request[kReqCommand] == CMD_SET_NVRAM_PARAM && request[kReqParam] == NVRAM_CHIP_SETTINGS) {
        return kReqChipSettingsPasswd;
    }
    return 0;
}

}  // namespace Tarvik::detail
