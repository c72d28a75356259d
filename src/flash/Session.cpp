// One flash operation's transactions: each flash command is one SPI transaction of the
// command's length, its transfer size written in the current copy first where it differs from
// the previous command's; the settings found are given back at its end.
#include "Session.h"

#include "chip/SpiSettingsRecord.h"
#include "link/OnLink.h"
#include "runtime/SpiTransfer.h"

#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>

#include <algorithm>

namespace Tarvik::detail::flash {

namespace {

// The most bytes each half of the size check compares: enough that content two halves share by
// chance is unlikely, little enough to cost two short reads.
constexpr std::size_t kWrapSample = 512;
// The largest block erase of the flashes the layer knows (some parts have 256 KiB sectors).
constexpr std::uint64_t kLargestKnownBlock = std::uint64_t{256} * 1024;

bool LinkFailure(int result) { return result == ERR_REPORT_READ || result == ERR_REPORT_WRITE; }

}  // namespace

// Each wait allows several times the longest time that SPI NOR datasheets give for the
// operation, and polls often enough that its end is seen within a small part of its time.
// At the start of a run, an erase that an earlier run left going may still take the longest
// block erase's time: 3 s plus 50 ms per KiB of 256 KiB, 15.8 s, every 5 ms.
Wait StartWait() { return EraseWait(kLargestKnownBlock); }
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

Target::Target(Bridge* bridge)
    : bridge_(bridge), link_(bridge != nullptr ? LinkOf(bridge) : &DefaultLink()) {}

bool Target::GetConnectionStatus() {
    return On([](auto& settings, auto&) { return settings.GetConnectionStatus(); });
}
int Target::CancelSpiTxfer() {
    return On([](auto&, auto& functions) { return functions.CancelSpiTxfer(); });
}
int Target::GetSerialNumber(char16_t* serial) {
    return On([&](auto& settings, auto&) { return settings.GetSerialNumber(serial); });
}
void Target::SleepMs(unsigned ms) {
    if (bridge_ != nullptr) {
        bridge_->SleepMs(ms);
    } else {
        CurrentHidHost().SleepMs(ms);
    }
}
int Target::ReadSettings(spiSettings& settings) {
    return Runner(link_, ReadCurrentSpiSettings)(settings);
}
int Target::PutSettings(const spiSettings& settings) {
    return Runner(link_, PutCurrentSpiSettings)(settings);
}
int Target::Transaction(const std::uint8_t* tx, std::uint8_t* rx, std::size_t n,
                        Ext::SpiPollPolicy policy) {
    return Runner(link_, SpiTransactionOp)(tx, rx, n, policy);
}

int Session::Begin() {
    if (!chip_.GetConnectionStatus()) {
        return ERR_REPORT_WRITE;
    }
    // A run killed inside a transaction leaves the chip's SPI engine in it: the next command
    // would be clocked into that transaction.
    const int cancelled = chip_.CancelSpiTxfer();
    if (cancelled != SUCCESS) {
        return cancelled;
    }
    const int read = chip_.ReadSettings(found_);
    if (read != SUCCESS) {
        return read;
    }
    begun_ = true;
    // Flashes take mode 0 or 3.
    if (found_.spiMd == 1 || found_.spiMd == 2) {
        spiSettings mode0 = found_;
        mode0.spiMd = 0;
        return chip_.PutSettings(mode0);
    }
    return SUCCESS;
}

int Session::WaitIdle() { return Poll(StartWait(), true); }

template <typename Restore>
int Session::GiveBack(Restore restore) {
    const int result = restore();
    return LinkFailure(result) ? restore() : result;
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
    // Nothing is written when the link knows the chip holds them; a change whose answer was
    // lost made them unknown, so that they are written then too.
    keep(GiveBack([this] { return chip_.PutSettings(found_); }));
    return result;
}

int Session::Serial(std::u16string& serial) {
    if (!serialRead_) {
        char16_t text[64] = {};
        const int result = chip_.GetSerialNumber(text);
        if (result != SUCCESS) {
            return result;
        }
        serial_ = text;
        serialRead_ = true;
    }
    serial = serial_;
    return SUCCESS;
}

int Session::Transfer(std::size_t n) {
    const int result = chip_.Transaction(tx_.data(), rx_.data(), n, policy_);
    if (result == ERR_SPI_STOPPED) {
        // The caller's stop check (<tarvik/ext/StopCheck.h>): a cancel, as the progress
        // callback's; the transfer cancelled the chip's transaction itself.
        cancelled_ = true;
        return ERR_FLASH_CANCELLED;
    }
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

int Session::WaitReady(Wait wait) { return Poll(wait, false); }

int Session::Poll(Wait wait, bool floatingIsIdle) {
    unsigned slept = 0;
    for (;;) {
        std::uint8_t status = 0;
        const int result = ReadStatus(status);
        if (result != SUCCESS) {
            return result;
        }
        if ((status & kStatusWip) == 0 || (floatingIsIdle && status == 0xFF)) {
            return SUCCESS;
        }
        if (slept >= wait.timeoutMs) {
            return ERR_FLASH_TIMEOUT;
        }
        chip_.SleepMs(wait.pollMs);
        slept += wait.pollMs;
    }
}

// The address goes out high byte first: 0x012345 with 3 address bytes becomes 01 23 45, and 4 is
// returned as the offset where data starts.
std::size_t Session::Header(std::uint8_t opcode, std::uint64_t address) {
    const std::size_t bytes = flash_.info.addressBytes;
    tx_[0] = opcode;
    for (std::size_t i = 0; i < bytes; ++i) {
        tx_[1 + i] = static_cast<std::uint8_t>(address >> (8 * (bytes - 1 - i)));
    }
    return 1 + bytes;
}

int Session::Report(SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) {
    if (cancelled_) {
        return ERR_FLASH_CANCELLED;
    }
    if (!options_.progress) {
        return SUCCESS;
    }
    bool go = false;
    try {
        go = options_.progress(phase, done, total);
    } catch (...) {
        go = false;
    }
    cancelled_ = !go;
    return go ? SUCCESS : ERR_FLASH_CANCELLED;
}

int Session::TakeGivenSize() {
    SpiFlashInfo& info = flash_.info;
    sizeFound_ = info.size != 0;
    const std::uint64_t given = options_.size;
    if (given == 0) {
        return SUCCESS;
    }
    if (sizeFound_ && given != info.size && !(options_.smallerSize && given < info.size)) {
        return ERR_FLASH_SIZE;
    }
    info.size = given;
    return SUCCESS;
}

int Session::CheckSize() {
    const std::uint64_t size = flash_.info.size;
    if (sizeFound_ || options_.size == 0 || size < 2) {
        return SUCCESS;
    }
    const std::uint64_t half = size / 2;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWrapSample, half));
    std::vector<std::uint8_t> low(n);
    std::vector<std::uint8_t> high(n);
    int result = EnterAddressMode();
    if (result == SUCCESS) {
        result = Read(0, low.data(), n);
    }
    if (result == SUCCESS) {
        result = Read(half, high.data(), n);
    }
    if (result != SUCCESS) {
        return result;
    }
    // Content of one value everywhere (an erased flash) tells nothing.
    const bool telling =
        std::any_of(low.begin(), low.end(), [&](std::uint8_t b) { return b != low.front(); });
    return telling && low == high ? ERR_FLASH_SIZE : SUCCESS;
}

