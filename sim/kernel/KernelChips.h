// The ways a simulated chip can be plugged into the Linux kernel, by name, for the programs
// that let the user or a test pick one.
#pragma once

#include "GadgetChip.h"
#include "UhidChip.h"
#include "UsbipChip.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Tarvik::Sim {

enum class Transport { Uhid, Gadget, Usbip };

// "uhid", "gadget" or "usbip"; nothing for any other name.
inline std::optional<Transport> ParseTransport(std::string_view name) {
    if (name == "uhid") {
        return Transport::Uhid;
    }
    if (name == "gadget") {
        return Transport::Gadget;
    }
    if (name == "usbip") {
        return Transport::Usbip;
    }
    return std::nullopt;
}

// A chip of that transport, not yet plugged.
inline std::unique_ptr<KernelChip> MakeKernelChip(Transport transport, std::uint16_t vid,
                                                  std::uint16_t pid, const std::string& tag) {
    switch (transport) {
    case Transport::Gadget:
        return std::make_unique<GadgetChip>(vid, pid, tag);
    case Transport::Usbip:
        return std::make_unique<UsbipChip>(vid, pid, tag);
    case Transport::Uhid:
        break;
    }
    return std::make_unique<UhidChip>(vid, pid, tag);
}

}  // namespace Tarvik::Sim
