// Placeholders for the runtime operations until they are built; each returns
// ERR_REPORT_WRITE. Delete an entry when its operation lands.
#include <tarvik/DevFunctions.h>
#include <tarvik/Protocol.h>

#include "runtime/SpiTransfer.h"

namespace Tarvik {

namespace detail {
int TxferSpiDataChecked(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t) { return ERR_REPORT_WRITE; }
}  // namespace detail

int DevFunctions::TxferSpiData(const std::uint8_t*, std::uint8_t*) { return ERR_REPORT_WRITE; }
int DevFunctions::GetGpioPinDir() { return ERR_REPORT_WRITE; }
int DevFunctions::SetGpioPinDir(std::uint16_t) { return ERR_REPORT_WRITE; }
int DevFunctions::GetGpioPinVal() { return ERR_REPORT_WRITE; }
int DevFunctions::SetGpioPinVal(std::uint16_t) { return ERR_REPORT_WRITE; }
int DevFunctions::ReadEEProm(std::uint8_t) { return ERR_REPORT_WRITE; }
int DevFunctions::WriteEEProm(std::uint8_t, std::uint8_t) { return ERR_REPORT_WRITE; }
int DevFunctions::GetEvntCntFromIntPin() { return ERR_REPORT_WRITE; }

}  // namespace Tarvik
