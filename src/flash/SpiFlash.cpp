// The SPI NOR flash layer: every flash command is one SPI transaction of the command's length,
// sent with the public settings accessors and TxferSpiData, nothing below them.
#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlash.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace Tarvik {

namespace {

// Flash opcodes.
constexpr std::uint8_t kOpReadId = 0x9F;
constexpr std::uint8_t kOpReadSfdp = 0x5A;
constexpr std::uint8_t kOpReadStatus = 0x05;
constexpr std::uint8_t kOpWriteStatus = 0x01;
constexpr std::uint8_t kOpWriteEnable = 0x06;
constexpr std::uint8_t kOpChipErase = 0xC7;
constexpr std::uint8_t kOpEnter4 = 0xB7;
constexpr std::uint8_t kOpExit4 = 0xE9;
constexpr std::uint8_t kOpRead4 = 0x13;
constexpr std::uint8_t kOpProgram4 = 0x12;
constexpr std::uint8_t kOpErase4K = 0x20;
constexpr std::uint8_t kOpErase64K = 0xD8;

constexpr std::uint8_t kStatusWip = 0x01;
constexpr std::uint8_t kStatusWel = 0x02;
constexpr std::uint8_t kStatusBp = 0x3C;  // BP0 to BP3

constexpr std::size_t kMaxTransaction = 0xFFFF;  // the largest transfer size
constexpr std::uint64_t kThreeByteLimit = std::uint64_t{16} << 20;

// SFDP: the area read in one transaction, and where its fields are.
constexpr std::size_t kSfdpArea = 256;
constexpr std::size_t kSfdpHeader = 8;
constexpr std::size_t kSfdpParamHeader = 8;
constexpr std::uint8_t kSfdpBasicId = 0x00;
constexpr std::uint8_t kSfdpFourByteId = 0x84;
constexpr std::uint8_t kSfdpJedecIdMsb = 0xFF;
constexpr std::size_t kBfptMinDwords = 9;
constexpr std::size_t kBfptMaxDwords = 64;

// Time allowed and pause between status polls, in milliseconds of the host's sleep.
struct Wait {
    unsigned timeoutMs;
    unsigned pollMs;
};
constexpr Wait kProgramWait{100, 1};
constexpr Wait kStatusWriteWait{500, 2};
Wait EraseWait(std::uint64_t bytes) { return {static_cast<unsigned>(3000 + bytes / 1024 * 50), 5}; }
Wait ChipEraseWait(std::uint64_t bytes) {
    return {static_cast<unsigned>(60000 + (bytes >> 20) * 4000), 100};
}

// Display names of well-known JEDEC manufacturer codes (bank 1).
struct Manufacturer {
    std::uint8_t id;
    const char* name;
};
constexpr Manufacturer kManufacturers[] = {
    {0x01, "Spansion/Infineon"}, {0x1F, "Adesto"},     {0x20, "Micron"},  {0x9D, "ISSI"},
    {0xC2, "Macronix"},          {0xC8, "GigaDevice"}, {0xEF, "Winbond"},
};

// Flash families without SFDP whose third ID byte is log2 of the size in bytes.
struct Family {
    std::uint8_t manufacturer;
    std::uint8_t memoryType;
};
constexpr Family kSizeCodedFamilies[] = {
    {0xEF, 0x40}, {0xEF, 0x60}, {0xEF, 0x70}, {0xC2, 0x20}, {0xC8, 0x40},
    {0xC8, 0x60}, {0x20, 0xBA}, {0x20, 0xBB}, {0x9D, 0x60}, {0x01, 0x40},
};
constexpr std::uint8_t kMinSizeCode = 0x10;  // 64 KiB
constexpr std::uint8_t kMaxSizeCode = 0x1C;  // 256 MiB

std::uint32_t Dword(const std::vector<std::uint8_t>& table, std::size_t index) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= std::uint32_t{table[4 * index + i]} << (8 * i);
    }
    return value;
}

