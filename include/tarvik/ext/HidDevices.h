/// @file
/// Every HID device of the host, as its own enumeration describes it, and which of them
/// discovery would take for a chip with given IDs: what a program can show before it knows a
/// chip's IDs, as a listing of the USB bus would. Nothing is opened and nothing is sent to any
/// device, and the link (device table, selection, connection) stays as it is.
#pragma once

#include <tarvik/Export.h>
#include <tarvik/HidHost.h>

#include <cstdint>
#include <vector>

namespace Tarvik::Ext {

/// One HID device of the host.
struct HidDeviceEntry {
    HidHost::DeviceInfo device;  ///< As the host describes it.
    bool matches = false;        ///< Discovery takes it for a chip with the IDs asked about.
};

/// Lists every HID device of the current host (HidHost::ListAllHidDevices, of any vendor and on
/// any bus) and marks those that discovery takes for a chip with vid and pid: the devices
/// whose hardware ID names both. A host that cannot list its devices lists none.
/// @param vid The USB vendor ID to mark.
/// @param pid The USB product ID to mark.
/// @param devices Receives the devices, in the host's enumeration order; emptied first.
/// @return The number of devices listed.
TARVIK_API int ListHidDevices(std::uint16_t vid, std::uint16_t pid,
                              std::vector<HidDeviceEntry>& devices);

}  // namespace Tarvik::Ext
