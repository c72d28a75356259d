// The probe: the JEDEC ID, the SFDP tables (JESD216: the basic flash parameter table and the
// 4-byte address instruction table) or, without them, a short table of well-known IDs, and the
// status register.
#include "Session.h"

#include <tarvik/Protocol.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace Tarvik::detail::flash {

namespace {

// SFDP: the area read in one transaction, and where its fields are.
constexpr std::size_t kSfdpArea = 256;
constexpr std::size_t kSfdpHeader = 8;
constexpr std::size_t kSfdpParamHeader = 8;
constexpr std::uint8_t kSfdpBasicId = 0x00;
constexpr std::uint8_t kSfdpFourByteId = 0x84;
constexpr std::uint8_t kSfdpJedecIdMsb = 0xFF;
constexpr std::size_t kBfptMinDwords = 9;
constexpr std::size_t kBfptMaxDwords = 64;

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

}  // namespace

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
                flash_.exitAtEnd = (exit & 0x3) != 0;
                flash_.exitNeedsWriteEnable = (exit & 0x1) == 0;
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
    result = TakeGivenSize();
    if (result != SUCCESS) {
        return result;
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
    result = ReadStatus(info.status);
    info.blockProtected = (info.status & kStatusBp) != 0;
    return result;
}

}  // namespace Tarvik::detail::flash
