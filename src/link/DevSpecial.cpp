#include "link/DevCom.h"

#include <tarvik/DevSpecial.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

using detail::LowLvlCom;

int DevSpecial::GetDevCount() { return LowLvlCom.GetDevCount(); }

int DevSpecial::GetSelectedDevNum() { return LowLvlCom.GetSelectedDevNum(); }

int DevSpecial::GetSelectedDevInfo(char* devPath) {
    if (devPath == nullptr) {
        return ERR_PARAM_1;
    }
    LowLvlCom.GetSelectedDevPath(devPath);
    return SUCCESS;
}

int DevSpecial::SelectDev(int devNum) { return LowLvlCom.SelectDev(devNum); }

}  // namespace Tarvik
