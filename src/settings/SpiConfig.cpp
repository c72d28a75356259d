// SPI transfer settings: bit rate, chip-select words, delays, transaction size and mode, alone,
// in groups or all at once. Each accessor names the fields it owns; the selector and the
// read-modify-write are SelectorReadModifyWrite.h's.
#include "link/LinkLock.h"
#include "settings/SelectorReadModifyWrite.h"

#include <tarvik/DevSettings.h>

namespace Tarvik {

namespace {
using detail::GetField;
using detail::NeedAll;
using detail::SetField;
using detail::spiSettings;

// Moves the SPI settings between the caller's arguments and the spiSettings record. Each accessor
// takes a LinkLock first and keeps it until it returns, then passes its selector on with either a
// member pointer, for a single plain field, or a lambda, for a group. Getter lambdas copy out of
// the record; setter lambdas change it in place, and fields they leave alone keep the value they
// came with. Faults found here in the arguments are not returned early but travel with the call as
// argError. Modes 0 to 3 are accepted, the four pairings of clock polarity and phase.
constexpr std::uint8_t kMaxSpiMd = 3;

// Fixes the record type, so a caller gives just the selector, a decode callable that returns a
// status, and the outcome of its own argument check.
template <typename Decode>
int Get(int whichToGet, Decode decode, int argError = SUCCESS) {
    return detail::GetFields<spiSettings>(whichToGet, decode, argError);
}
// Counterpart of Get for changes: the callable gets the record by mutable reference and returns
// nothing. Leaving argError out means the caller has no argument of its own to refuse.
template <typename Change>
int Set(int whichToSet, Change change, int argError = SUCCESS) {
    return detail::SetFields<spiSettings>(whichToSet, change, argError);
}
}  // namespace

// The lambda writes through all eight pointers without testing them, so it counts on not being run
// when NeedAll reports a null. A new output pointer must therefore be added to the NeedAll list as
// well as to the lambda.
int DevSettings::GetAllSpiSettings(int whichToGet, std::uint32_t* bitRate, std::uint16_t* idleCsVal,
                                   std::uint16_t* activeCsVal, std::uint16_t* csToDataDly,
                                   std::uint16_t* dataToDataDly, std::uint16_t* dataToCsDly,
                                   std::uint16_t* txferSize, std::uint8_t* spiMd) {
    const detail::LinkLock lock;
    return Get(
        whichToGet,
        [=](const spiSettings& s) {
            *bitRate = s.bitRate;
            *idleCsVal = s.idleCsVal;
            *activeCsVal = s.activeCsVal;
            *csToDataDly = s.csToDataDly;
            *dataToDataDly = s.dataToDataDly;
            *dataToCsDly = s.dataToCsDly;
            *txferSize = s.txferSize;
            *spiMd = s.spiMd;
            return SUCCESS;
        },
        NeedAll(bitRate, idleCsVal, activeCsVal, csToDataDly, dataToDataDly, dataToCsDly, txferSize,
                spiMd));
}

int DevSettings::SetAllSpiSettings(int whichToSet, std::uint32_t bitRate, std::uint16_t idleCsVal,
                                   std::uint16_t activeCsVal, std::uint16_t csToDataDly,
                                   std::uint16_t dataToDataDly, std::uint16_t dataToCsDly,
                                   std::uint16_t txferSize, std::uint8_t spiMd) {
    const detail::LinkLock lock;
    return Set(
        whichToSet,
        [=](spiSettings& s) {
            // Replaces the record as a whole. A member left out of this list would not keep its
            // former value but fall back to its default, so a field added to spiSettings has to be
            // added here too, in declaration order.
            s = spiSettings{.bitRate = bitRate,
                            .idleCsVal = idleCsVal,
                            .activeCsVal = activeCsVal,
                            .csToDataDly = csToDataDly,
                            .dataToDataDly = dataToDataDly,
                            .dataToCsDly = dataToCsDly,
                            .txferSize = txferSize,
                            .spiMd = spiMd};
        },
        spiMd > kMaxSpiMd ? ERR_PARAM_9 : SUCCESS);
}

// Value and error code share the int result, so there is no output pointer to check.
int DevSettings::GetSpiBitRate(int whichToGet) {
    const detail::LinkLock lock;
    return GetField(whichToGet, &spiSettings::bitRate);
}
int DevSettings::SetSpiBitRate(int whichToSet, std::uint32_t bitRate) {
    const detail::LinkLock lock;
    return SetField(whichToSet, &spiSettings::bitRate, bitRate);
}

int DevSettings::GetSpiCsIdleValue(int whichToGet) {
    const detail::LinkLock lock;
    return GetField(whichToGet, &spiSettings::idleCsVal);
}
int DevSettings::GetSpiCsActiveValue(int whichToGet) {
    const detail::LinkLock lock;
    return GetField(whichToGet, &spiSettings::activeCsVal);
}
// Both words come out of one Get under one lock. Calling the two single getters instead would
// release the lock in between, and a change could slip in.
int DevSettings::GetSpiCsValues(int whichToGet, std::uint16_t* csIdleVal,
                                std::uint16_t* csActiveVal) {
    const detail::LinkLock lock;
    return Get(
        whichToGet,
        [=](const spiSettings& s) {
            *csIdleVal = s.idleCsVal;
            *csActiveVal = s.activeCsVal;
            return SUCCESS;
        },
        NeedAll(csIdleVal, csActiveVal));
}
int DevSettings::SetSpiCsValues(int whichToSet, std::uint16_t csIdleVal,
                                std::uint16_t csActiveVal) {
    const detail::LinkLock lock;
    // Assigns the two chip-select words and nothing else. Any 16-bit pattern is passed on, hence
    // no argError.
    return Set(whichToSet, [=](spiSettings& s) {
        s.idleCsVal = csIdleVal;
        s.activeCsVal = csActiveVal;
    });
}

int DevSettings::GetSpiDelayCsToData(int whichToGet) {
    const detail::LinkLock lock;
    return GetField(whichToGet, &spiSettings::csToDataDly);
}
int DevSettings::GetSpiDelayDataToData(int whichToGet) {
    const detail::LinkLock lock;
    return GetField(whichToGet, &spiSettings::dataToDataDly);
}
int DevSettings::GetSpiDelayDataToCs(int whichToGet) {
    const detail::LinkLock lock;
    return GetField(whichToGet, &spiSettings::dataToCsDly);
}
// Fetches the three delays in one locked call, so they belong together; as in the other group
// getters, NeedAll covers each pointer that the lambda writes.
int DevSettings::GetSpiDelays(int whichToGet, std::uint16_t* csToDataDly,
                              std::uint16_t* dataToDataDly, std::uint16_t* dataToCsDly) {
    const detail::LinkLock lock;
    return Get(
        whichToGet,
        [=](const spiSettings& s) {
            *csToDataDly = s.csToDataDly;
            *dataToDataDly = s.dataToDataDly;
            *dataToCsDly = s.dataToCsDly;
            return SUCCESS;
        },
        NeedAll(csToDataDly, dataToDataDly, dataToCsDly));
}
int DevSettings::SetSpiDelays(int whichToSet, std::uint16_t csToDataDly,
                              std::uint16_t dataToDataDly, std::uint16_t dataToCsDly) {
    const detail::LinkLock lock;
    // The three delays change in one step, so no caller holding the lock later finds a mix of old
    // and new ones from this call.
    return Set(whichToSet, [=](spiSettings& s) {
        s.csToDataDly = csToDataDly;
        s.dataToDataDly = dataToDataDly;
        s.dataToCsDly = dataToCsDly;
    });
}

int DevSettings::GetSpiTxferSize(int whichToGet) {
    const detail::LinkLock lock;
    return GetField(whichToGet, &spiSettings::txferSize);
}
int DevSettings::SetSpiTxferSize(int whichToSet, std::uint16_t txferSize) {
    const detail::LinkLock lock;
    return SetField(whichToSet, &spiSettings::txferSize, txferSize);
}

int DevSettings::GetSpiMode(int whichToGet) {
    const detail::LinkLock lock;
    return GetField(whichToGet, &spiSettings::spiMd);
}
// The error code numbers the offending parameter, counting the selector as the first: mode 4 gives
// ERR_PARAM_2 here but ERR_PARAM_9 from SetAllSpiSettings, where the mode comes ninth.
int DevSettings::SetSpiMode(int whichToSet, std::uint8_t spiMode) {
    const detail::LinkLock lock;
    return Set(
        whichToSet, [=](spiSettings& s) { s.spiMd = spiMode; },
        spiMode > kMaxSpiMd ? ERR_PARAM_2 : SUCCESS);
}

}  // namespace Tarvik
