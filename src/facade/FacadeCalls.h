// The facade's methods that convert their values (text, length-carrying byte arrays), written
// once for any object with the native methods: the described classes (DevSettings_M and
// DevFunctions_M run them on theirs) and a Bridge (the Python binding runs them on a Device's
// own). The other facade methods pass their values on unchanged.
#pragma once

#include "facade/Conversions.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevFunctions.h>
#include <tarvik/DevIO.h>
#include <tarvik/Protocol.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tarvik::detail {

// The SPI transaction with the lengths of both buffers, on the process-wide link
// (DevFunctions_M.cpp) or on a Bridge's.
int SizedTransfer(DevFunctions& native, const std::uint8_t* dataTx, std::size_t txLength,
                  std::uint8_t* dataRx, std::size_t rxLength);
inline int SizedTransfer(Bridge& native, const std::uint8_t* dataTx, std::size_t txLength,
                         std::uint8_t* dataRx, std::size_t rxLength) {
    return native.TxferSpiData(dataTx, txLength, dataRx, rxLength);
}

template <typename Native>
class FacadeOn {
public:
    explicit FacadeOn(Native& native) : native_(native) {}

    // USB strings: wide text in and out; a failed read gives absent text.
    Text GetSerialNumber() { return WideRead(&Native::GetSerialNumber); }
    Text GetStringManufacturer() { return WideRead(&Native::GetStringManufacturer); }
    Text GetStringDescriptor() { return WideRead(&Native::GetStringDescriptor); }
    int SetStringManufacturer(const Text& newString) {
        return native_.SetStringManufacturer(WideIn(newString));
    }
    int SetStringDescriptor(const Text& newString) {
        return native_.SetStringDescriptor(WideIn(newString));
    }

    // Passwords as narrow text in, wiped when the call is done.
    int EnterAccessPasswd(const Text& passwd) {
        const NarrowCopy narrow(passwd);
        return native_.EnterAccessPasswd(narrow.Get());
    }
    int SetPasswdEnStatus(bool onOff, const Text& newPasswd) {
        const NarrowCopy narrow(newPasswd);
        return native_.SetPasswdEnStatus(onOff, narrow.Get());
    }
    int SetNewPasswd(const Text& curPasswd, const Text& newPasswd) {
        // Released in reverse order: the current password's copy first.
        const NarrowCopy newNarrow(newPasswd);
        const NarrowCopy curNarrow(curPasswd);
        return native_.SetNewPasswd(curNarrow.Get(), newNarrow.Get());
    }

    // GPIO configuration: the pin designations as nine bytes in or out. An absent or short
    // array is refused before the native call, so nothing is sent.
    int SetAllChipSettings(int whichToSet, const ByteArray& gpioPinDes, int gpioDfltOutput,
                           int gpioDfltDir, bool rmtWkupEn, std::uint8_t intPinMd,
                           bool spiBusRelEn) {
        if (!HoldsPinDes(gpioPinDes)) {
            return ERR_PARAM_1;
        }
        const PinDes pins = PinDesIn(gpioPinDes);
        return native_.SetAllChipSettings(whichToSet, pins.data(), gpioDfltOutput, gpioDfltDir,
                                          rmtWkupEn, intPinMd, spiBusRelEn);
    }
    int GetGpioPinDesignations(int whichToGet, ByteArray& gpioPinDes) {
        if (!HoldsPinDes(gpioPinDes)) {
            return ERR_PARAM_1;
        }
        PinDes pins{};
        const int result = native_.GetGpioPinDesignations(whichToGet, pins.data());
        if (result == 0) {
            std::copy(pins.begin(), pins.end(), gpioPinDes->begin());
        }
        return result;
    }
    int SetGpioConfig(int whichToSet, const ByteArray& gpioPinDes, int gpioOutputDflt,
                      int gpioDir) {
        if (!HoldsPinDes(gpioPinDes)) {
            return ERR_PARAM_1;
        }
        const PinDes pins = PinDesIn(gpioPinDes);
        return native_.SetGpioConfig(whichToSet, pins.data(), gpioOutputDflt, gpioDir);
    }

    // The transfer works on copies: the send copy holds all of dataTx, the receive copy as many
    // zero bytes as dataRx, and the receive copy goes back into dataRx whatever the result. The
    // sized transfer knows the copies' lengths and refuses ones shorter than the transfer size.
    int TxferSpiData(const ByteArray& dataTx, ByteArray& dataRx) {
        if (!dataTx || !dataRx) {
            return ERR_PARAM_1;
        }
        std::vector<std::uint8_t> sendCopy(*dataTx);
        std::vector<std::uint8_t> receiveCopy(dataRx->size(), 0);
        const std::uint8_t noSend = 0;
        std::uint8_t noReceive = 0;
        const int result = SizedTransfer(
            native_, sendCopy.empty() ? &noSend : sendCopy.data(), sendCopy.size(),
            receiveCopy.empty() ? &noReceive : receiveCopy.data(), receiveCopy.size());
        std::copy(receiveCopy.begin(), receiveCopy.end(), dataRx->begin());
        return result;
    }

private:
    template <typename Read>
    Text WideRead(Read read) {
        WideBuffer buffer{};
        return WideOut((native_.*read)(buffer.data()), buffer);
    }

    Native& native_;
};

}  // namespace Tarvik::detail
