// The chip's USB key parameters and strings (all in its non-volatile memory).
#pragma once

#include "Context.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Tarvik::Tool {

struct UsbInfo {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::optional<int> powerSource;  // 0 bus, 1 self; none when the stored byte names neither
    bool remoteWakeupCapable = false;
    int currentMa = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
};

UsbInfo ReadUsbInfo(Device& device);
Json ToJson(const UsbInfo& usb);
void AddUsbRows(Table& table, const UsbInfo& usb);

}  // namespace Tarvik::Tool
