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

int ReadCurrentSpiSettings(spiSettings& settings);
int ReadPwrUpSpiSettings(spiSettings& settings);
int WriteCurrentSpiSettings(const spiSettings& settings);
int WritePwrUpSpiSettings(const spiSettings& settings);

}  // namespace Tarvik::detail
