// SPI transfer settings: bit rate, chip-select words, delays, transaction size and mode, alone,
// in groups or all at once. Each accessor names the fields it owns; the selector and the
// read-modify-write are SelectorReadModifyWrite.h's.
#include "link/OnLink.h"
#include "settings/SelectorReadModifyWrite.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevSettings.h>

namespace Tarvik {

namespace detail {

namespace {

// Moves the SPI settings between the caller's arguments and the spiSettings record. Each accessor
// takes a LinkLock first and keeps it until it returns, then passes its selector on with either a
// member pointer, for a single plain field, or a lambda, for a group. Getter lambdas copy out of
// the record; setter lambdas change it in place, and fields they leave alone keep the value they
// came with. Faults found here in the arguments are not returned early but travel with the call as
// argError. Modes 0 to 3 are accepted, the four pairings of clock polarity and phase.
constexpr std::uint8_t kMaxSpiMd = 3;

template <typename Decode>
int Get(DevCom& link, int whichToGet, Decode decode, int argError = SUCCESS) {
    return GetFields<spiSettings>(link, whichToGet, decode, argError);
}
template <typename Change>
int Set(DevCom& link, int whichToSet, Change change, int argError = SUCCESS) {
    return SetFields<spiSettings>(link, whichToSet, change, argError);
}

// One field alone, read or written by its own accessor.
template <auto Field>
int GetOne(DevCom& link, int whichToGet) {
    return GetField(link, whichToGet, Field);
}
template <auto Field, typename Value>
int SetOne(DevCom& link, int whichToSet, Value value) {
    return SetField(link, whichToSet, Field, value);
}

int GetAllSpiSettingsOp(DevCom& link, int whichToGet, std::uint32_t* bitRate,
                        std::uint16_t* idleCsVal, std::uint16_t* activeCsVal,
                        std::uint16_t* csToDataDly, std::uint16_t* dataToDataDly,
                        std::uint16_t* dataToCsDly, std::uint16_t* txferSize, std::uint8_t* spiMd) {
    return Get(
        link, whichToGet,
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

int SetAllSpiSettingsOp(DevCom& link, int whichToSet, std::uint32_t bitRate,
                        std::uint16_t idleCsVal, std::uint16_t activeCsVal,
                        std::uint16_t csToDataDly, std::uint16_t dataToDataDly,
                        std::uint16_t dataToCsDly, std::uint16_t txferSize, std::uint8_t spiMd) {
    return Set(
        link, whichToSet,
        [=](spiSettings& s) {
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

constexpr auto GetSpiBitRateOp = GetOne<&spiSettings::bitRate>;
constexpr auto SetSpiBitRateOp = SetOne<&spiSettings::bitRate, std::uint32_t>;
constexpr auto GetSpiCsIdleValueOp = GetOne<&spiSettings::idleCsVal>;
constexpr auto GetSpiCsActiveValueOp = GetOne<&spiSettings::activeCsVal>;

int GetSpiCsValuesOp(DevCom& link, int whichToGet, std::uint16_t* csIdleVal,
                     std::uint16_t* csActiveVal) {
    return Get(
        link, whichToGet,
        [=](const spiSettings& s) {
            *csIdleVal = s.idleCsVal;
            *csActiveVal = s.activeCsVal;
            return SUCCESS;
        },
        NeedAll(csIdleVal, csActiveVal));
}
int SetSpiCsValuesOp(DevCom& link, int whichToSet, std::uint16_t csIdleVal,
                     std::uint16_t csActiveVal) {
    return Set(link, whichToSet, [=](spiSettings& s) {
        s.idleCsVal = csIdleVal;
        s.activeCsVal = csActiveVal;
    });
}

constexpr auto GetSpiDelayCsToDataOp = GetOne<&spiSettings::csToDataDly>;
constexpr auto GetSpiDelayDataToDataOp = GetOne<&spiSettings::dataToDataDly>;
constexpr auto GetSpiDelayDataToCsOp = GetOne<&spiSettings::dataToCsDly>;

int GetSpiDelaysOp(DevCom& link, int whichToGet, std::uint16_t* csToDataDly,
                   std::uint16_t* dataToDataDly, std::uint16_t* dataToCsDly) {
    return Get(
        link, whichToGet,
        [=](const spiSettings& s) {
            *csToDataDly = s.csToDataDly;
            *dataToDataDly = s.dataToDataDly;
            *dataToCsDly = s.dataToCsDly;
            return SUCCESS;
        },
        NeedAll(csToDataDly, dataToDataDly, dataToCsDly));
}
int SetSpiDelaysOp(DevCom& link, int whichToSet, std::uint16_t csToDataDly,
                   std::uint16_t dataToDataDly, std::uint16_t dataToCsDly) {
    return Set(link, whichToSet, [=](spiSettings& s) {
        s.csToDataDly = csToDataDly;
        s.dataToDataDly = dataToDataDly;
        s.dataToCsDly = dataToCsDly;
    });
}

constexpr auto GetSpiTxferSizeOp = GetOne<&spiSettings::txferSize>;
constexpr auto SetSpiTxferSizeOp = SetOne<&spiSettings::txferSize, std::uint16_t>;
constexpr auto GetSpiModeOp = GetOne<&spiSettings::spiMd>;

int SetSpiModeOp(DevCom& link, int whichToSet, std::uint8_t spiMode) {
    return Set(
        link, whichToSet, [=](spiSettings& s) { s.spiMd = spiMode; },
        spiMode > kMaxSpiMd ? ERR_PARAM_2 : SUCCESS);
}

}  // namespace

}  // namespace detail

#define SPI_CONFIG_OPERATIONS(OP)                                                                  \
    OP(int, GetAllSpiSettings,                                                                     \
       (int whichToGet, std::uint32_t* bitRate, std::uint16_t* idleCsVal,                          \
        std::uint16_t* activeCsVal, std::uint16_t* csToDataDly, std::uint16_t* dataToDataDly,      \
        std::uint16_t* dataToCsDly, std::uint16_t* txferSize, std::uint8_t* spiMd),                \
       (whichToGet, bitRate, idleCsVal, activeCsVal, csToDataDly, dataToDataDly, dataToCsDly,      \
        txferSize, spiMd))                                                                         \
    OP(int, SetAllSpiSettings,                                                                     \
       (int whichToSet, std::uint32_t bitRate, std::uint16_t idleCsVal, std::uint16_t activeCsVal, \
        std::uint16_t csToDataDly, std::uint16_t dataToDataDly, std::uint16_t dataToCsDly,         \
        std::uint16_t txferSize, std::uint8_t spiMd),                                              \
       (whichToSet, bitRate, idleCsVal, activeCsVal, csToDataDly, dataToDataDly, dataToCsDly,      \
        txferSize, spiMd))                                                                         \
    OP(int, GetSpiBitRate, (int whichToGet), (whichToGet))                                         \
    OP(int, SetSpiBitRate, (int whichToSet, std::uint32_t bitRate), (whichToSet, bitRate))         \
    OP(int, GetSpiCsIdleValue, (int whichToGet), (whichToGet))                                     \
    OP(int, GetSpiCsActiveValue, (int whichToGet), (whichToGet))                                   \
    OP(int, GetSpiCsValues,                                                                        \
       (int whichToGet, std::uint16_t* csIdleVal, std::uint16_t* csActiveVal),                     \
       (whichToGet, csIdleVal, csActiveVal))                                                       \
    OP(int, SetSpiCsValues, (int whichToSet, std::uint16_t csIdleVal, std::uint16_t csActiveVal),  \
       (whichToSet, csIdleVal, csActiveVal))                                                       \
    OP(int, GetSpiDelayCsToData, (int whichToGet), (whichToGet))                                   \
    OP(int, GetSpiDelayDataToData, (int whichToGet), (whichToGet))                                 \
    OP(int, GetSpiDelayDataToCs, (int whichToGet), (whichToGet))                                   \
    OP(int, GetSpiDelays,                                                                          \
       (int whichToGet, std::uint16_t* csToDataDly, std::uint16_t* dataToDataDly,                  \
        std::uint16_t* dataToCsDly),                                                               \
       (whichToGet, csToDataDly, dataToDataDly, dataToCsDly))                                      \
    OP(int, SetSpiDelays,                                                                          \
       (int whichToSet, std::uint16_t csToDataDly, std::uint16_t dataToDataDly,                    \
        std::uint16_t dataToCsDly),                                                                \
       (whichToSet, csToDataDly, dataToDataDly, dataToCsDly))                                      \
    OP(int, GetSpiTxferSize, (int whichToGet), (whichToGet))                                       \
    OP(int, SetSpiTxferSize, (int whichToSet, std::uint16_t txferSize), (whichToSet, txferSize))   \
    OP(int, GetSpiMode, (int whichToGet), (whichToGet))                                            \
    OP(int, SetSpiMode, (int whichToSet, std::uint8_t spiMode), (whichToSet, spiMode))

SPI_CONFIG_OPERATIONS(TARVIK_ON_DEV_SETTINGS)
SPI_CONFIG_OPERATIONS(TARVIK_ON_BRIDGE)

}  // namespace Tarvik
