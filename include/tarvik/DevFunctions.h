// Runtime operations on the selected chip: SPI transfers, chip status and bus control, GPIO
// pins, EEPROM bytes, the access password and the interrupt event counter. Every operation is
// blocking and returns 0 or a value on success, a negative return code (<tarvik/Protocol.h>) on
// failure, or a chip status byte (1 to 255) passed on.
#pragma once

#include <tarvik/Export.h>

#include <cstdint>

namespace Tarvik {

class TARVIK_API DevFunctions {
public:
    // One SPI transaction of the chip's current transfer size: reads that many bytes of dataTx,
    // writes that many into dataRx. The first failing exchange ends it with its result; chunks
    // finished before are already stored. A chunk that the chip does not finish within a bound
    // taken from the SPI timing ends it with ERR_REPORT_READ (CancelSpiTxfer clears the chip).
    // <tarvik/ext/SpiPacing.h> offers faster polling and a transfer without the settings read.
    int TxferSpiData(const std::uint8_t* dataTx, std::uint8_t* dataRx);
    int GetSpiBusRelExtReqStatus();
    int GetSpiBusCurOwner();
    int GetPasswdAttmptCnt();
    int GetPasswdAccessStatus();
    int RequestSpiBusRel();
    int CancelSpiTxfer();
    int GetGpioPinDir();
    int SetGpioPinDir(std::uint16_t gpioPinDirs);
    int GetGpioPinVal();
    int SetGpioPinVal(std::uint16_t gpioPinVals);
    int ReadEEProm(std::uint8_t address);
    int WriteEEProm(std::uint8_t address, std::uint8_t content);
    int EnterAccessPasswd(const char* passwd);
    int GetEvntCntFromIntPin();
};

}  // namespace Tarvik
