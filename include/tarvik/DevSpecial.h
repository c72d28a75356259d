// Device selection: the application's view of the device table that discovery builds.
#pragma once

#include <tarvik/Export.h>

namespace Tarvik {

class TARVIK_API DevSpecial {
public:
    // Number of devices the last discovery pass found (0 until a pass found any).
    int GetDevCount();
    // Index of the selected device slot.
    int GetSelectedDevNum();
    // Writes the selected device's path (UTF-8, at most 200 bytes plus a zero) into `devPath`,
    // a buffer of 256 bytes. Always 0 (-201 for a null buffer).
    int GetSelectedDevInfo(char* devPath);
    // Selects slot `devNum` for the next discovery pass: 0, ERR_DEV_INDEX or ERR_DEV_NOT_PRESENT.
    int SelectDev(int devNum);
};

}  // namespace Tarvik
