// SPI data transfer: CMD_SPI_TXFER chunks and polls, paced by the host's millisecond sleep.
#include "runtime/SpiTransfer.h"

#include "chip/SpiSettingsRecord.h"
#include "link/Exchange.h"
#include "link/OnLink.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevFunctions.h>
#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>
#include <tarvik/ext/SpiPacing.h>
#include <tarvik/ext/StopCheck.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace Tarvik {

namespace detail {

namespace {
// Answer field of CMD_SPI_TXFER: the SPI engine status, read when the status byte is 0.
constexpr std::size_t kAnsEngineStatus = 3;

// Pieces of the bound on the wait for one chunk (see SpiTransfer.h). A chip takes longer than
// the bare bus time (its own answer time, USB scheduling): four times the bus time, and never
// fewer than 250 polls, one second of pauses, as long as a single report transfer may take.
constexpr std::uint64_t kPollFloor = 250;
constexpr std::uint64_t kBoundMargin = 4;

std::uint64_t ChunkBusUs(std::size_t n, const spiSettings& settings) {
    return SpiChunkBusTimeUs(n, settings.bitRate, settings.csToDataDly, settings.dataToDataDly,
                             settings.dataToCsDly);
}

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
// The application's stop check (<tarvik/ext/StopCheck.h>); atomic, so that setting it while
// another thread transfers is merely late.
std::atomic<Ext::StopCheck> stopCheck{nullptr};

// What a transfer returns when the stop check asks it to stop.
constexpr int kStopped = ERR_SPI_STOPPED;

bool StopAsked() {
    const Ext::StopCheck check = stopCheck.load(std::memory_order_relaxed);
    return check != nullptr && check();
}

int TxferOneChunk(DevCom& link, const std::uint8_t* data, std::size_t n,
                  const spiSettings& settings, SpiChunkArea& rx) {
    if (StopAsked()) {
        return kStopped;
    }
    SpiChunkResult answer = TxferSpiChunk(link, data, n, rx);
    if (answer.result != SUCCESS) {
        return answer.result;
    }
    // The chunk request's engine status decides nothing: at least one poll always follows.
    SpiPollPacing pacing(n, settings,
                         link.spi.pollPolicy.load(std::memory_order_relaxed) ==
                             static_cast<int>(Ext::SpiPollPolicy::Fast));
    do {
        if (const unsigned pause = pacing.NextPauseMs(); pause > 0) {
            link.Host().SleepMs(pause);
        }
        if (StopAsked()) {
            return kStopped;
        }
        answer = TxferSpiChunk(link, nullptr, 0, rx);
        if (answer.result != SUCCESS) {
            return answer.result;
        }
        if (EngineIsDone(answer.engine)) {
            return SUCCESS;
        }
    } while (!pacing.Exhausted());
    return ERR_REPORT_READ;
}

// The settings the transfer runs under: those the library knows, when the application allows
// the sized transfer and they are known; otherwise one read of the current copy.
int TransferSettings(DevCom& link, spiSettings& settings) {
    if (link.spi.sizedTransfer.load(std::memory_order_relaxed) &&
        KnownCurrentSpiSettings(link, settings)) {
        return SUCCESS;
    }
    return ReadCurrentSpiSettings(link, settings);
}

int TxferChunks(DevCom& link, const std::uint8_t* dataTx, std::uint8_t* dataRx,
                const spiSettings& settings) {
    const std::size_t size = settings.txferSize;
    SpiChunkArea rx{};
    for (std::size_t offset = 0; offset < size; offset += kSpiChunkLength) {
        const std::size_t n = std::min(kSpiChunkLength, size - offset);
        const int result = TxferOneChunk(link, dataTx + offset, n, settings, rx);
        if (result != SUCCESS) {
            return result;
        }
        std::copy_n(rx.begin(), n, dataRx + offset);
    }
    return SUCCESS;
}
}  // namespace

SpiChunkResult TxferSpiChunk(DevCom& link, const std::uint8_t* data, std::size_t n,
                             SpiChunkArea& rx) {
    Report64 answer{};
    SpiChunkResult chunk;
    chunk.result = Exchange(link, EncodeSpiChunk(data, n), answer);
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
    const std::uint64_t pollUs = std::uint64_t{kSpiPollIntervalMs} * 1000;
    return kPollFloor + CeilDiv(kBoundMargin * ChunkBusUs(n, settings), pollUs);
}

SpiPollPacing::SpiPollPacing(std::size_t n, const spiSettings& settings, bool fast)
    : fast_(fast),
      busMs_((ChunkBusUs(n, settings) + 500) / 1000),
      budgetMs_(SpiChunkPollBound(n, settings) * kSpiPollIntervalMs) {}

unsigned SpiPollPacing::NextPauseMs() {
    std::uint64_t pause = kSpiPollIntervalMs;
    if (fast_) {
        if (polls_ == 0 || pausedMs_ < busMs_) {
            // Until the bus time can have passed, in pauses of at most 4 ms.
            pause = std::min<std::uint64_t>(busMs_ > pausedMs_ ? busMs_ - pausedMs_ : 0,
                                            kSpiPollIntervalMs);
        } else {
            // Still busy after it: 1, 2, then 4 ms, so that a chip nearly done is polled again
            // soon and a slow one is polled no more often than the described policy polls.
            pause = std::min<std::uint64_t>(std::uint64_t{1} << std::min(backoffs_, 2u),
                                            kSpiPollIntervalMs);
            ++backoffs_;
        }
    }
    ++polls_;
    pausedMs_ += pause;
    return static_cast<unsigned>(pause);
}

namespace {
int TxferChecked(DevCom& link, const std::uint8_t* dataTx, std::size_t txLength,
                 std::uint8_t* dataRx, std::size_t rxLength) {
    if (dataTx == nullptr || dataRx == nullptr) {
        return ERR_PARAM_1;
    }
    spiSettings settings;
    const int read = TransferSettings(link, settings);
    if (read != SUCCESS) {
        return read;
    }
    const std::size_t size = settings.txferSize;
    if (txLength < size || rxLength < size) {
        return ERR_PARAM_1;
    }
    const int result = TxferChunks(link, dataTx, dataRx, settings);
    if (result == kStopped) {
        CancelSpiTransaction(link);  // its result changes nothing: the transfer was stopped
    }
    if (result != SUCCESS) {
        // The chip may be left mid-transaction or have gone: the next transfer reads again.
        ForgetCurrentSpiSettings(link);
    }
    return result;
}
}  // namespace

int TxferSpiDataChecked(DevCom& link, const std::uint8_t* dataTx, std::size_t txLength,
                        std::uint8_t* dataRx, std::size_t rxLength) {
    const int result = TxferChecked(link, dataTx, txLength, dataRx, rxLength);
    // The transfer's short-lived settings object ends here, and with it the cached strings.
    link.strings.ReleaseStrings();
    return result;
}

int TxferSpiDataOp(DevCom& link, const std::uint8_t* dataTx, std::uint8_t* dataRx) {
    constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
    return TxferSpiDataChecked(link, dataTx, kUnbounded, dataRx, kUnbounded);
}

}  // namespace detail