// What the layer needs to know of the flash beyond SpiFlashInfo.
struct Geometry {
    SpiFlashInfo info;
    bool enterNeedsWriteEnable = false;
    bool exitNeedsWriteEnable = false;
};

// One operation: the settings it found, the transfer size in force, the flash it probed.
class Session {
public:
    explicit Session(const SpiFlashOptions& options)
        : options_(options), tx_(kMaxTransaction), rx_(kMaxTransaction) {}

    int Begin();
    // Leaves 4-byte mode, restores the transfer size and the mode; the first failure wins.
    int Finish(int result);

    int Probe();
    const SpiFlashInfo& Info() const { return flash_.info; }

    int CheckRange(std::uint64_t offset, std::uint64_t length) const;
    // Before a change: protection refused or cleared, 4-byte mode entered where needed.
    int PrepareChange();
    int EnterAddressMode();

    int Read(std::uint64_t offset, std::uint8_t* data, std::uint64_t length, SpiFlashPhase phase,
             std::uint64_t done, std::uint64_t total);
    int ProgramPage(std::uint64_t address, const std::uint8_t* data, std::size_t n);
    int EraseBlock(std::uint64_t address, const SpiFlashEraseType& type);
    int EraseChip();
    int Report(SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) const;

private:
    int Transfer(std::size_t n);
    int Simple(std::uint8_t opcode);
    int ReadStatus(std::uint8_t& status);
    int WaitReady(Wait wait);
    std::size_t Header(std::uint8_t opcode, std::uint64_t address);
    int ReadSfdp(std::uint32_t address, std::size_t n, std::vector<std::uint8_t>& out);
    int ParseSfdp(const std::vector<std::uint8_t>& area);

    const SpiFlashOptions& options_;
    DevSettings settings_;
    DevFunctions functions_;
    std::vector<std::uint8_t> tx_;
    std::vector<std::uint8_t> rx_;
    Geometry flash_;
    bool begun_ = false;
    std::uint16_t savedSize_ = 0;
    std::uint16_t currentSize_ = 0;
    std::uint8_t savedMode_ = 0;
    bool modeChanged_ = false;
    bool fourByteEntered_ = false;
};

