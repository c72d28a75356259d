/// @file
/// Faster SPI transfers, chosen by the application: how TxferSpiData paces the polls of a chunk,
/// and whether it may skip its settings read when the library already knows the transfer size.
/// The functions here choose for the process-wide link (the described classes); a Bridge has
/// choices of its own (Bridge::SetSpiPollPolicy, Bridge::SetSpiSizedTransfer). Both are off by
/// default: without a call here every transfer sends exactly the reports it always did, 4 ms
/// before every poll.
///
/// The fast policy polls a chunk as soon as its time on the SPI bus can have passed (the bus
/// time below, rounded to whole milliseconds: 0 for a short chunk at a usual bit rate), then
/// backs off 1, 2, 4 ms while the chip reports the chunk busy, and never pauses longer than 4 ms
/// (a chunk longer on the bus than that is polled every 4 ms until its time has passed).
/// It gives up on a chunk no earlier than the described policy does: only once its pauses add up
/// to the described policy's whole wait (its number of polls times 4 ms).
///
/// The sized transfer skips the per-call read of the current SPI settings when the library has
/// the chip's current SPI settings from its own read or write on this link, and nothing since
/// can have changed them: no discovery pass, no change of the selection or of the host, no
/// failed or unanswered settings write. Whenever it is not sure it reads as usual. No other
/// process that uses this library can change them meanwhile: the link claims the device it
/// connects to (every host of the library's own supports claims), and every connection starts
/// afresh. It trusts that no program outside the
/// library writes the chip's current SPI settings behind its back.
#pragma once

#include <tarvik/Export.h>

#include <cstddef>
#include <cstdint>

namespace Tarvik::Ext {

/// How TxferSpiData waits for each chunk.
enum class SpiPollPolicy : int {
    Described = 0,  ///< 4 ms before every poll (the default).
    Fast = 1,       ///< First poll once the bus time can have passed, then 1, 2, 4 ms.
};

/// Chooses the poll policy of every later SPI transfer on the process-wide link.
/// @param policy Described (the default) or Fast.
/// @return 0; ERR_PARAM_1 (and nothing changes) for a value outside SpiPollPolicy.
TARVIK_API int SetSpiPollPolicy(SpiPollPolicy policy);

/// The poll policy in force.
/// @return The policy that the next SPI transfer uses.
TARVIK_API SpiPollPolicy GetSpiPollPolicy();

/// Allows or forbids the sized transfer (see above) for every later SPI transfer on the
/// process-wide link: a transfer may then skip its settings read while the library knows the chip's
/// current SPI settings (see above).
/// @param allowed True to allow it; false (the default) to read the settings in every call.
/// @return 0.
TARVIK_API int SetSpiSizedTransfer(bool allowed);

/// Whether the sized transfer is allowed.
/// @return True when SPI transfers may skip their settings read.
TARVIK_API bool GetSpiSizedTransfer();

/// A quotient rounded up.
/// @param a The dividend.
/// @param b The divisor (not 0).
/// @return a / b, rounded up.
constexpr std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

/// The time that a chunk takes on the SPI bus: its bits at the bit rate, rounded up, plus the
/// chip-select-to-data and data-to-chip-select delays and a data-to-data delay between each two
/// bytes, the delays counted in units of 100 us.
/// @param n The chunk's bytes.
/// @param bitRate The bit rate in bit/s (0 counted as 1).
/// @param csToDataDly The chip-select-to-data delay.
/// @param dataToDataDly The delay between two bytes.
/// @param dataToCsDly The data-to-chip-select delay.
/// @return Microseconds.
constexpr std::uint64_t SpiChunkBusTimeUs(std::size_t n, std::uint32_t bitRate,
                                          std::uint16_t csToDataDly, std::uint16_t dataToDataDly,
                                          std::uint16_t dataToCsDly) {
    constexpr std::uint64_t kDelayUnitUs = 100;
    const std::uint64_t bytes = n;
    const std::uint64_t gaps = bytes > 0 ? bytes - 1 : 0;
    return CeilDiv(8 * bytes * 1000000, bitRate > 0 ? bitRate : 1) +
           kDelayUnitUs * (std::uint64_t{csToDataDly} + dataToCsDly + gaps * dataToDataDly);
}

}  // namespace Tarvik::Ext
