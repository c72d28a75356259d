/*
 * Passes device count and selection calls to the process-wide link, each holding LinkLock until it
 * returns so that no other holder changes the shared state midway.
 */
#include "link/DevCom.h"
#include "link/LinkLock.h"

#include <tarvik/DevSpecial.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

using detail::LowLvlCom;

int DevSpecial::GetDevCount() {
    const detail::LinkLock lock;
    return LowLvlCom.GetDevCount();
}

int DevSpecial::GetSelectedDevNum() {
    const detail::LinkLock lock;
    return LowLvlCom.GetSelectedDevNum();
}

// `devPath` needs room for 201 bytes: up to kPathCompareBytes of text and the closing zero.
int DevSpecial::GetSelectedDevInfo(char* devPath) {
    const detail::LinkLock lock;
    if (devPath == nullptr) {
        return ERR_PARAM_1;
    }
    LowLvlCom.GetSelectedDevPath(devPath);
    return SUCCESS;
}

int DevSpecial::SelectDev(int devNum) {
    const detail::LinkLock lock;
    return LowLvlCom.SelectDev(devNum);
}

}  // namespace Tarvik