int Session::Begin() {
    if (!settings_.GetConnectionStatus()) {
        return ERR_REPORT_WRITE;
    }
    std::uint32_t bitRate = 0;
    std::uint16_t idleCs = 0;
    std::uint16_t activeCs = 0;
    std::uint16_t delays[3] = {};
    const int read =
        settings_.GetAllSpiSettings(CURRENT_SETTINGS_ONLY, &bitRate, &idleCs, &activeCs, &delays[0],
                                    &delays[1], &delays[2], &savedSize_, &savedMode_);
    if (read != SUCCESS) {
        return read;
    }
    begun_ = true;
    currentSize_ = savedSize_;
    // Flashes take mode 0 or 3.
    if (savedMode_ == 1 || savedMode_ == 2) {
        const int set = settings_.SetSpiMode(CURRENT_SETTINGS_ONLY, 0);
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
    if (fourByteEntered_) {
        if (flash_.exitNeedsWriteEnable) {
            keep(Simple(kOpWriteEnable));
        }
        keep(Simple(kOpExit4));
        fourByteEntered_ = false;
    }
    if (currentSize_ != savedSize_) {
        keep(settings_.SetSpiTxferSize(CURRENT_SETTINGS_ONLY, savedSize_));
    }
    if (modeChanged_) {
        keep(settings_.SetSpiMode(CURRENT_SETTINGS_ONLY, savedMode_));
    }
    return result;
}

int Session::Transfer(std::size_t n) {
    if (n != currentSize_) {
        const int set =
            settings_.SetSpiTxferSize(CURRENT_SETTINGS_ONLY, static_cast<std::uint16_t>(n));
        if (set != SUCCESS) {
            return set;
        }
        currentSize_ = static_cast<std::uint16_t>(n);
    }
    return functions_.TxferSpiData(tx_.data(), rx_.data());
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
        CurrentHidHost().SleepMs(wait.pollMs);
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

int Session::ReadSfdp(std::uint32_t address, std::size_t n, std::vector<std::uint8_t>& out) {
    constexpr std::size_t kHeader = 5;  // opcode, 3 address bytes, one dummy byte
    tx_[0] = kOpReadSfdp;
    tx_[1] = static_cast<std::uint8_t>(address >> 16);
    tx_[2] = static_cast<std::uint8_t>(address >> 8);
    tx_[3] = static_cast<std::uint8_t>(address);
    std::fill_n(tx_.begin() + 4, kHeader - 4 + n, 0);
    const int result = Transfer(kHeader + n);
    out.assign(rx_.begin() + kHeader, rx_.begin() + static_cast<std::ptrdiff_t>(kHeader + n));
    return result;
}

// The basic flash parameter table and the 4-byte address instruction table (JESD216).
int Session::ParseSfdp(const std::vector<std::uint8_t>& area) {
    SpiFlashInfo& info = flash_.info;
    const std::size_t headers = std::min<std::size_t>(std::size_t{area[6]} + 1,
                                                      (kSfdpArea - kSfdpHeader) / kSfdpParamHeader);
    std::vector<std::uint8_t> basic;
    std::vector<std::uint8_t> fourByte;
    for (std::size_t i = 0; i < headers; ++i) {
        const std::uint8_t* h = area.data() + kSfdpHeader + i * kSfdpParamHeader;
        if (h[7] != kSfdpJedecIdMsb || (h[0] != kSfdpBasicId && h[0] != kSfdpFourByteId)) {
            continue;
        }
        std::vector<std::uint8_t>& table = h[0] == kSfdpBasicId ? basic : fourByte;
        if (!table.empty()) {
            continue;  // the first of each kind
        }
        const std::size_t dwords = std::min<std::size_t>(h[3], kBfptMaxDwords);
        const std::uint32_t pointer = h[4] | std::uint32_t{h[5]} << 8 | std::uint32_t{h[6]} << 16;
        if (pointer + 4 * dwords <= area.size()) {
            const auto first = area.begin() + static_cast<std::ptrdiff_t>(pointer);
            table.assign(first, first + static_cast<std::ptrdiff_t>(4 * dwords));
        } else {
            const int read = ReadSfdp(pointer, 4 * dwords, table);
            if (read != SUCCESS) {
                return read;
            }
        }
    }
    if (basic.size() < 4 * kBfptMinDwords) {
        return ERR_FLASH_UNSUPPORTED;
    }
    const std::size_t dwords = basic.size() / 4;
    const std::uint32_t dw1 = Dword(basic, 0);
    const std::uint32_t density = Dword(basic, 1);
    if ((density & 0x80000000u) != 0) {
        const std::uint32_t exponent = density & 0x7FFFFFFFu;
        info.size = exponent >= 3 && exponent < 64 ? std::uint64_t{1} << (exponent - 3) : 0;
    } else {
        info.size = (std::uint64_t{density} + 1) / 8;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t dw = Dword(basic, 7 + i / 2);
        const std::uint8_t exponent = static_cast<std::uint8_t>(dw >> (16 * (i % 2)));
        const std::uint8_t opcode = static_cast<std::uint8_t>(dw >> (16 * (i % 2) + 8));
        if (exponent != 0 && exponent < 32) {
            info.eraseTypes.push_back({std::uint32_t{1} << exponent, opcode});
        } else {
            info.eraseTypes.push_back({0, 0});  // kept in place for the 4-byte table
        }
    }
    if (dwords >= 11) {
        info.pageSize = std::uint32_t{1} << ((Dword(basic, 10) >> 4) & 0xF);
    } else {
        info.pageSize = (dw1 & 0x4) != 0 ? 64 : 1;
    }
    const std::uint32_t addressing = (dw1 >> 17) & 0x3;
    std::uint32_t enter = 0;
    std::uint32_t exit = 0;
    if (dwords >= 16) {
        enter = Dword(basic, 15) >> 24;
        exit = (Dword(basic, 15) >> 14) & 0x3FF;
    }
    if (addressing == 2 || (enter & 0x40) != 0) {
        info.fourByte = SpiFlashFourByte::Always;
    } else if (info.size > kThreeByteLimit) {
        // Dedicated 4-byte opcodes for read, program and every erase type kept.
        bool opcodes = fourByte.size() >= 8;
        if (opcodes) {
            const std::uint32_t supported = Dword(fourByte, 0);
            const std::uint32_t erase4 = Dword(fourByte, 1);
            opcodes = (supported & 0x1) != 0 && (supported & 0x40) != 0;
            std::vector<SpiFlashEraseType> types;
            for (std::size_t i = 0; i < info.eraseTypes.size(); ++i) {
                if (info.eraseTypes[i].size != 0 && (supported & (1u << (9 + i))) != 0) {
                    types.push_back(
                        {info.eraseTypes[i].size, static_cast<std::uint8_t>(erase4 >> (8 * i))});
                }
            }
            if (opcodes && !types.empty()) {
                info.eraseTypes = types;
                info.fourByte = SpiFlashFourByte::Opcodes;
                info.readOpcode = kOpRead4;
                info.programOpcode = kOpProgram4;
            }
        }
        if (info.fourByte == SpiFlashFourByte::None) {
            if ((enter & 0x3) == 0) {
                return ERR_FLASH_UNSUPPORTED;
            }
            info.fourByte = SpiFlashFourByte::EnterExit;
            flash_.enterNeedsWriteEnable = (enter & 0x1) == 0;
            flash_.exitNeedsWriteEnable = (exit & 0x1) == 0 && (exit & 0x2) != 0;
        }
    }
    std::erase_if(info.eraseTypes, [](const SpiFlashEraseType& t) { return t.size == 0; });
    if (info.eraseTypes.empty() && (dw1 & 0x3) == 0x1) {
        info.eraseTypes.push_back({4096, static_cast<std::uint8_t>(dw1 >> 8)});
    }
    return SUCCESS;
}

int Session::Probe() {
    SpiFlashInfo& info = flash_.info;
    tx_[0] = kOpReadId;
    std::fill_n(tx_.begin() + 1, 3, 0);
    int result = Transfer(4);
    if (result != SUCCESS) {
        return result;
    }
    std::copy_n(rx_.begin() + 1, 3, info.jedecId.begin());
    const auto all = [&](std::uint8_t v) {
        return std::all_of(info.jedecId.begin(), info.jedecId.end(),
                           [v](std::uint8_t b) { return b == v; });
    };
    if (all(0x00) || all(0xFF)) {
        return ERR_FLASH_NOT_FOUND;
    }
    for (const Manufacturer& m : kManufacturers) {
        if (m.id == info.jedecId[0]) {
            info.manufacturer = m.name;
        }
    }

    std::vector<std::uint8_t> area;
    result = ReadSfdp(0, kSfdpArea, area);
    if (result != SUCCESS) {
        return result;
    }
    info.sfdp = std::memcmp(area.data(), "SFDP", 4) == 0 && area[5] == 0x01;
    if (info.sfdp) {
        result = ParseSfdp(area);
        if (result != SUCCESS) {
            return result;
        }
    } else {
        info.pageSize = 256;
        info.eraseTypes = {{4096, kOpErase4K}, {65536, kOpErase64K}};
        for (const Family& f : kSizeCodedFamilies) {
            const std::uint8_t code = info.jedecId[2];
            if (f.manufacturer == info.jedecId[0] && f.memoryType == info.jedecId[1] &&
                code >= kMinSizeCode && code <= kMaxSizeCode) {
                info.size = std::uint64_t{1} << code;
            }
        }
    }
    if (options_.size != 0) {
        info.size = options_.size;
    }
    if (info.size == 0) {
        return ERR_FLASH_UNKNOWN_SIZE;
    }
    if (!info.sfdp && info.size > kThreeByteLimit) {
        info.fourByte = SpiFlashFourByte::EnterExit;
    }
    if (info.fourByte != SpiFlashFourByte::None) {
        info.addressBytes = 4;
    }
    std::sort(
        info.eraseTypes.begin(), info.eraseTypes.end(),
        [](const SpiFlashEraseType& a, const SpiFlashEraseType& b) { return a.size < b.size; });
    // Pages and erase blocks that nest, and a size of whole smallest blocks.
    const auto power = [](std::uint64_t v) { return v != 0 && std::has_single_bit(v); };
    if (info.eraseTypes.empty() || !power(info.pageSize) ||
        info.pageSize + 1 + info.addressBytes > kMaxTransaction ||
        std::any_of(info.eraseTypes.begin(), info.eraseTypes.end(),
                    [&](const SpiFlashEraseType& t) {
                        return !power(t.size) || t.size % info.pageSize != 0;
                    }) ||
        info.size % info.eraseTypes.front().size != 0) {
        return ERR_FLASH_UNSUPPORTED;
    }
    return ReadStatus(info.status);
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

int Session::PrepareChange() {
    SpiFlashInfo& info = flash_.info;
    if ((info.status & kStatusBp) != 0) {
        if (!options_.clearProtection) {
            return ERR_FLASH_PROTECTED;
        }
        int result = Simple(kOpWriteEnable);
        if (result == SUCCESS) {
            tx_[0] = kOpWriteStatus;
            tx_[1] =
                static_cast<std::uint8_t>(info.status & ~(kStatusBp | kStatusWip | kStatusWel));
            result = Transfer(2);
        }
        if (result == SUCCESS) {
            result = WaitReady(kStatusWriteWait);
        }
        if (result == SUCCESS) {
            result = ReadStatus(info.status);
        }
        if (result != SUCCESS) {
            return result;
        }
        if ((info.status & kStatusBp) != 0) {
            return ERR_FLASH_PROTECTED;
        }
    }
    return EnterAddressMode();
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
    return result != SUCCESS ? result : WaitReady(kProgramWait);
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

// Runs `body` in a session: set-up, probe, the body, then the settings restored.
template <typename Body>
int Run(const SpiFlashOptions& options, Body body) {
    Session session(options);
    int result = session.Begin();
    if (result == SUCCESS) {
        result = session.Probe();
    }
    if (result == SUCCESS) {
        result = body(session);
    }
    return session.Finish(result);
}

// Write and range erase: the range [offset, offset + length) is to hold `image` (0xFF
// everywhere when null); every other byte keeps its value.
class RangeWriter {
public:
    RangeWriter(Session& s, std::uint64_t offset, std::uint64_t length, const std::uint8_t* image,
                bool verify)
        : s_(s),
          info_(s.Info()),
          offset_(offset),
          end_(offset + length),
          image_(image),
          verify_(verify),
          sector_(info_.eraseTypes.front().size),
          page_(info_.pageSize),
          begin_(offset / sector_ * sector_),
          stop_((end_ + sector_ - 1) / sector_ * sector_),
          sectors_((stop_ - begin_) / sector_),
          pagesPerSector_(sector_ / page_),
          head_(sector_),
          tail_(sector_),
          pageBuffer_(page_) {}

    int Run(SpiFlashWriteResult& result);

private:
    std::uint8_t Desired(std::uint64_t address) const {
        if (address >= offset_ && address < end_) {
            return image_ != nullptr ? image_[address - offset_] : 0xFF;
        }
        return address < begin_ + sector_ ? head_[address - begin_]
                                          : tail_[address - (stop_ - sector_)];
    }
    void FillPage(std::uint64_t page) {
        const std::uint64_t address = begin_ + page * page_;
        for (std::size_t i = 0; i < page_; ++i) {
            pageBuffer_[i] = Desired(address + i);
        }
    }
    int Compare();
    const SpiFlashEraseType& EraseTypeAt(std::uint64_t i) const;
    int Change(SpiFlashWriteResult& result);
    int VerifyTouched();

    Session& s_;
    const SpiFlashInfo& info_;
    std::uint64_t offset_, end_;
    const std::uint8_t* image_;
    bool verify_;
    std::uint64_t sector_, page_;
    std::uint64_t begin_, stop_, sectors_, pagesPerSector_;
    std::vector<std::uint8_t> head_, tail_, pageBuffer_;
    std::vector<bool> needsErase_, erased_, differs_, programmed_;
};

// Reads the range and notes, per smallest erase block, whether programming alone can reach the
// image (no bit has to go from 0 to 1), and per page whether it differs.
int RangeWriter::Compare() {
    needsErase_.assign(sectors_, false);
    erased_.assign(sectors_, false);
    differs_.assign(sectors_ * pagesPerSector_, false);
    programmed_.assign(sectors_ * pagesPerSector_, false);
    const std::uint64_t total = stop_ - begin_;
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::uint64_t>(total, 1u << 20)));
    for (std::uint64_t at = 0; at < total;) {
        const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), total - at);
        const int result = s_.Read(begin_ + at, chunk.data(), n, SpiFlashPhase::Read, at, total);
        if (result != SUCCESS) {
            return result;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t rel = at + i;
            const std::uint64_t address = begin_ + rel;
            const std::uint8_t current = chunk[i];
            if (rel < sector_) {
                head_[rel] = current;
            }
            if (address >= stop_ - sector_) {
                tail_[address - (stop_ - sector_)] = current;
            }
            if (address < offset_ || address >= end_) {
                continue;  // kept as it is
            }
            const std::uint8_t want = image_ != nullptr ? image_[address - offset_] : 0xFF;
            if (want != current) {
                differs_[rel / page_] = true;
                if ((current & want) != want) {
                    needsErase_[rel / sector_] = true;
                }
            }
        }
        at += n;
    }
    return SUCCESS;
}

