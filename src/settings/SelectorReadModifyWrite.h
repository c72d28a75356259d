// What every selector-driven settings accessor shares: the selector rule, the one read of a
// getter and the read-modify-write of a setter. Both settings blocks (chip settings and SPI
// settings) plug in their four routines; each accessor then only names the fields it owns.
#pragma once

#include "chip/ChipSettingsRecord.h"
#include "chip/SpiSettingsRecord.h"
#include "link/DevCom.h"

#include <tarvik/Protocol.h>

namespace Tarvik::detail {

// A get reads one copy; a set changes the current copy, the power-up copy or both.
inline bool IsGetSelector(int whichToGet) {
    return whichToGet == CURRENT_SETTINGS_ONLY || whichToGet == PWRUP_DEFAULTS_ONLY;
}
inline bool IsSetSelector(int whichToSet) {
    return IsGetSelector(whichToSet) || whichToSet == BOTH;
}

// ERR_PARAM_1 when any of the out-arguments is missing, else SUCCESS.
template <typename... Pointers>
int NeedAll(const Pointers*... pointers) {
    return ((pointers != nullptr) && ...) ? SUCCESS : ERR_PARAM_1;
}

// The four routines of one block, by copy.
template <typename Record>
struct BlockRoutines {
    int (*readCurrent)(DevCom&, Record&);
    int (*writeCurrent)(DevCom&, const Record&);
    int (*readPwrUp)(DevCom&, Record&);
    int (*writePwrUp)(DevCom&, const Record&);
};

// The routines of each block; only the two blocks below have them.
template <typename Record>
struct Block;

template <>
struct Block<chipSettings> {
    static constexpr BlockRoutines<chipSettings> routines = {
        ReadCurrentChipSettings, WriteCurrentChipSettings, ReadPwrUpChipSettings,
        // The settings accessors never change the password: 8 zero bytes in its field.
        [](DevCom& link, const chipSettings& settings) {
            return WritePwrUpChipSettings(link, settings, nullptr);
        }};
};

template <>
struct Block<spiSettings> {
    static constexpr BlockRoutines<spiSettings> routines = {
        ReadCurrentSpiSettings, WriteCurrentSpiSettings, ReadPwrUpSpiSettings,
        WritePwrUpSpiSettings};
};

// A getter: the selector (ERR_PARAM_1), then `argError` (an argument check of the accessor's
// own, SUCCESS when there is none), then one read of the chosen copy. A failed read's code is
// returned unchanged and `decode` does not run; otherwise `decode(record)` is the result.
template <typename Record, typename Decode>
int GetFields(DevCom& link, int whichToGet, Decode decode, int argError = SUCCESS) {
    if (!IsGetSelector(whichToGet)) {
        return ERR_PARAM_1;
    }
    if (argError != SUCCESS) {
        return argError;
    }
    const BlockRoutines<Record>& block = Block<Record>::routines;
    Record record;
    const int read = whichToGet == CURRENT_SETTINGS_ONLY ? block.readCurrent(link, record)
                                                         : block.readPwrUp(link, record);
    return read != SUCCESS ? read : static_cast<int>(decode(static_cast<const Record&>(record)));
}

// A getter of one field, returned as an int (a 32-bit field of 2^31 or more comes back negative).
template <typename Record, typename Field>
int GetField(DevCom& link, int whichToGet, Field Record::*field) {
    return GetFields<Record>(link, whichToGet, [field](const Record& r) { return r.*field; });
}

// A setter: the selector (ERR_PARAM_1), then `argError`, then a read-modify-write of each copy
// that the selector names: the current copy first, then the power-up copy with a read of its
// own, so that each copy keeps its own values in the fields that `change` does not touch. The
// first failure ends the call; nothing is undone.
template <typename Record, typename Change>
int SetFields(DevCom& link, int whichToSet, Change change, int argError = SUCCESS) {
    if (!IsSetSelector(whichToSet)) {
        return ERR_PARAM_1;
    }
    if (argError != SUCCESS) {
        return argError;
    }
    const BlockRoutines<Record>& block = Block<Record>::routines;
    if (whichToSet != PWRUP_DEFAULTS_ONLY) {
        Record current;
        const int read = block.readCurrent(link, current);
        if (read != SUCCESS) {
            return read;
        }
        change(current);
        const int written = block.writeCurrent(link, current);
        if (written != SUCCESS || whichToSet == CURRENT_SETTINGS_ONLY) {
            return written;
        }
    }
    Record pwrUp;
    const int read = block.readPwrUp(link, pwrUp);
    if (read != SUCCESS) {
        return read;
    }
    change(pwrUp);
    return block.writePwrUp(link, pwrUp);
}

// A setter of one field.
template <typename Record, typename Field, typename Value>
int SetField(DevCom& link, int whichToSet, Field Record::*field, Value value) {
    return SetFields<Record>(link, whichToSet, [field, value](Record& r) { r.*field = value; });
}

}  // namespace Tarvik::detail
