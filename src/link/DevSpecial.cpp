/*
 * Runs the device count, selection and path queries on the process-wide link, each under that
 * link's lock for its whole run.
 */
#include "link/DevCom.h"

#include <tarvik/DevSpecial.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

using detail::DefaultLink;
using detail::LinkLock;

int DevSpecial::GetDevCount() {
    const LinkLock lock(DefaultLink());
    return DefaultLink().GetDevCount();
}

int DevSpecial::GetSelectedDevNum() {
    const LinkLock lock(DefaultLink());
    return DefaultLink().GetSelectedDevNum();
}

int DevSpecial::GetSelectedDevInfo(char* devPath) {
    const LinkLock lock(DefaultLink());
    if (devPath == nullptr) {
        return ERR_PARAM_1;
    }
    // No length goes with the pointer, so the caller's buffer must already have room for the whole
    // path.
    DefaultLink().GetSelectedDevPath(devPath);
    return SUCCESS;
}

int DevSpecial::SelectDev(int devNum) {
    const LinkLock lock(DefaultLink());
    return DefaultLink().SelectDev(devNum);
}

}  // namespace Tarvik
