// The hardware-ID text of a USB HID interface, as every backend hands it to the link.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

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

// The vendor and product ID that a hardware ID of that form names, or a Windows interface path
// ("\\?\hid#vid_vvvv&pid_pppp#..."): "VID_" and four hexadecimal digits, then "&PID_" and
// four, in any case. False when the text names none.
inline bool ParseUsbIds(std::u16string_view text, unsigned& vid, unsigned& pid) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
    const auto hex = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    // The four digits after `tag` at `at`; -1 when they are not there.
    const auto field = [&](std::size_t at, std::u16string_view tag) -> int {
        if (at + tag.size() + 4 > text.size())
            return -1;
        for (std::size_t i = 0; i < tag.size(); ++i) {
            if (lower(text[at + i]) != tag[i])
                return -1;
        }
        int value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int digit = hex(text[at + tag.size() + i]);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const int v = field(at, u"vid_");
        const int p = v < 0 ? -1 : field(at + 8, u"&pid_");
        if (p >= 0) {
            vid = static_cast<unsigned>(v);
            pid = static_cast<unsigned>(p);
            return true;
        }
    }
    return false;
}

}  // namespace Tarvik::detail