// The erase type for the blocks from `i` on: the largest that is aligned there and covers only
// blocks that need an erase.
const SpiFlashEraseType& RangeWriter::EraseTypeAt(std::uint64_t i) const {
    const std::uint64_t address = begin_ + i * sector_;
    const SpiFlashEraseType* chosen = &info_.eraseTypes.front();
    for (const SpiFlashEraseType& type : info_.eraseTypes) {
        const std::uint64_t count = type.size / sector_;
        if (address % type.size == 0 && i + count <= sectors_ &&
            std::all_of(needsErase_.begin() + static_cast<std::ptrdiff_t>(i),
                        needsErase_.begin() + static_cast<std::ptrdiff_t>(i + count),
                        [](bool b) { return b; })) {
            chosen = &type;  // types ascend, so the last that fits is the largest
        }
    }
    return *chosen;
}

// Block after block: erased where needed, then its pages programmed at once, so that an
// interruption can lose the kept data of one erase block at most. Programmed are the pages of an
// erased block that are not all 0xFF and the pages of other blocks that differ.
int RangeWriter::Change(SpiFlashWriteResult& result) {
    const std::uint64_t pages = sectors_ * pagesPerSector_;
    std::vector<bool> wanted(pages, false);
    for (std::uint64_t p = 0; p < pages; ++p) {
        if (needsErase_[p / pagesPerSector_]) {
            FillPage(p);
            wanted[p] = std::any_of(pageBuffer_.begin(), pageBuffer_.end(),
                                    [](std::uint8_t b) { return b != 0xFF; });
        } else {
            wanted[p] = differs_[p];
        }
    }
    const auto count = [](const std::vector<bool>& bits) {
        return static_cast<std::uint64_t>(std::count(bits.begin(), bits.end(), true));
    };
    const std::uint64_t eraseTotal = count(needsErase_) * sector_;
    const std::uint64_t programTotal = count(wanted) * page_;
    for (std::uint64_t i = 0; i < sectors_;) {
        std::uint64_t blocks = 1;
        if (needsErase_[i]) {
            const SpiFlashEraseType& type = EraseTypeAt(i);
            int step = s_.EraseBlock(begin_ + i * sector_, type);
            if (step != SUCCESS) {
                return step;
            }
            blocks = type.size / sector_;
            std::fill_n(erased_.begin() + static_cast<std::ptrdiff_t>(i), blocks, true);
            result.bytesErased += type.size;
            step = s_.Report(SpiFlashPhase::Erase, result.bytesErased, eraseTotal);
            if (step != SUCCESS) {
                return step;
            }
        }
        for (std::uint64_t p = i * pagesPerSector_; p < (i + blocks) * pagesPerSector_; ++p) {
            if (!wanted[p]) {
                continue;
            }
            FillPage(p);
            int step = s_.ProgramPage(begin_ + p * page_, pageBuffer_.data(), page_);
            if (step != SUCCESS) {
                return step;
            }
            programmed_[p] = true;
            result.bytesProgrammed += page_;
            const std::uint64_t first = std::max(offset_, begin_ + p * page_);
            const std::uint64_t last = std::min(end_, begin_ + (p + 1) * page_);
            if (last > first) {
                result.bytesSkipped -= last - first;
            }
            step = s_.Report(SpiFlashPhase::Program, result.bytesProgrammed, programTotal);
            if (step != SUCCESS) {
                return step;
            }
        }
        i += blocks;
    }
    return SUCCESS;
}

