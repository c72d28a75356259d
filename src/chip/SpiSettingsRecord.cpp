// Wire layout of the SPI settings block: CMD_GET_SPI_SETTINGS, CMD_SET_SPI_SETTINGS and the
// NVRAM_SPI_SETTINGS sub-code of CMD_GET_NVRAM_PARAM / CMD_SET_NVRAM_PARAM.
#include "chip/SpiSettingsRecord.h"

#include "chip/ConfigExchange.h"
#include "link/DevCom.h"

#include <tarvik/Protocol.h>

namespace Tarvik::detail {

namespace {
// Offsets of the block, the same in both reads' answers and both writes' requests. On the wire
// the data-to-CS delay comes before the data-to-data delay.
constexpr std::size_t kBitRate = 4;  // 4 bytes
constexpr std::size_t kIdleCsVal = 8;
constexpr std::size_t kActiveCsVal = 10;
constexpr std::size_t kCsToDataDly = 12;
constexpr std::size_t kDataToCsDly = 14;
constexpr std::size_t kDataToDataDly = 16;
constexpr std::size_t kTxferSize = 18;
constexpr std::size_t kSpiMd = 20;

spiSettings DecodeSpiSettings(const Report64& answer) {
    spiSettings settings;
    settings.bitRate = GetU32(answer, kBitRate);
    settings.idleCsVal = GetU16(answer, kIdleCsVal);
    settings.activeCsVal = GetU16(answer, kActiveCsVal);
    settings.csToDataDly = GetU16(answer, kCsToDataDly);
    settings.dataToCsDly = GetU16(answer, kDataToCsDly);
    settings.dataToDataDly = GetU16(answer, kDataToDataDly);
    settings.txferSize = GetU16(answer, kTxferSize);
    settings.spiMd = answer[kSpiMd];
    return settings;
}

void EncodeSpiSettings(const spiSettings& settings, Report64& request) {
    PutU32(request, kBitRate, settings.bitRate);
    PutU16(request, kIdleCsVal, settings.idleCsVal);
    PutU16(request, kActiveCsVal, settings.activeCsVal);
    PutU16(request, kCsToDataDly, settings.csToDataDly);
    PutU16(request, kDataToCsDly, settings.dataToCsDly);
    PutU16(request, kDataToDataDly, settings.dataToDataDly);
    PutU16(request, kTxferSize, settings.txferSize);
    request[kSpiMd] = settings.spiMd;
}

int ReadSpiSettings(DevCom& link, const Report64& request, spiSettings& settings) {
    Report64 answer{};
    const int result = ConfigExchange(link, request, answer);
    if (result == SUCCESS) {
        settings = DecodeSpiSettings(answer);
    }
    return result;
}

int WriteSpiSettings(DevCom& link, Report64 request, const spiSettings& settings) {
    EncodeSpiSettings(settings, request);
    Report64 answer{};
    return ConfigExchange(link, request, answer);
}

// What KnownCurrentSpiSettings hands out. The generation is taken after the exchange: one that
// succeeded ran on the connection that is current when it returns.
int Remember(DevCom& link, int result, const spiSettings& settings) {
    link.knownSpi.known = result == SUCCESS;
    link.knownSpi.generation = link.Generation();
    link.knownSpi.settings = settings;
    return result;
}
}  // namespace

int ReadCurrentSpiSettings(DevCom& link, spiSettings& settings) {
    return Remember(link, ReadSpiSettings(link, MakeRequest(CMD_GET_SPI_SETTINGS), settings),
                    settings);
}

bool KnownCurrentSpiSettings(const DevCom& link, spiSettings& settings) {
    if (!link.knownSpi.known || link.knownSpi.generation != link.Generation()) {
        return false;
    }
    settings = link.knownSpi.settings;
    return true;
}

void ForgetCurrentSpiSettings(DevCom& link) { link.knownSpi.known = false; }

int ReadPwrUpSpiSettings(DevCom& link, spiSettings& settings) {
    return ReadSpiSettings(link, MakeRequest(CMD_GET_NVRAM_PARAM, NVRAM_SPI_SETTINGS), settings);
}

int WriteCurrentSpiSettings(DevCom& link, const spiSettings& settings) {
    return Remember(link, WriteSpiSettings(link, MakeRequest(CMD_SET_SPI_SETTINGS), settings),
                    settings);
}

int WritePwrUpSpiSettings(DevCom& link, const spiSettings& settings) {
    return WriteSpiSettings(link, MakeRequest(CMD_SET_NVRAM_PARAM, NVRAM_SPI_SETTINGS), settings);
}

}  // namespace Tarvik::detail