int Session::CheckRange(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t size = flash_.info.size;
    // Compared by subtraction because offset + length could overflow. For a size of 0x1000, offset
    // 0xFFF with length 2 fails as 2 > 1, while an empty range at 0x1000 passes.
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
    // Each range of a change is checked against the protection; once cleared, it covers none.
    int result = ClearProtectionFor(range);
    if (result == SUCCESS && !prepared_) {
        result = EnterAddressMode();
        prepared_ = result == SUCCESS;
    }
    return result;
}

int Session::Read(std::uint64_t offset, std::uint8_t* data, std::uint64_t length) {
    return Read(offset, data, length, false, SpiFlashPhase::Read, 0, 0);
}

int Session::Read(std::uint64_t offset, std::uint8_t* data, std::uint64_t length,
                  SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) {
    return Read(offset, data, length, true, phase, done, total);
}

int Session::Read(std::uint64_t offset, std::uint8_t* data, std::uint64_t length, bool report,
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
        result = report ? Report(phase, done + at, total) : SUCCESS;
        if (result != SUCCESS) {
            return result;
        }
    }
    return SUCCESS;
}

// The bytes must stay within one page, since a flash wraps round at the page end instead of going
// on to the next.
int Session::ProgramPage(std::uint64_t address, const std::uint8_t* data, std::size_t n) {
    int result = Simple(kOpWriteEnable);
    if (result != SUCCESS) {
        return result;
    }
    // Built only after the write enable, because Simple overwrites tx_[0]. The flash drops its
    // write enable after each program or erase, so it is sent anew every time.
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
    // The time allowed follows the size in `info`, so Probe has to come first.
    return result != SUCCESS ? result : WaitReady(ChipEraseWait(flash_.info.size));
}

}  // namespace Tarvik::detail::flash