// Reads back every page that an erase or a program touched.
int RangeWriter::VerifyTouched() {
    const std::uint64_t pages = sectors_ * pagesPerSector_;
    const auto touched = [&](std::uint64_t p) {
        return erased_[p / pagesPerSector_] || programmed_[p];
    };
    std::uint64_t total = 0;
    for (std::uint64_t p = 0; p < pages; ++p) {
        total += touched(p) ? page_ : 0;
    }
    std::vector<std::uint8_t> back;
    std::uint64_t done = 0;
    for (std::uint64_t p = 0; p < pages;) {
        if (!touched(p)) {
            ++p;
            continue;
        }
        std::uint64_t q = p;
        while (q < pages && touched(q) && (q - p) * page_ < (1u << 20)) {
            ++q;
        }
        const std::uint64_t address = begin_ + p * page_;
        back.resize(static_cast<std::size_t>((q - p) * page_));
        const int result =
            s_.Read(address, back.data(), back.size(), SpiFlashPhase::Verify, done, total);
        if (result != SUCCESS) {
            return result;
        }
        for (std::size_t i = 0; i < back.size(); ++i) {
            if (back[i] != Desired(address + i)) {
                return ERR_FLASH_VERIFY;
            }
        }
        done += back.size();
        p = q;
    }
    return SUCCESS;
}

