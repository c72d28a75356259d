// The USB key parameters block (NVRAM_USB_KEY_PARAMS, power-up copy only) and the two exchanges
// that move it between the chip and the host.
#pragma once

#include <cstdint>

namespace Tarvik::detail {

class DevCom;

struct usbKeyParams {
    std::uint32_t vid = 0;  // 16 bits on the wire; higher bits are dropped by the write
    std::uint32_t pid = 0;
    std::uint8_t pwrOptions = 0;  // power options byte
    std::uint8_t reqCurrent = 0;  // requested bus current, in units of 2 mA
};

// One read. 0 and `params` filled; otherwise a return code or the chip's status byte, with
// `params` untouched.
int ReadUsbKeyParams(DevCom& link, usbKeyParams& params);
// One write of the whole block.
int WriteUsbKeyParams(DevCom& link, const usbKeyParams& params);

}  // namespace Tarvik::detail
