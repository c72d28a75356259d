// One flash operation's transactions: each flash command is one SPI transaction of the
// command's length, its transfer size set in the current copy first; what the session changed is
// given back at its end.
#include "Session.h"

#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>

#include <algorithm>

namespace Tarvik::detail::flash {

// Each wait allows several times the longest time that SPI NOR datasheets give for the
// operation, and polls often enough that its end is seen within a small part of its time.
// A page program takes at most a few milliseconds: 100 ms, polled every millisecond.
Wait ProgramWait() { return {100, 1}; }
// A status register write takes at most some tens of milliseconds: 500 ms, every 2 ms.
Wait StatusWriteWait() { return {500, 2}; }
// The slowest erases take about 0.4 s for a 4 KiB sector and 2 to 3 s for a 64 KiB block:
// 3 s plus 50 ms per KiB (3.2 s for 4 KiB, 6.2 s for 64 KiB), every 5 ms.
Wait EraseWait(std::uint64_t bytes) { return {static_cast<unsigned>(3000 + bytes / 1024 * 50), 5}; }
// A chip erase takes typically 2 to 3 s per MiB: a minute plus 4 s per MiB (124 s for 16 MiB,
// three times a typical 16 MiB part's), every 100 ms. Datasheet maxima of large parts can be
// longer: such a part ends in ERR_FLASH_TIMEOUT while its erase still runs.
Wait ChipEraseWait(std::uint64_t bytes) {
    return {static_cast<unsigned>(60000 + (bytes >> 20) * 4000), 100};
}

bool Target::GetConnectionStatus() {
    return On([](auto& settings, auto&) { return settings.GetConnectionStatus(); });
}
int Target::GetAllSpiSettings(int whichToGet, std::uint32_t* bitRate, std::uint16_t* idleCsVal,
                              std::uint16_t* activeCsVal, std::uint16_t* csToDataDly,
                              std::uint16_t* dataToDataDly, std::uint16_t* dataToCsDly,
                              std::uint16_t* txferSize, std::uint8_t* spiMd) {
    return On([&](auto& settings, auto&) {
        return settings.GetAllSpiSettings(whichToGet, bitRate, idleCsVal, activeCsVal, csToDataDly,
                                          dataToDataDly, dataToCsDly, txferSize, spiMd);
    });
}
int Target::SetSpiMode(int whichToSet, std::uint8_t spiMode) {
    return On([&](auto& settings, auto&) { return settings.SetSpiMode(whichToSet, spiMode); });
}
int Target::SetSpiTxferSize(int whichToSet, std::uint16_t txferSize) {
    return On(
        [&](auto& settings, auto&) { return settings.SetSpiTxferSize(whichToSet, txferSize); });
}
int Target::TxferSpiData(const std::uint8_t* dataTx, std::uint8_t* dataRx) {
    return On([&](auto&, auto& functions) { return functions.TxferSpiData(dataTx, dataRx); });
}
int Target::CancelSpiTxfer() {
    return On([](auto&, auto& functions) { return functions.CancelSpiTxfer(); });
}
void Target::SleepMs(unsigned ms) {
    if (bridge_ != nullptr) {
        bridge_->SleepMs(ms);
    } else {
        CurrentHidHost().SleepMs(ms);
    }
}

int Session::Begin() {
    if (!chip_.GetConnectionStatus()) {
        return ERR_REPORT_WRITE;
    }
    std::uint32_t bitRate = 0;
    std::uint16_t idleCs = 0;
    std::uint16_t activeCs = 0;
    std::uint16_t delays[3] = {};
    const int read =
        chip_.GetAllSpiSettings(CURRENT_SETTINGS_ONLY, &bitRate, &idleCs, &activeCs, &delays[0],
                                &delays[1], &delays[2], &savedSize_, &savedMode_);
    if (read != SUCCESS) {
        return read;
    }
    begun_ = true;
    currentSize_ = savedSize_;
    // Flashes take mode 0 or 3.
    if (savedMode_ == 1 || savedMode_ == 2) {
        const int set = chip_.SetSpiMode(CURRENT_SETTINGS_ONLY, 0);
        if (set != SUCCESS) {
            return set;
        }
        modeChanged_ = true;
    }
    return SUCCESS;
}

int Session::Finish(int result) {
    if (!begun_) {
        return result;
    }
    const auto keep = [&result](int step) {
        if (result == SUCCESS) {
            result = step;
        }
    };
    keep(RestoreProtection());
    if (fourByteEntered_ || flash_.exitAtEnd) {
        if (flash_.exitNeedsWriteEnable) {
            keep(Simple(kOpWriteEnable));
        }
        keep(Simple(kOpExit4));
        fourByteEntered_ = false;
    }
    if (currentSize_ != savedSize_) {
        keep(chip_.SetSpiTxferSize(CURRENT_SETTINGS_ONLY, savedSize_));
    }
    if (modeChanged_) {
        keep(chip_.SetSpiMode(CURRENT_SETTINGS_ONLY, savedMode_));
    }
    return result;
}

int Session::Transfer(std::size_t n) {
    if (n != currentSize_) {
        const int set = chip_.SetSpiTxferSize(CURRENT_SETTINGS_ONLY, static_cast<std::uint16_t>(n));
        if (set != SUCCESS) {
            return set;
        }
        currentSize_ = static_cast<std::uint16_t>(n);
    }
    const int result = chip_.TxferSpiData(tx_.data(), rx_.data());
    if (result == ERR_REPORT_READ) {
        // The chip may still be busy with the transaction: cleared, so that the settings can be
        // given back and the next operation finds the bus free.
        chip_.CancelSpiTxfer();
    }
    return result;
}

int Session::Simple(std::uint8_t opcode) {
    tx_[0] = opcode;
    return Transfer(1);
}

int Session::ReadStatus(std::uint8_t& status) {
    tx_[0] = kOpReadStatus;
    tx_[1] = 0;
    const int result = Transfer(2);
    status = rx_[1];
    return result;
}

int Session::WaitReady(Wait wait) {
    unsigned slept = 0;
    for (;;) {
        std::uint8_t status = 0;
        const int result = ReadStatus(status);
        if (result != SUCCESS) {
            return result;
        }
        if ((status & kStatusWip) == 0) {
            return SUCCESS;
        }
        if (slept >= wait.timeoutMs) {
            return ERR_FLASH_TIMEOUT;
        }
        chip_.SleepMs(wait.pollMs);
        slept += wait.pollMs;
    }
}

std::size_t Session::Header(std::uint8_t opcode, std::uint64_t address) {
    const std::size_t bytes = flash_.info.addressBytes;
    tx_[0] = opcode;
    for (std::size_t i = 0; i < bytes; ++i) {
        tx_[1 + i] = static_cast<std::uint8_t>(address >> (8 * (bytes - 1 - i)));
    }
    return 1 + bytes;
}

int Session::Report(SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) const {
    if (!options_.progress) {
        return SUCCESS;
    }
    try {
        return options_.progress(phase, done, total) ? SUCCESS : ERR_FLASH_CANCELLED;
    } catch (...) {
        return ERR_FLASH_CANCELLED;
    }
}

int Session::CheckRange(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t size = flash_.info.size;
    return offset > size || length > size - offset ? ERR_FLASH_RANGE : SUCCESS;
}

int Session::EnterAddressMode() {
    if (flash_.info.fourByte != SpiFlashFourByte::EnterExit || fourByteEntered_) {
        return SUCCESS;
    }
    fourByteEntered_ = true;  // left again in Finish, also when entering fails half-way
    if (flash_.enterNeedsWriteEnable) {
        const int result = Simple(kOpWriteEnable);
        if (result != SUCCESS) {
            return result;
        }
    }
    return Simple(kOpEnter4);
}

int Session::PrepareChange(const SpiFlashRange& range) {
    const int result = ClearProtectionFor(range);
    return result != SUCCESS ? result : EnterAddressMode();
}

int Session::Read(std::uint64_t offset, std::uint8_t* data, std::uint64_t length,
                  SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) {
    const std::size_t header = 1 + flash_.info.addressBytes;
    const std::size_t most = kMaxTransaction - header;
    for (std::uint64_t at = 0; at < length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(most, length - at));
        Header(flash_.info.readOpcode, offset + at);
        std::fill_n(tx_.begin() + static_cast<std::ptrdiff_t>(header), n, 0);
        int result = Transfer(header + n);
        if (result != SUCCESS) {
            return result;
        }
        std::copy_n(rx_.begin() + static_cast<std::ptrdiff_t>(header), n, data + at);
        at += n;
        result = Report(phase, done + at, total);
        if (result != SUCCESS) {
            return result;
        }
    }
    return SUCCESS;
}

int Session::ProgramPage(std::uint64_t address, const std::uint8_t* data, std::size_t n) {
    int result = Simple(kOpWriteEnable);
    if (result != SUCCESS) {
        return result;
    }
    const std::size_t header = Header(flash_.info.programOpcode, address);
    std::copy_n(data, n, tx_.begin() + static_cast<std::ptrdiff_t>(header));
    result = Transfer(header + n);
    return result != SUCCESS ? result : WaitReady(ProgramWait());
}

int Session::EraseBlock(std::uint64_t address, const SpiFlashEraseType& type) {
    int result = Simple(kOpWriteEnable);
    if (result != SUCCESS) {
        return result;
    }
    result = Transfer(Header(type.opcode, address));
    return result != SUCCESS ? result : WaitReady(EraseWait(type.size));
}

int Session::EraseChip() {
    int result = Simple(kOpWriteEnable);
    if (result == SUCCESS) {
        result = Simple(kOpChipErase);
    }
    return result != SUCCESS ? result : WaitReady(ChipEraseWait(flash_.info.size));
}

}  // namespace Tarvik::detail::flash