namespace Ext {

void SetStopCheck(StopCheck check) { detail::stopCheck.store(check, std::memory_order_relaxed); }

StopCheck GetStopCheck() { return detail::stopCheck.load(std::memory_order_relaxed); }

int SetSpiPollPolicy(SpiPollPolicy policy) {
    return detail::SetSpiPollPolicyOf(detail::DefaultLink(), policy);
}

SpiPollPolicy GetSpiPollPolicy() { return detail::GetSpiPollPolicyOf(detail::DefaultLink()); }

int SetSpiSizedTransfer(bool allowed) {
    detail::DefaultLink().spi.sizedTransfer.store(allowed, std::memory_order_relaxed);
    return SUCCESS;
}

bool GetSpiSizedTransfer() {
    return detail::DefaultLink().spi.sizedTransfer.load(std::memory_order_relaxed);
}

}  // namespace Ext

#define SPI_TRANSFER_OPERATIONS(OP) \
    OP(int, TxferSpiData, (const std::uint8_t* dataTx, std::uint8_t* dataRx), (dataTx, dataRx))

SPI_TRANSFER_OPERATIONS(TARVIK_ON_DEV_FUNCTIONS)
SPI_TRANSFER_OPERATIONS(TARVIK_ON_BRIDGE)

int Bridge::TxferSpiData(const std::uint8_t* dataTx, std::size_t txLength, std::uint8_t* dataRx,
                         std::size_t rxLength) {
    return detail::Runner(detail::LinkOf(this), detail::TxferSpiDataChecked)(dataTx, txLength,
                                                                             dataRx, rxLength);
}

}  // namespace Tarvik
