// The chip's side of the command protocol. Offsets are named here from the chip's point of
// view, independently of the library, so that tests against the model check the library's
// encoding rather than repeat it.
#include <tarvik/Protocol.h>
#include <tarvik/sim/SimChip.h>

#include <algorithm>
#include <cstring>

namespace Tarvik::Sim {

namespace {
// Frame.
constexpr std::size_t kCommand = 0;
// Byte 1 has two meanings: in a request it is a subcode, an EEPROM address or a byte count, in an
// answer it is the status.
constexpr std::size_t kParam = 1;
constexpr std::size_t kStatus = 1;
constexpr std::size_t kByte2 = 2;
constexpr std::size_t kByte3 = 3;
constexpr std::size_t kData = 4;
constexpr std::size_t kDataLength = 60;

// How long the SPI engine takes for a chunk of `n` bytes: chip select to the first byte, every
// byte's eight clocks, the gap after each byte but the last, the last byte to chip select. The
// chip counts its delays in units of 100 us.
std::uint64_t ChunkBusTimeUs(const SpiSettingsCopy& spi, std::size_t n) {
    // Everything is summed in nanoseconds, so that a byte time that is a fraction of a microsecond
    // is not lost before the final rounding.
    constexpr std::uint64_t kDelayUnitNs = 100000;
    // A bit rate of 0 counts as 1 Hz, which avoids a division by zero below.
    const std::uint64_t clockHz = spi.bitRate == 0 ? 1 : spi.bitRate;
    std::uint64_t ns = kDelayUnitNs * spi.csToDataDly;
    for (std::size_t byte = 0; byte < n; ++byte) {
        // Rounded up per byte: at 3 MHz, 8 bits take 2666.7 ns and count as 2667.
        ns += (8 * std::uint64_t{1000000000} + clockHz - 1) / clockHz;
        ns += byte + 1 < n ? kDelayUnitNs * spi.dataToDataDly : kDelayUnitNs * spi.dataToCsDly;
    }
    // Rounded up again to whole microseconds. Two bytes at 1 MHz with no delays give 16000 ns, so
    // 16 us; at 3 MHz they give 5334 ns, so 6 us.
    return (ns + 999) / 1000;
}
// Chip settings block.
constexpr std::size_t kChipPinDes = 4;
constexpr std::size_t kChipDfltOutput = 13;
constexpr std::size_t kChipDfltDir = 15;
constexpr std::size_t kChipOptions = 17;
constexpr std::size_t kChipAccess = 18;
constexpr std::size_t kChipPasswd = 19;
// SPI settings block.
constexpr std::size_t kSpiBitRate = 4;
constexpr std::size_t kSpiIdleCs = 8;
constexpr std::size_t kSpiActiveCs = 10;
constexpr std::size_t kSpiCsToData = 12;
constexpr std::size_t kSpiDataToCs = 14;
constexpr std::size_t kSpiDataToData = 16;
constexpr std::size_t kSpiTxferSize = 18;
constexpr std::size_t kSpiMode = 20;
// USB key parameters: read answer and write request differ.
constexpr std::size_t kUsbReadVid = 12;
constexpr std::size_t kUsbReadPid = 14;
constexpr std::size_t kUsbReadPower = 29;
constexpr std::size_t kUsbReadCurrent = 30;
constexpr std::size_t kUsbWriteVid = 4;
constexpr std::size_t kUsbWritePid = 6;
constexpr std::size_t kUsbWritePower = 8;
constexpr std::size_t kUsbWriteCurrent = 9;
// String descriptors.
constexpr std::size_t kStrLength = 4;
constexpr std::size_t kStrType = 5;
constexpr std::size_t kStrUnits = 6;
// 29 units of two bytes from offset 6 end exactly at byte 64, the end of the report.
constexpr std::size_t kMaxStrUnits = 29;
constexpr std::uint8_t kStringDescriptorType = 0x03;
// Chip status.
constexpr std::size_t kStBusRelExtReq = 2;
constexpr std::size_t kStBusOwner = 3;
constexpr std::size_t kStAttempts = 4;
constexpr std::size_t kStAccess = 5;
constexpr std::size_t kStByte9 = 9;
// SPI transfer.
constexpr std::size_t kSpiEngine = 3;
// Password.
constexpr std::size_t kPasswdField = 4;

// Multi-byte fields travel low byte first, so 0x1234 is stored as 34 12. The caller must leave
// room for both bytes at `at`.
std::uint16_t U16(const Report64& r, std::size_t at) {
    return static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8));
}
void PutU16(Report64& r, std::size_t at, std::uint16_t v) {
    r[at] = static_cast<std::uint8_t>(v);
    r[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Each byte is widened before its shift, because a byte promoted to a signed int could overflow
// when moved up by 24 bits.
std::uint32_t U32(const Report64& r, std::size_t at) {
    return static_cast<std::uint32_t>(r[at]) | (static_cast<std::uint32_t>(r[at + 1]) << 8) |
           (static_cast<std::uint32_t>(r[at + 2]) << 16) |
           (static_cast<std::uint32_t>(r[at + 3]) << 24);
}
void PutU32(Report64& r, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Access control is passed apart from the copy, because both the current and the power-up settings
// are reported with the power-up copy's value.
void PutChipSettings(Report64& answer, const ChipSettingsCopy& copy, std::uint8_t accessCtrl) {
    std::copy(copy.pinDes.begin(), copy.pinDes.end(), answer.begin() + kChipPinDes);
    PutU16(answer, kChipDfltOutput, copy.dfltOutput);
    PutU16(answer, kChipDfltDir, copy.dfltDir);
    answer[kChipOptions] = copy.options;
    answer[kChipAccess] = accessCtrl;
}

// Leaves accessCtrl and the password alone. AnswerNvramSet takes those itself, so a change of the
// current settings can't alter the protection.
void TakeChipSettings(const Report64& request, ChipSettingsCopy& copy) {
    std::copy_n(request.begin() + kChipPinDes, copy.pinDes.size(), copy.pinDes.begin());
    copy.dfltOutput = U16(request, kChipDfltOutput);
    copy.dfltDir = U16(request, kChipDfltDir);
    copy.options = request[kChipOptions];
}

void PutSpiSettings(Report64& answer, const SpiSettingsCopy& s) {
    PutU32(answer, kSpiBitRate, s.bitRate);
    PutU16(answer, kSpiIdleCs, s.idleCsVal);
    PutU16(answer, kSpiActiveCs, s.activeCsVal);
    PutU16(answer, kSpiCsToData, s.csToDataDly);
    PutU16(answer, kSpiDataToCs, s.dataToCsDly);
    PutU16(answer, kSpiDataToData, s.dataToDataDly);
    PutU16(answer, kSpiTxferSize, s.txferSize);
    answer[kSpiMode] = s.spiMd;
}

void TakeSpiSettings(const Report64& request, SpiSettingsCopy& s) {
    s.bitRate = U32(request, kSpiBitRate);
    s.idleCsVal = U16(request, kSpiIdleCs);
    s.activeCsVal = U16(request, kSpiActiveCs);
    s.csToDataDly = U16(request, kSpiCsToData);
    s.dataToCsDly = U16(request, kSpiDataToCs);
    s.dataToDataDly = U16(request, kSpiDataToData);
    s.txferSize = U16(request, kSpiTxferSize);
    s.spiMd = request[kSpiMode];
}

// The length byte counts itself and the type byte as well as the text: four units give 2 + 2 * 4 =
// 10. Text beyond 29 units is cut off.
void PutString(Report64& answer, const std::u16string& text) {
    const std::size_t n = std::min(text.size(), kMaxStrUnits);
    answer[kStrLength] = static_cast<std::uint8_t>(2 + 2 * n);
    answer[kStrType] = kStringDescriptorType;
    for (std::size_t k = 0; k < n; ++k) {
        PutU16(answer, kStrUnits + 2 * k, text[k]);
    }
}

std::u16string TakeString(const Report64& request) {
    const std::size_t length = request[kStrLength];
    // Undoes the descriptor length: 10 gives four units, an odd 7 gives two. A length below 2
    // would wrap around in the unsigned subtraction, so it yields an empty string, and the cap
    // keeps a large length from reading past the report.
    const std::size_t n = length < 2 ? 0 : std::min((length - 2) / 2, kMaxStrUnits);
    std::u16string text;
    for (std::size_t k = 0; k < n; ++k) {
        text.push_back(static_cast<char16_t>(U16(request, kStrUnits + 2 * k)));
    }
    return text;
}
}  // namespace

// Starts with a loopback peripheral, so SPI transfers work before anything is attached. PowerCycle
// then fills the current settings and pins from the power-up copies.
SimChip::SimChip(std::uint16_t vid, std::uint16_t pid)
    : peripheral_(std::make_shared<SpiLoopback>()) {
    state_.usb.vid = vid;
    state_.usb.pid = pid;
    PowerCycle();
}

// The open transaction is ended first, so that the old peripheral, not the new one, gets the
// Deselect. Null selects the loopback, which keeps peripheral_ non-null for AnswerSpiTxfer, where
// it is used without a check.
void SimChip::Attach(std::shared_ptr<SpiPeripheral> peripheral) {
    EndTransaction();
    peripheral_ = peripheral ? std::move(peripheral) : std::make_shared<SpiLoopback>();
}

// Volatile state is rebuilt from the power-up copies, and a password grant is dropped. EEPROM,
// strings, USB parameters and the stored password are left as they are.
void SimChip::PowerCycle() {
    state_.chipCurrent = state_.chipPowerUp;
    state_.spiCurrent = state_.spiPowerUp;
    state_.gpioDir = state_.chipPowerUp.dfltDir;
    state_.gpioVal = state_.chipPowerUp.dfltOutput;
    state_.accessGranted = false;
    EndTransaction();
    chunkPending_ = false;
    engineQueue_.clear();
}

void SimChip::EndTransaction() {
    if (selected_ && peripheral_) {
        // Cleared before the call, so that a peripheral which comes back into EndTransaction from
        // Deselect, for instance through Attach, is not deselected a second time.
        selected_ = false;
        const std::shared_ptr<SpiPeripheral> held = peripheral_;  // alive while it runs
        held->Deselect();
    }
    selected_ = false;
    transactionBytes_ = 0;
}

// Judged by the stored power-up access mode, not by the one a request brings. A write that sets
// ACCESS_LOCKED is therefore still carried out, and later NVRAM writes are refused, also after a
// PowerCycle.
bool SimChip::PowerUpWritesRefused() const {
    const std::uint8_t access = state_.chipPowerUp.accessCtrl;
    return access == ACCESS_LOCKED || (access == ACCESS_PASSWD && !state_.accessGranted);
}

// The clock is set for this one answer only; a direct call to Answer counts polls instead. Send a
// chunk and poll for it through the same entry point, because busyUntilUs_ is updated only when a
// clock is present.
Report64 SimChip::AnswerAt(const Report64& request, std::uint64_t nowUs) {
    clockUs_ = nowUs;
    Report64 answer = Answer(request);
    clockUs_.reset();
    return answer;
}

Report64 SimChip::Answer(const Report64& request) {
    // Zeroed, so the status byte stays 0 unless a branch sets it, and unused bytes don't carry
    // over from the request.
    Report64 answer{};
    const std::uint8_t command = request[kCommand];
    answer[kCommand] = command;
    ChipState& s = state_;
    switch (command) {
    case CMD_GET_CHIP_STATUS:
        answer[kStBusRelExtReq] = s.busRelExtReq;
        answer[kStBusOwner] = s.busOwner;
        answer[kStAttempts] = s.passwdAttempts;
        answer[kStAccess] = s.accessGranted ? 1 : 0;
        answer[kStByte9] = s.statusByte9;
        break;
    case CMD_CANCEL_SPI_TXFER:
        // Forgets the chunk as well as the transaction, so the next empty transfer reports
        // SPI_ENGINE_DONE without a busy phase, unless engineQueue_ still holds answers.
        chunkPending_ = false;
        EndTransaction();
        break;
    case CMD_REQ_BUS_RELEASE:
        break;
    case CMD_GET_EVENT_COUNT:
        PutU16(answer, kData, s.eventCount);
        break;
    case CMD_GET_CHIP_SETTINGS:
        PutChipSettings(answer, s.chipCurrent, s.chipPowerUp.accessCtrl);
        break;
    case CMD_SET_CHIP_SETTINGS:
        // Changes only the current copy. The default output and direction in it don't move the
        // live pins, which have their own commands and are loaded from the power-up copy in
        // PowerCycle.
        TakeChipSettings(request, s.chipCurrent);
        break;
    case CMD_SET_GPIO_VAL:
        s.gpioVal = U16(request, kData);
        break;
    case CMD_GET_GPIO_VAL:
        // A direction bit of 1 means input: those pins show the outside level, the others the
        // value last set. With gpioVal 0x0F, gpioDir 0x03 and gpioInputs 0x01 the answer is 0x0C |
        // 0x01 = 0x0D.
        PutU16(answer, kData,
               static_cast<std::uint16_t>((s.gpioVal & ~s.gpioDir) | (s.gpioInputs & s.gpioDir)));
        break;
    case CMD_SET_GPIO_DIR:
        s.gpioDir = U16(request, kData);
        break;
    case CMD_GET_GPIO_DIR:
        PutU16(answer, kData, s.gpioDir);
        break;
    case CMD_SET_SPI_SETTINGS:
        TakeSpiSettings(request, s.spiCurrent);
        break;
    case CMD_GET_SPI_SETTINGS:
        PutSpiSettings(answer, s.spiCurrent);
        break;
    case CMD_SPI_TXFER:
        return AnswerSpiTxfer(request, answer);
    case CMD_READ_EEPROM:
        answer[kByte2] = request[kParam];
        answer[kByte3] = s.eeprom[request[kParam]];
        break;
    case CMD_WRITE_EEPROM:
        s.eeprom[request[kParam]] = request[kByte2];
        break;
    case CMD_SET_NVRAM_PARAM:
        return AnswerNvramSet(request, answer);
    case CMD_GET_NVRAM_PARAM:
        return AnswerNvramGet(request, answer);
    case CMD_SEND_PASSWD:
        return AnswerPasswd(request, answer);
    default:
        answer[kStatus] = kStatusUnsupported;
        break;
    }
    return answer;
}

// Reads are answered in every access mode, since PowerUpWritesRefused guards only the writes. The
// subcode is echoed even when it is unknown.
Report64 SimChip::AnswerNvramGet(const Report64& request, Report64 answer) {
    const ChipState& s = state_;
    const std::uint8_t subcode = request[kParam];
    answer[kByte2] = subcode;
    switch (subcode) {
    case NVRAM_SPI_SETTINGS:
        PutSpiSettings(answer, s.spiPowerUp);
        break;
    case NVRAM_CHIP_SETTINGS:
        PutChipSettings(answer, s.chipPowerUp, s.chipPowerUp.accessCtrl);
        break;
    case NVRAM_USB_KEY_PARAMS:
        PutU16(answer, kUsbReadVid, s.usb.vid);
        PutU16(answer, kUsbReadPid, s.usb.pid);
        answer[kUsbReadPower] = s.usb.pwrOptions;
        answer[kUsbReadCurrent] = s.usb.reqCurrent;
        break;
    case NVRAM_PRODUCT_NAME:
        PutString(answer, s.product);
        break;
    case NVRAM_MANUFACTURER_NAME:
        PutString(answer, s.manufacturer);
        break;
    case NVRAM_SERIAL_NUMBER:
        PutString(answer, s.serial);
        break;
    default:
        answer[kStatus] = kStatusUnsupported;
        break;
    }
    return answer;
}

Report64 SimChip::AnswerNvramSet(const Report64& request, Report64 answer) {
    ChipState& s = state_;
    const std::uint8_t subcode = request[kParam];
    answer[kByte2] = subcode;
    // The serial number is missing from this list because it can be read but not written. An
    // unknown subcode is reported as unsupported before access is looked at, so a locked chip
    // gives the same answer to it.
    const bool known = subcode == NVRAM_SPI_SETTINGS || subcode == NVRAM_CHIP_SETTINGS ||
                       subcode == NVRAM_USB_KEY_PARAMS || subcode == NVRAM_PRODUCT_NAME ||
                       subcode == NVRAM_MANUFACTURER_NAME;
    if (!known) {
        answer[kStatus] = kStatusUnsupported;
        return answer;
    }
    if (PowerUpWritesRefused()) {
        answer[kStatus] = STATUS_ACCESS_REFUSED;
        return answer;
    }
    switch (subcode) {
    case NVRAM_SPI_SETTINGS:
        TakeSpiSettings(request, s.spiPowerUp);
        break;
    case NVRAM_CHIP_SETTINGS: {
        TakeChipSettings(request, s.chipPowerUp);
        const std::uint8_t access = request[kChipAccess];
        s.chipPowerUp.accessCtrl = access;
        std::array<std::uint8_t, 8> field{};
        std::copy_n(request.begin() + kChipPasswd, field.size(), field.begin());
        const bool fieldSet =
            std::any_of(field.begin(), field.end(), [](std::uint8_t b) { return b != 0; });
        // In password mode an all-zero field means "keep the present password", so settings can be
        // rewritten without sending it again. Any other access mode clears the password, and the
        // field in the request is ignored.
        if (access == ACCESS_PASSWD && fieldSet) {
            s.password = field;
        } else if (access != ACCESS_PASSWD) {
            s.password.fill(0);
        }
        break;
    }
    case NVRAM_USB_KEY_PARAMS:
        s.usb.vid = U16(request, kUsbWriteVid);
        s.usb.pid = U16(request, kUsbWritePid);
        s.usb.pwrOptions = request[kUsbWritePower];
        s.usb.reqCurrent = request[kUsbWriteCurrent];
        break;
    case NVRAM_PRODUCT_NAME:
        s.product = TakeString(request);
        break;
    case NVRAM_MANUFACTURER_NAME:
        s.manufacturer = TakeString(request);
        break;
    default:
        break;
    }
    return answer;
}

Report64 SimChip::AnswerPasswd(const Report64& request, Report64 answer) {
    ChipState& s = state_;
    // Without password protection nothing is compared or counted, and the answer keeps status 0.
    if (s.chipPowerUp.accessCtrl != ACCESS_PASSWD) {
        return answer;
    }
    if (s.passwdAttempts > kMaxPasswdAttempts) {
        answer[kStatus] = STATUS_ACCESS_REFUSED;
        return answer;
    }
    if (std::equal(s.password.begin(), s.password.end(), request.begin() + kPasswdField)) {
        // The grant lasts until PowerCycle; a wrong password sent later is counted but doesn't
        // withdraw it.
        s.accessGranted = true;
        s.passwdAttempts = 0;
    } else {
        ++s.passwdAttempts;
        answer[kStatus] = STATUS_PASSWD_FD;
    }
    return answer;
}

Report64 SimChip::AnswerSpiTxfer(const Report64& request, Report64 answer) {
    // A count above 60 is cut to what a report can carry. A count of 0 sends nothing and asks for
    // the state of the engine and the received bytes.
    const std::size_t n = std::min<std::size_t>(request[kParam], kDataLength);
    if (n > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            // Held here, so that a peripheral that attaches another one (or the chip's owner
            // doing so from a callback) is not destroyed while it runs.
            const std::shared_ptr<SpiPeripheral> held = peripheral_;
            // Chip select stays active across chunks: Select is called only for the first byte
            // after a transaction has ended. With a txferSize of 100, chunks of 60 and 40 bytes
            // share one selection.
            if (!selected_) {
                selected_ = true;
                held->Select();
            }
            received_[i] = held->Exchange(request[kData + i]);
            ++transactionBytes_;
            // Checked after each byte, so a chunk can finish one transaction and start the next:
            // with a txferSize of 4, six bytes end the first after byte 4 and leave two in the
            // second. A txferSize of 0 acts like 1. chunkEndsTransaction_ keeps the result for the
            // chunk's last byte.
            if (transactionBytes_ >= state_.spiCurrent.txferSize) {
                EndTransaction();
                chunkEndsTransaction_ = true;
            } else {
                chunkEndsTransaction_ = false;
            }
        }
        // Clears what a longer earlier chunk left behind, since the whole buffer is copied into
        // the answer later.
        std::fill(received_.begin() + static_cast<std::ptrdiff_t>(n), received_.end(), 0);
        chunkPending_ = true;
        // Both limits are prepared here: the number of busy polls, and with a clock also the time
        // at which the bus would be done. The bytes have already been exchanged, so only the
        // reporting is delayed.
        busyLeft_ = busyPolls_;
        if (clockUs_) {
            busyUntilUs_ = *clockUs_ + ChunkBusTimeUs(state_.spiCurrent, n);
        }
        answer[kSpiEngine] = SPI_ENGINE_BUSY;
        return answer;
    }
    // Queued engine states are given out first, one per empty transfer. They carry no data and
    // leave the pending chunk and its busy count as they were.
    if (!engineQueue_.empty()) {
        answer[kSpiEngine] = engineQueue_.front();
        engineQueue_.pop_front();
        return answer;
    }
    // With a clock, time alone decides, and polling doesn't shorten the wait. Without one, each
    // busy answer uses up one of busyLeft_: a busyPolls_ of 2 gives two busy answers, then the
    // data.
    const bool busy = clockUs_ ? *clockUs_ < busyUntilUs_ : busyLeft_ > 0;
    if (chunkPending_ && busy) {
        if (!clockUs_) {
            --busyLeft_;
        }
        answer[kSpiEngine] = SPI_ENGINE_BUSY;
        return answer;
    }
    // SPI_ENGINE_DONE_ALT tells that the chunk is finished but its transaction is still open and
    // expects more bytes. It is given once per chunk: chunkPending_ is cleared next, so a further
    // poll gets SPI_ENGINE_DONE with the same bytes.
    answer[kSpiEngine] =
        (chunkPending_ && !chunkEndsTransaction_) ? SPI_ENGINE_DONE_ALT : SPI_ENGINE_DONE;
    chunkPending_ = false;
    std::copy(received_.begin(), received_.end(), answer.begin() + kData);
    return answer;
}

}  // namespace Tarvik::Sim
