// The hardware-ID text of a USB HID interface, as every backend hands it to the link.
#pragma once

#include <cstdio>
#include <string>

namespace Tarvik::detail {

// "HID\VID_vvvv&PID_pppp" (upper-case hex), with "&MI_nn" when the USB interface number is known
// (interfaceNumber >= 0).
inline std::u16string UsbHardwareId(unsigned vid, unsigned pid, int interfaceNumber) {
    char text[32];
    int length =
        std::snprintf(text, sizeof text, "HID\\VID_%04X&PID_%04X", vid & 0xFFFFu, pid & 0xFFFFu);
    if (interfaceNumber >= 0) {
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                                "&MI_%02X", static_cast<unsigned>(interfaceNumber) & 0xFFu);
    }
    return std::u16string(text, text + length);
}

}  // namespace Tarvik::detail
