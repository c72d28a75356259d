// One copy of the SPI transfer settings and the four exchanges that move a whole copy between
// the chip and the host.
#pragma once

#include <cstdint>

namespace Tarvik::detail {

struct spiSettings {
    std::uint32_t bitRate = 0;
    std::uint16_t idleCsVal = 0;
    std::uint16_t activeCsVal = 0;
    std::uint16_t csToDataDly = 0;
    std::uint16_t dataToDataDly = 0;
    std::uint16_t dataToCsDly = 0;
    std::uint16_t txferSize = 0;
    std::uint8_t spiMd = 0;
};

// The current-copy routines also remember what they read or wrote (see KnownCurrentSpiSettings).
int ReadCurrentSpiSettings(spiSettings& settings);
int ReadPwrUpSpiSettings(spiSettings& settings);
int WriteCurrentSpiSettings(const spiSettings& settings);
int WritePwrUpSpiSettings(const spiSettings& settings);

// The chip's current SPI settings as this library last read or wrote them, when that happened
// on the link as it still is (same LinkGeneration) and nothing has made them unsure since: a
// failed read or write of the current copy forgets them, and so does ForgetCurrentSpiSettings.
// True and `settings` filled when known; false otherwise.
bool KnownCurrentSpiSettings(spiSettings& settings);
void ForgetCurrentSpiSettings();

}  // namespace Tarvik::detail