int RangeWriter::Run(SpiFlashWriteResult& result) {
    result = {};
    result.bytesSkipped = end_ - offset_;
    if (end_ == offset_) {
        result.verified = true;
        return SUCCESS;
    }
    int step = Compare();
    if (step == SUCCESS) {
        step = Change(result);
    }
    const bool changed = result.bytesErased != 0 || result.bytesProgrammed != 0;
    if (step == SUCCESS && changed && verify_) {
        step = VerifyTouched();
    }
    result.verified = step == SUCCESS && (verify_ || !changed);
    return step;
}

int WriteRange(std::uint64_t offset, std::uint64_t length, const std::uint8_t* image,
               const SpiFlashOptions& options, SpiFlashWriteResult* result) {
    SpiFlashWriteResult local;
    SpiFlashWriteResult& out = result != nullptr ? *result : local;
    out = {};
    return Run(options, [&](Session& s) {
        int step = s.CheckRange(offset, length);
        if (step == SUCCESS) {
            step = s.PrepareChange();
        }
        if (step != SUCCESS) {
            return step;
        }
        RangeWriter writer(s, offset, length, image, options.verify);
        return writer.Run(out);
    });
}

}  // namespace

int SpiFlash::Probe(SpiFlashInfo* info, const SpiFlashOptions& options) {
    if (info == nullptr) {
        return ERR_PARAM_1;
    }
    return Run(options, [&](const Session& s) {
        *info = s.Info();
        return SUCCESS;
    });
}

