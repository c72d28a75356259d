/// @file
/// Device selection: the application's view of the device table that discovery builds.
#pragma once

#include <tarvik/Export.h>

namespace Tarvik {

/// Device selection over the process-wide device table. The class holds no data, and none of
/// its operations talks to a chip.
class TARVIK_API DevSpecial {
public:
    /// The number of devices that discovery has entered into the table.
    /// @return The count (0 until a pass found any).
    int GetDevCount();
    /// The slot of the selected device.
    /// @return The slot index (0 until SelectDev chose another).
    int GetSelectedDevNum();
    /// Writes the selected device's path into a buffer.
    /// @param devPath A buffer of 256 bytes; receives the path as UTF-8, at most 200 bytes and a
    ///        terminating zero (an empty string before discovery found a device).
    /// @return 0; ERR_PARAM_1 for a null buffer.
    int GetSelectedDevInfo(char* devPath);
    /// Selects the device of a slot; the next discovery pass connects to it.
    /// @param devNum The slot index, 0 to GetDevCount() - 1.
    /// @return 0 when the slot holds a device; ERR_DEV_INDEX for an index outside the table;
    ///         ERR_DEV_NOT_PRESENT when the slot's device was absent in the last discovery pass
    ///         (the slot is selected all the same).
    int SelectDev(int devNum);
};

}  // namespace Tarvik
