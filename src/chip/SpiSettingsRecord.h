// One copy of the SPI transfer settings and the four exchanges that move a whole copy between
// the chip and the host.
#pragma once

#include "link/SpiSettings.h"

namespace Tarvik::detail {

class DevCom;

// The current-copy routines also remember what they read or wrote (see KnownCurrentSpiSettings).
int ReadCurrentSpiSettings(DevCom& link, spiSettings& settings);
int ReadPwrUpSpiSettings(DevCom& link, spiSettings& settings);
int WriteCurrentSpiSettings(DevCom& link, const spiSettings& settings);
int WritePwrUpSpiSettings(DevCom& link, const spiSettings& settings);

// The chip's current SPI settings as this link last read or wrote them, when that happened on
// the link as it still is (same generation) and nothing has made them unsure since: a failed
// read or write of the current copy forgets them, and so does ForgetCurrentSpiSettings.
// True and `settings` filled when known; false otherwise.
bool KnownCurrentSpiSettings(const DevCom& link, spiSettings& settings);
void ForgetCurrentSpiSettings(DevCom& link);

}  // namespace Tarvik::detail
