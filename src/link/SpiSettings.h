// One copy of the SPI transfer settings as the host holds it: what the link knows of the chip's
// transfer size and timing, and what the settings records move (chip/SpiSettingsRecord.h).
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

}  // namespace Tarvik::detail
