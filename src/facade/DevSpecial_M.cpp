// The device selection wrapper: each method calls its DevSpecial namesake.
#include "facade/Conversions.h"
#include "facade/NativeObject.h"

#include <tarvik/DevIO.h>

namespace Tarvik {

namespace {
constexpr std::size_t kDevPathBytes = 256;
}

DevSpecial_M::DevSpecial_M() : Special_UM(std::make_unique<DevSpecial>()) {}
DevSpecial_M::~DevSpecial_M() = default;
void DevSpecial_M::Dispose() { Special_UM.reset(); }

int DevSpecial_M::GetDevCount() { return detail::NativeObject(Special_UM).GetDevCount(); }
int DevSpecial_M::GetSelectedDevNum() {
    return detail::NativeObject(Special_UM).GetSelectedDevNum();
}

// Narrow text out: the path as far as the native method wrote it; its result is not looked at.
Text DevSpecial_M::GetSelectedDevInfo() {
    char devPath[kDevPathBytes]{};
    detail::NativeObject(Special_UM).GetSelectedDevInfo(devPath);
    return detail::FromNarrow(devPath, kDevPathBytes);
}

int DevSpecial_M::SelectDev(int devNum) {
    return detail::NativeObject(Special_UM).SelectDev(devNum);
}

}  // namespace Tarvik
