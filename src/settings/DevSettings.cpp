// The settings object itself: construction (which initialises the device link), the release of
// the cached USB strings, and the connection query.
#include "link/DevCom.h"
#include "link/LinkLock.h"
#include "settings/SettingsState.h"

#include <tarvik/DevSettings.h>

namespace Tarvik {

namespace detail {

char16_t* serialNumber = nullptr;
char16_t* stringManufacturer = nullptr;
char16_t* stringDescriptor = nullptr;
std::uint8_t chipPwrSetting = 0;
std::uint8_t chipCurReqAmnt = 0;

void ReleaseCachedString(char16_t*& cached) {
    if (cached != nullptr) {
        delete[] cached;
        cached = nullptr;
    }
}

void ReleaseCachedStrings() {
    ReleaseCachedString(stringManufacturer);
    ReleaseCachedString(stringDescriptor);
    ReleaseCachedString(serialNumber);
}

}  // namespace detail

DevSettings::DevSettings() = default;

DevSettings::DevSettings(std::uint32_t vendorID, std::uint32_t productID) {
    const detail::LinkLock lock;
    detail::LowLvlCom.InitLink(vendorID, productID);
    // A string still cached from before is released rather than dropped.
    detail::ReleaseCachedStrings();
}

DevSettings::~DevSettings() {
    const detail::LinkLock lock;
    detail::ReleaseCachedStrings();
}

void DevSettings::DllCleanUp() {
    const detail::LinkLock lock;
    detail::ReleaseCachedStrings();
}

bool DevSettings::GetConnectionStatus() {
    const detail::LinkLock lock;
    return detail::LowLvlCom.DiscoverDevices();
}

}  // namespace Tarvik
