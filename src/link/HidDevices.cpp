// Every HID device of the current host, marked by discovery's own rule.
#include "link/DevCom.h"
#include "link/HostSelection.h"
#include "link/LinkLock.h"

#include <tarvik/ext/HidDevices.h>

#include <utility>

namespace Tarvik::Ext {

int ListHidDevices(std::uint16_t vid, std::uint16_t pid, std::vector<HidDeviceEntry>& devices) {
    const detail::LinkLock lock(detail::DefaultLink());
    devices.clear();
    char match[18] = {};
    detail::BuildMatchString(vid, pid, match);
    try {
        for (HidHost::DeviceInfo& device : detail::LinkHost().ListAllHidDevices()) {
            const bool matches = detail::HardwareIdMatches(device.hardwareId, match);
            devices.push_back({std::move(device), matches});
        }
    } catch (...) {
        // A host that cannot list its devices (out of memory, say): those listed so far.
    }
    return static_cast<int>(devices.size());
}

}  // namespace Tarvik::Ext