int SpiFlash::Read(std::uint64_t offset, std::uint8_t* data, std::size_t length,
                   const SpiFlashOptions& options) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return Run(options, [&](Session& s) {
        int result = s.CheckRange(offset, length);
        if (result == SUCCESS) {
            result = s.EnterAddressMode();
        }
        return result != SUCCESS ? result
                                 : s.Read(offset, data, length, SpiFlashPhase::Read, 0, length);
    });
}

int SpiFlash::Erase(std::uint64_t offset, std::uint64_t length, const SpiFlashOptions& options,
                    SpiFlashWriteResult* result) {
    return WriteRange(offset, length, nullptr, options, result);
}

int SpiFlash::Program(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                      const SpiFlashOptions& options) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return Run(options, [&](Session& s) {
        int result = s.CheckRange(offset, length);
        if (result == SUCCESS) {
            result = s.PrepareChange();
        }
        const std::uint64_t page = s.Info().pageSize;
        for (std::uint64_t at = 0; result == SUCCESS && at < length;) {
            const std::uint64_t address = offset + at;
            const std::uint64_t n = std::min<std::uint64_t>(page - address % page, length - at);
            result = s.ProgramPage(address, data + at, static_cast<std::size_t>(n));
            at += n;
            if (result == SUCCESS) {
                result = s.Report(SpiFlashPhase::Program, at, length);
            }
        }
        return result;
    });
}

