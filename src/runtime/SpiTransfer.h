// The SPI transaction behind DevFunctions::TxferSpiData, for callers that know how long their
// buffers are (the facade).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarvik::detail {

// As TxferSpiData, but refuses with ERR_PARAM_1 after the settings read and before any chunk is
// sent when either buffer holds fewer bytes than the transfer size (dataRx is then untouched).
int TxferSpiDataChecked(const std::uint8_t* dataTx, std::size_t txLength, std::uint8_t* dataRx,
                        std::size_t rxLength);

}  // namespace Tarvik::detail
