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
//     busUs   = ceil(8 * n * 1e6 / bitRate)                  (bitRate 0 counted as 1)
//             + 100 * (csToDataDly + dataToCsDly + (n - 1) * dataToDataDly)
//     bound   = 250 + ceil(4 * busUs / 4000)
//   The delays are counted in units of 100 us, the coarsest unit a delay could plausibly have,
//   so that no unit the chip uses gives a shorter wait than it needs. A chip that is still busy
//   after `bound` polls ends the transfer with ERR_REPORT_READ: the answer that completes the
//   chunk did not arrive within the time allowed, which is what that code tells for a single
//   report, and the -4xx codes stand for particular chip statuses that the chip did not send.
//   The chip may still be busy with the chunk; CancelSpiTxfer clears it.
#pragma once

#include "link/Report.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Tarvik::detail {

struct spiSettings;

inline constexpr unsigned kSpiPollIntervalMs = 4;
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
SpiChunkResult TxferSpiChunk(const std::uint8_t* data, std::size_t n, SpiChunkArea& rx);

// The most polls that the wait for a chunk of `n` bytes takes under `settings`.
std::uint64_t SpiChunkPollBound(std::size_t n, const spiSettings& settings);

// As TxferSpiData, but refuses with ERR_PARAM_1 after the settings read and before any chunk is
// sent when either buffer holds fewer bytes than the transfer size (dataRx is then untouched).
int TxferSpiDataChecked(const std::uint8_t* dataTx, std::size_t txLength, std::uint8_t* dataRx,
                        std::size_t rxLength);

}  // namespace Tarvik::detail
