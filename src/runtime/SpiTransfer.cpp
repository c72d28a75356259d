// SPI data transfer: CMD_SPI_TXFER chunks and polls, paced by the host's millisecond sleep.
#include "runtime/SpiTransfer.h"

#include "chip/SpiSettingsRecord.h"
#include "link/Exchange.h"
#include "link/LinkLock.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>

#include <algorithm>
#include <limits>

namespace Tarvik {

namespace detail {

namespace {
// Answer field of CMD_SPI_TXFER: the SPI engine status, read when the status byte is 0.
constexpr std::size_t kAnsEngineStatus = 3;

// Pieces of the bound on the wait for one chunk (see SpiTransfer.h).
constexpr std::uint64_t kPollFloor = 250;
constexpr std::uint64_t kBoundMargin = 4;
constexpr std::uint64_t kDelayUnitUs = 100;

Report64 EncodeSpiChunk(const std::uint8_t* data, std::size_t n) {
    n = std::min(n, kSpiChunkLength);  // one report's data area at most
    Report64 request = MakeRequest(CMD_SPI_TXFER, static_cast<std::uint8_t>(n));
    if (n > 0) {
        std::copy_n(data, n, request.begin() + kReqData);
    }
    return request;
}

bool EngineIsDone(std::uint8_t engine) {
    return engine == SPI_ENGINE_DONE || engine == SPI_ENGINE_DONE_ALT;
}

// Sends one chunk of `n` bytes (1 to 60) and waits for the engine to finish it; `rx` then holds
// the answer data of the poll that ended the wait. 0, or the result that ended the transfer.
int TxferOneChunk(const std::uint8_t* data, std::size_t n, const spiSettings& settings,
                  SpiChunkArea& rx) {
    SpiChunkResult answer = TxferSpiChunk(data, n, rx);
    if (answer.result != SUCCESS) {
        return answer.result;
    }
    // The chunk request's engine status decides nothing: at least one poll always follows.
    const std::uint64_t bound = SpiChunkPollBound(n, settings);
    for (std::uint64_t polls = 0; polls < bound; ++polls) {
        CurrentHidHost().SleepMs(kSpiPollIntervalMs);
        answer = TxferSpiChunk(nullptr, 0, rx);
        if (answer.result != SUCCESS) {
            return answer.result;
        }
        if (EngineIsDone(answer.engine)) {
            return SUCCESS;
        }
    }
    return ERR_REPORT_READ;
}
}  // namespace

SpiChunkResult TxferSpiChunk(const std::uint8_t* data, std::size_t n, SpiChunkArea& rx) {
    Report64 answer{};
    SpiChunkResult chunk;
    chunk.result = Exchange(EncodeSpiChunk(data, n), answer);
    if (chunk.result != SUCCESS) {
        return chunk;
    }
    const std::uint8_t engine = answer[kAnsEngineStatus];
    if (engine == SPI_ENGINE_DONE || engine == SPI_ENGINE_BUSY || engine == SPI_ENGINE_DONE_ALT) {
        std::copy_n(answer.begin() + kAnsData, rx.size(), rx.begin());
        chunk.engine = engine;
    } else {
        chunk.engine = kSpiEngineOther;
    }
    return chunk;
}

std::uint64_t SpiChunkPollBound(std::size_t n, const spiSettings& settings) {
    const std::uint64_t bytes = n;
    const std::uint64_t bitRate = std::max<std::uint64_t>(settings.bitRate, 1);
    std::uint64_t busUs = (8 * bytes * 1000000 + bitRate - 1) / bitRate;
    const std::uint64_t gaps = bytes > 0 ? bytes - 1 : 0;
    busUs += kDelayUnitUs * (std::uint64_t{settings.csToDataDly} + settings.dataToCsDly +
                             gaps * settings.dataToDataDly);
    const std::uint64_t pollUs = std::uint64_t{kSpiPollIntervalMs} * 1000;
    return kPollFloor + (kBoundMargin * busUs + pollUs - 1) / pollUs;
}

int TxferSpiDataChecked(const std::uint8_t* dataTx, std::size_t txLength, std::uint8_t* dataRx,
                        std::size_t rxLength) {
    if (dataTx == nullptr || dataRx == nullptr) {
        return ERR_PARAM_1;
    }
    // Short-lived settings object of the transfer; its end releases the cached device strings.
    const DevSettings transferSettings;
    spiSettings settings;
    const int read = ReadCurrentSpiSettings(settings);
    if (read != SUCCESS) {
        return read;
    }
    const std::size_t size = settings.txferSize;
    if (txLength < size || rxLength < size) {
        return ERR_PARAM_1;
    }
    SpiChunkArea rx{};
    for (std::size_t offset = 0; offset < size; offset += kSpiChunkLength) {
        const std::size_t n = std::min(kSpiChunkLength, size - offset);
        const int result = TxferOneChunk(dataTx + offset, n, settings, rx);
        if (result != SUCCESS) {
            return result;
        }
        std::copy_n(rx.begin(), n, dataRx + offset);
    }
    return SUCCESS;
}

}  // namespace detail

int DevFunctions::TxferSpiData(const std::uint8_t* dataTx, std::uint8_t* dataRx) {
    const detail::LinkLock lock;
    constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
    return detail::TxferSpiDataChecked(dataTx, kUnbounded, dataRx, kUnbounded);
}

}  // namespace Tarvik