int SpiFlash::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                    const SpiFlashOptions& options, SpiFlashWriteResult* result) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return WriteRange(offset, length, data, options, result);
}

int SpiFlash::Verify(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                     const SpiFlashOptions& options, std::uint64_t* firstDifference) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return Run(options, [&](Session& s) {
        int result = s.CheckRange(offset, length);
        if (result == SUCCESS) {
            result = s.EnterAddressMode();
        }
        std::vector<std::uint8_t> back;
        constexpr std::size_t kPiece = 1u << 20;
        for (std::size_t at = 0; result == SUCCESS && at < length; at += back.size()) {
            back.resize(std::min(kPiece, length - at));
            result =
                s.Read(offset + at, back.data(), back.size(), SpiFlashPhase::Verify, at, length);
            const auto diff = std::mismatch(back.begin(), back.end(), data + at);
            if (result == SUCCESS && diff.first != back.end()) {
                if (firstDifference != nullptr) {
                    *firstDifference =
                        offset + at + static_cast<std::uint64_t>(diff.first - back.begin());
                }
                result = ERR_FLASH_VERIFY;
            }
        }
        return result;
    });
}

int SpiFlash::EraseChip(const SpiFlashOptions& options) {
    return Run(options, [&](Session& s) {
        const std::uint64_t size = s.Info().size;
        int result = s.PrepareChange();
        if (result == SUCCESS) {
            result = s.Report(SpiFlashPhase::Erase, 0, size);
        }
        if (result == SUCCESS) {
            result = s.EraseChip();
        }
        if (result == SUCCESS) {
            result = s.Report(SpiFlashPhase::Erase, size, size);
        }
        std::vector<std::uint8_t> back;
        constexpr std::uint64_t kPiece = 1u << 20;
        for (std::uint64_t at = 0; options.verify && result == SUCCESS && at < size;
             at += back.size()) {
            back.resize(static_cast<std::size_t>(std::min(kPiece, size - at)));
            result = s.Read(at, back.data(), back.size(), SpiFlashPhase::Verify, at, size);
            if (result == SUCCESS &&
                std::any_of(back.begin(), back.end(), [](std::uint8_t b) { return b != 0xFF; })) {
                result = ERR_FLASH_VERIFY;
            }
        }
        return result;
    });
}

}  // namespace Tarvik
