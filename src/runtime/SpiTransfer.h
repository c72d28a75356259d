// The SPI transaction behind DevFunctions::TxferSpiData and the chunk exchange it is made of.
//
// A transaction of the chip's current transfer size goes out in chunks of at most 60 bytes, one
// CMD_SPI_TXFER request each. After every chunk request the chip is polled (a CMD_SPI_TXFER
// without data), each poll 4 ms after the previous answer, until the SPI engine reports the chunk
// done (0x10 or 0x30); the bytes stored for the chunk come from the answer of that poll.
//
// How the wait for a chunk ends:
// - A negative code or a non-zero chip status byte from the chunk request or any poll ends the
//   transfer at once with that result. Chip status bytes travel apart from engine statuses
//   (SpiChunkResult), so a status byte of 0x10, 0x20, 0x30 or 0x40 is never taken for one.
// - The wait is bounded in polls. The bound is four times the time the chunk needs on the bus,
//   counted in 4 ms polls, plus a floor of 250 polls (one second of pauses):
//     busUs   = SpiChunkBusTimeUs(n, bitRate, delays)  (bits rounded up; delays in 100 us)
//     bound   = 250 + ceil(4 * busUs / 4000)
//   The delays are counted in units of 100 us, the coarsest unit a delay could plausibly have,
//   so that no unit the chip uses gives a shorter wait than it needs. A chip that is still busy
//   after `bound` polls ends the transfer with ERR_REPORT_READ: the answer that completes the
//   chunk did not arrive within the time allowed, which is what that code tells for a single
//   report, and the -4xx codes stand for particular chip statuses that the chip did not send.
//   The chip may still be busy with the chunk; CancelSpiTxfer clears it.
// - Under the fast poll policy (<tarvik/ext/SpiPacing.h>) the pauses are shorter, and the wait
//   ends with ERR_REPORT_READ once they add up to bound * 4 ms, the described policy's whole
//   wait: the chip is never given less time.
#pragma once

#include "link/Report.h"

#include <tarvik/ext/SpiPacing.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Tarvik::detail {

class DevCom;
struct spiSettings;

// The pause before each poll of an SPI chunk: the chip's own pacing, which the byte traces of a
// transfer follow; longer than a full chunk takes on the bus at the usual bit rates (60 bytes at
// 1 Mbit/s: 0.48 ms).
inline constexpr unsigned kSpiPollIntervalMs = 4;

// A quotient rounded up; `b` is not 0.
constexpr std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The time in microseconds that a chunk of `n` bytes takes on the SPI bus: its bits at the bit
// rate (0 counted as 1), rounded up, plus the chip-select-to-data and data-to-chip-select delays
// and a data-to-data delay between each two bytes, the delays counted in units of 100 us.
constexpr std::uint64_t SpiChunkBusTimeUs(std::size_t n, std::uint32_t bitRate,
                                          std::uint16_t csToDataDly, std::uint16_t dataToDataDly,
                                          std::uint16_t dataToCsDly) {
    constexpr std::uint64_t kDelayUnitUs = 100;
    const std::uint64_t bytes = n;
    const std::uint64_t gaps = bytes > 0 ? bytes - 1 : 0;
    return CeilDiv(8 * bytes * 1000000, bitRate > 0 ? bitRate : 1) +
           kDelayUnitUs * (std::uint64_t{csToDataDly} + dataToCsDly + gaps * dataToDataDly);
}
// What TxferSpiChunk reports for an engine status other than SPI_ENGINE_DONE, SPI_ENGINE_BUSY
// and SPI_ENGINE_DONE_ALT: the library's own value, never read from or sent to the chip.
inline constexpr std::uint8_t kSpiEngineOther = 0x40;
using SpiChunkArea = std::array<std::uint8_t, kSpiChunkLength>;

// What one CMD_SPI_TXFER exchange brought back.
struct SpiChunkResult {
    // 0 when the chip answered status 0; otherwise the exchange's negative code or the chip's
    // status byte (1 to 255).
    int result = 0;
    // When result is 0: SPI_ENGINE_DONE, SPI_ENGINE_BUSY or SPI_ENGINE_DONE_ALT (receive area
    // filled with answer bytes 4 to 63), or kSpiEngineOther for any other engine status
    // (receive area untouched).
    std::uint8_t engine = 0;
};

// One exchange: `n` (0 to 60) bytes of `data` out, the answer's data area into `rx` as above.
// `data` may be null when `n` is 0 (a poll).
SpiChunkResult TxferSpiChunk(DevCom& link, const std::uint8_t* data, std::size_t n,
                             SpiChunkArea& rx);

// The most polls that the wait for a chunk of `n` bytes takes under `settings` with the
// described policy.
std::uint64_t SpiChunkPollBound(std::size_t n, const spiSettings& settings);

// The pause in milliseconds before each poll of one chunk, under the policy in force on the link
// when the chunk was sent (`fast`: the fast policy).
class SpiPollPacing {
public:
    SpiPollPacing(std::size_t n, const spiSettings& settings, bool fast);
    // The pause before the next poll (0: poll at once); counts it as taken.
    unsigned NextPauseMs();
    // True once the pauses taken add up to the whole wait the chip is given.
    bool Exhausted() const { return pausedMs_ >= budgetMs_; }

private:
    bool fast_;
    std::uint64_t busMs_;     // the chunk's bus time, rounded to whole milliseconds
    std::uint64_t budgetMs_;  // the described policy's pauses: its poll bound times 4 ms
    std::uint64_t pausedMs_ = 0;
    unsigned polls_ = 0;
    unsigned backoffs_ = 0;  // busy answers after the bus time has passed
};

// As TxferSpiData, but refuses with ERR_PARAM_1 after the settings read and before any chunk is
// sent when either buffer holds fewer bytes than the transfer size (dataRx is then untouched).
int TxferSpiDataChecked(DevCom& link, const std::uint8_t* dataTx, std::size_t txLength,
                        std::uint8_t* dataRx, std::size_t rxLength);
// DevFunctions::TxferSpiData on `link`.
int TxferSpiDataOp(DevCom& link, const std::uint8_t* dataTx, std::uint8_t* dataRx);

// Ends the SPI transaction the chip is in (CMD_CANCEL_SPI_TXFER; StatusAndBus.cpp), for a transfer
// that a stop check ended part way.
int CancelSpiTransaction(DevCom& link);

}  // namespace Tarvik::detail
