// Wire layout of the USB key parameters block: the NVRAM_USB_KEY_PARAMS sub-code of
// CMD_GET_NVRAM_PARAM / CMD_SET_NVRAM_PARAM.
#include "chip/UsbKeyParamsRecord.h"

#include "chip/ConfigExchange.h"

#include <tarvik/Protocol.h>

namespace Tarvik::detail {

namespace {
// The fields stand at other offsets in the read's answer than in the write's request.
constexpr std::size_t kAnsVid = 12;
constexpr std::size_t kAnsPid = 14;
constexpr std::size_t kAnsPwrOptions = 29;
constexpr std::size_t kAnsReqCurrent = 30;
// The request packs the four fields into bytes 4 to 9, right after the header, while the answer
// spreads them over bytes 12 to 30. A block that was read therefore can't be sent back as raw
// bytes; it has to pass through usbKeyParams.
constexpr std::size_t kReqVid = 4;
constexpr std::size_t kReqPid = 6;
constexpr std::size_t kReqPwrOptions = 8;
constexpr std::size_t kReqReqCurrent = 9;

usbKeyParams DecodeUsbKeyParams(const Report64& answer) {
    usbKeyParams params;
    params.vid = GetU16(answer, kAnsVid);
    params.pid = GetU16(answer, kAnsPid);
    params.pwrOptions = answer[kAnsPwrOptions];
    params.reqCurrent = answer[kAnsReqCurrent];
    return params;
}

void EncodeUsbKeyParams(const usbKeyParams& params, Report64& request) {
    // The cast keeps the low 16 bits, so 0x12345 goes out as 0x2345. Range checks belong before
    // this call.
    PutU16(request, kReqVid, static_cast<std::uint16_t>(params.vid));
    PutU16(request, kReqPid, static_cast<std::uint16_t>(params.pid));
    request[kReqPwrOptions] = params.pwrOptions;
    // No scaling happens here: a value of 50 goes out as 50 and stands for 100 mA.
    request[kReqReqCurrent] = params.reqCurrent;
}
}  // namespace

int ReadUsbKeyParams(DevCom& link, usbKeyParams& params) {
    Report64 answer{};
    const int result =
        ConfigExchange(link, MakeRequest(CMD_GET_NVRAM_PARAM, NVRAM_USB_KEY_PARAMS), answer);
    if (result == SUCCESS) {
        params = DecodeUsbKeyParams(answer);
    }
    return result;
}

int WriteUsbKeyParams(DevCom& link, const usbKeyParams& params) {
    Report64 request = MakeRequest(CMD_SET_NVRAM_PARAM, NVRAM_USB_KEY_PARAMS);
    EncodeUsbKeyParams(params, request);
    Report64 answer{};
    return ConfigExchange(link, request, answer);
}

}  // namespace Tarvik::detail
