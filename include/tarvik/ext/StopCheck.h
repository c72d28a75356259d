/// @file
/// A way to stop a blocking SPI transfer from inside it, for an application or binding whose
/// users expect an interrupt to arrive while a call blocks (Python's KeyboardInterrupt during a
/// long flash write, say). There is none by default: every transfer then sends exactly the
/// reports it always did and runs to its end.
#pragma once

#include <tarvik/Export.h>

namespace Tarvik::Ext {

/// Asked on the thread of the call before each chunk and each poll of an SPI transfer, on the
/// process-wide link and on every Bridge; true stops the transfer there. It runs while the link
/// is held: it must not call into the library, and should answer in microseconds.
using StopCheck = bool (*)();

/// Sets the check for every later SPI transfer. A transfer it stops cancels the chip's
/// transaction (CancelSpiTxfer; the chip has clocked part of it by then) and returns
/// ERR_SPI_STOPPED; the flash layer takes that as a cancel (ERR_FLASH_CANCELLED, the kept bytes
/// of a block it had erased programmed back first, which the check should let run).
/// @param check The check; nullptr (the default) for none.
TARVIK_API void SetStopCheck(StopCheck check);

/// The check in force.
/// @return The check that SetStopCheck set last, or nullptr.
TARVIK_API StopCheck GetStopCheck();

}  // namespace Tarvik::Ext
