/// @file
/// Faster SPI transfers, chosen by the application: how TxferSpiData paces the polls of a chunk,
/// and whether it may skip its settings read when the library already knows the transfer size.
/// The functions here choose for the process-wide link (the described classes); a Bridge has
/// choices of its own (Bridge::SetSpiPollPolicy, Bridge::SetSpiSizedTransfer). Both are off by
/// default: without a call here every transfer sends exactly the reports it always did, 4 ms
/// before every poll.
///
/// The fast policy polls a chunk as soon as its time on the SPI bus can have passed (its bits at
/// the bit rate, rounded up, plus the chip-select-to-data and data-to-chip-select delays and a
/// data-to-data delay between each two bytes, the delays counted in units of 100 us; rounded to
/// whole milliseconds: 0 for a short chunk at a usual bit rate), then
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

}  // namespace Tarvik::Ext
