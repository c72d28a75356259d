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

// SFDP (JESD216): the area read in one transaction, then the tables' fields by the standard's
// names, DWORDs numbered from 1 as the standard numbers them.
constexpr std::size_t kSfdpArea = 256;
// The SFDP header, at address 0: 1st DWORD the SFDP Signature "SFDP"; 2nd DWORD bits 15:8 the
// SFDP Major Revision Number, bits 23:16 the Number of Parameter Headers (NPH, 0-based).
constexpr std::size_t kSfdpHeader = 8;
constexpr std::size_t kSfdpMajorRevision = 5;  // byte of the header
constexpr std::uint8_t kSfdpMajorRevision1 = 0x01;
constexpr std::size_t kSfdpParamHeaderCount = 6;  // byte of the header: NPH
// A parameter header: 1st DWORD bits 7:0 the Parameter ID LSB, bits 31:24 the Parameter Table
// Length (in DWORDs); 2nd DWORD bits 23:0 the Parameter Table Pointer (a byte address), bits
// 31:24 the Parameter ID MSB.
constexpr std::size_t kSfdpParamHeader = 8;
constexpr std::size_t kParamIdLsb = 0;          // byte of the parameter header
constexpr std::size_t kParamLength = 3;         // byte of the parameter header
constexpr std::size_t kParamPointer = 4;        // bytes 4 to 6 of the parameter header, LSB first
constexpr std::size_t kParamIdMsb = 7;          // byte of the parameter header
constexpr std::uint8_t kSfdpBasicId = 0x00;     // ID LSB of the Basic Flash Parameter Table
constexpr std::uint8_t kSfdpFourByteId = 0x84;  // ID LSB of the 4-byte Address Instruction Table
constexpr std::uint8_t kSfdpJedecIdMsb = 0xFF;  // ID MSB of the tables that JEDEC defines

// The Basic Flash Parameter Table (BFPT): 9 DWORDs in the first revision of the standard, 16 or
// more in the later ones.
constexpr std::size_t kBfptMinDwords = 9;
constexpr std::size_t kBfptMaxDwords = 64;
// 1st DWORD.
constexpr std::uint32_t kBfpt1EraseSizes = 0x3;        // bits 1:0, Block/Sector Erase Sizes
constexpr std::uint32_t kEraseSizes4KiB = 0x1;         //   01: 4 KiB erase, uniform
constexpr std::uint32_t kBfpt1WriteGranularity = 0x4;  // bit 2, Write Granularity: 64 bytes or more
constexpr unsigned kBfpt1Erase4KiBInstruction = 8;     // bits 15:8, 4 Kilobyte Erase Instruction
constexpr unsigned kBfpt1AddressBytes = 17;            // bits 18:17, Address Bytes
constexpr std::uint32_t kAddressBytesField = 0x3;
constexpr std::uint32_t kAddressBytes4Only = 2;  //   10: 4-byte only
// 2nd DWORD, Flash Memory Density: bit 31 0, bits 30:0 the density in bits less 1; bit 31 1,
// bits 30:0 N, the density 2^N bits.
constexpr std::uint32_t kBfpt2DensityIsPower = 0x80000000u;
constexpr std::uint32_t kBfpt2DensityValue = 0x7FFFFFFFu;
// 8th and 9th DWORDs: Erase Type 1 to 4, each 16 bits: bits 7:0 the Erase Type Size (N: 2^N
// bytes; 0: not supported), bits 15:8 the Erase Type Erase Instruction.
constexpr std::size_t kBfptEraseTypes = 8;  // the 8th DWORD: types 1 and 2; the 9th: 3 and 4
constexpr std::size_t kEraseTypeCount = 4;
// 10th DWORD: Erase Type 1 to 4 Typical Time, 7 bits each from bit 4: a count (bits 4:0) and
// its units (bits 6:5: 1 ms, 16 ms, 128 ms, 1 s); the time is count + 1 units.
constexpr std::size_t kBfptEraseTimes = 10;
constexpr unsigned kBfpt10EraseType1 = 4;
constexpr unsigned kEraseTimeBits = 7;
constexpr std::uint32_t kEraseUnitsUs[] = {1000, 16000, 128000, 1000000};
// 11th DWORD: bits 7:4, Page Size (N: 2^N bytes); bits 12:8 Page Program Typical Time, a count,
// and bit 13 its units (8 us, 64 us).
constexpr std::size_t kBfptPageSize = 11;
constexpr unsigned kBfpt11PageSize = 4;
constexpr std::uint32_t kPageSizeField = 0xF;
constexpr unsigned kBfpt11ProgramTime = 8;
constexpr std::uint32_t kProgramUnitsUs[] = {8, 64};
// 15th DWORD: bits 22:20, Quad Enable Requirements (how status register 2 is read and written).
constexpr std::size_t kBfptQuadEnable = 15;
constexpr unsigned kBfpt15QuadEnable = 20;
constexpr std::uint32_t kQuadEnableField = 0x7;
// 16th DWORD: bits 31:24, Enter 4-Byte Addressing; bits 23:14, Exit 4-Byte Addressing.
constexpr std::size_t kBfptFourByteAddressing = 16;
constexpr unsigned kBfpt16Enter = 24;
constexpr unsigned kBfpt16Exit = 14;
constexpr std::uint32_t kExitField = 0x3FF;
constexpr std::uint32_t kEnterB7 = 0x01;       // xxxx_xxx1: issue instruction B7h
constexpr std::uint32_t kEnterWrenB7 = 0x02;   // xxxx_xx1x: issue 06h (write enable), then B7h
constexpr std::uint32_t kEnterAlways4 = 0x40;  // x1xx_xxxx: always operates in 4-byte mode
constexpr std::uint32_t kExitE9 = 0x001;       // xx_xxxx_xxx1: issue instruction E9h
constexpr std::uint32_t kExitWrenE9 = 0x002;   // xx_xxxx_xx1x: issue 06h, then E9h

// The 4-byte Address Instruction Table: 1st DWORD, which 4-byte instructions the part supports;
// 2nd DWORD, Instruction for Erase Type 1 to 4, bits 7:0 to 31:24.
constexpr std::size_t kFourByteMinBytes = 8;
constexpr std::uint32_t kFourByteRead13 = 1u << 0;     // bit 0, (1-1-1) READ, 13h
constexpr std::uint32_t kFourByteProgram12 = 1u << 6;  // bit 6, (1-1-1) Page Program, 12h
constexpr unsigned kFourByteEraseType1 = 9;            // bits 9 to 12, Erase Type 1 to 4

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

// The DWORD of a parameter table by the standard's number (the 1st is at offset 0), least
// significant byte first.
std::uint32_t Dword(const std::vector<std::uint8_t>& table, std::size_t number) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= std::uint32_t{table[4 * (number - 1) + i]} << (8 * i);
    }
    return value;
}

// A typical time field: a 5-bit count and the index of its units above it; a field of 0 (as in
// tables that leave the times out) gives 0, none.
template <std::size_t N>
std::uint32_t TypicalUs(std::uint32_t field, const std::uint32_t (&units)[N]) {
    constexpr std::uint32_t kCount = 0x1F;
    const std::uint32_t unit = (field >> 5) % N;
    return field == 0 ? 0 : ((field & kCount) + 1) * units[unit];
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
    // SPI moves bytes both ways at once, so what arrives during the 5 header bytes is dropped.
    // `out` gets n bytes even after a failed transfer, so callers must check the result before
    // using them.
    out.assign(rx_.begin() + kHeader, rx_.begin() + static_cast<std::ptrdiff_t>(kHeader + n));
    return result;
}

// The basic flash parameter table and the 4-byte address instruction table (JESD216).
int Session::ParseSfdp(const std::vector<std::uint8_t>& area) {
    SpiFlashInfo& info = flash_.info;
    const std::size_t headers = std::min<std::size_t>(std::size_t{area[kSfdpParamHeaderCount]} + 1,
                                                      (kSfdpArea - kSfdpHeader) / kSfdpParamHeader);
    std::vector<std::uint8_t> basic;
    std::vector<std::uint8_t> fourByte;
    for (std::size_t i = 0; i < headers; ++i) {
        const std::uint8_t* h = area.data() + kSfdpHeader + i * kSfdpParamHeader;
        if (h[kParamIdMsb] != kSfdpJedecIdMsb ||
            (h[kParamIdLsb] != kSfdpBasicId && h[kParamIdLsb] != kSfdpFourByteId)) {
            continue;
        }
        std::vector<std::uint8_t>& table = h[kParamIdLsb] == kSfdpBasicId ? basic : fourByte;
        if (!table.empty()) {
            continue;  // the first of each kind
        }
        const std::size_t dwords = std::min<std::size_t>(h[kParamLength], kBfptMaxDwords);
        const std::uint32_t pointer = h[kParamPointer] | std::uint32_t{h[kParamPointer + 1]} << 8 |
                                      std::uint32_t{h[kParamPointer + 2]} << 16;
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
    const std::uint32_t dw1 = Dword(basic, 1);
    // 2nd DWORD: Flash Memory Density, in bits.
    const std::uint32_t density = Dword(basic, 2);
    if ((density & kBfpt2DensityIsPower) != 0) {
        const std::uint32_t exponent = density & kBfpt2DensityValue;
        info.size = exponent >= 3 && exponent < 64 ? std::uint64_t{1} << (exponent - 3) : 0;
    } else {
        info.size = (std::uint64_t{density} + 1) / 8;
    }
    // 8th and 9th DWORDs: Erase Type 1 to 4 Size and Erase Instruction.
    for (std::size_t i = 0; i < kEraseTypeCount; ++i) {
        const std::uint32_t dw = Dword(basic, kBfptEraseTypes + i / 2);
        const std::uint8_t exponent = static_cast<std::uint8_t>(dw >> (16 * (i % 2)));
        const std::uint8_t opcode = static_cast<std::uint8_t>(dw >> (16 * (i % 2) + 8));
        if (exponent != 0 && exponent < 32) {
            const std::uint32_t times =
                dwords >= kBfptEraseTimes ? Dword(basic, kBfptEraseTimes) : 0;
            info.eraseTypes.push_back(
                {std::uint32_t{1} << exponent, opcode,
                 TypicalUs((times >> (kBfpt10EraseType1 + kEraseTimeBits * i)) & 0x7F,
                           kEraseUnitsUs)});
        } else {
            info.eraseTypes.push_back({0, 0});  // kept in place for the 4-byte table
        }
    }
    // 11th DWORD: Page Size; before it, the 1st DWORD's Write Granularity (64 bytes or 1).
    if (dwords >= kBfptPageSize) {
        info.pageSize = std::uint32_t{1}
                        << ((Dword(basic, kBfptPageSize) >> kBfpt11PageSize) & kPageSizeField);
        info.programTypicalUs =
            TypicalUs((Dword(basic, kBfptPageSize) >> kBfpt11ProgramTime) & 0x3F, kProgramUnitsUs);
    } else {
        info.pageSize = (dw1 & kBfpt1WriteGranularity) != 0 ? 64 : 1;
    }
    if (dwords >= kBfptQuadEnable) {
        flash_.quadEnableRequirement = static_cast<std::uint8_t>(
            (Dword(basic, kBfptQuadEnable) >> kBfpt15QuadEnable) & kQuadEnableField);
    }
    // 1st DWORD: Address Bytes; 16th DWORD: Enter and Exit 4-Byte Addressing.
    const std::uint32_t addressing = (dw1 >> kBfpt1AddressBytes) & kAddressBytesField;
    std::uint32_t enter = 0;
    std::uint32_t exit = 0;
    if (dwords >= kBfptFourByteAddressing) {
        enter = Dword(basic, kBfptFourByteAddressing) >> kBfpt16Enter;
        exit = (Dword(basic, kBfptFourByteAddressing) >> kBfpt16Exit) & kExitField;
    }
    if (addressing == kAddressBytes4Only || (enter & kEnterAlways4) != 0) {
        info.fourByte = SpiFlashFourByte::Always;
    } else if (info.size > kThreeByteLimit) {
        // Dedicated 4-byte opcodes for read, program and every erase type kept.
        bool opcodes = fourByte.size() >= kFourByteMinBytes;
        if (opcodes) {
            const std::uint32_t supported = Dword(fourByte, 1);
            const std::uint32_t erase4 = Dword(fourByte, 2);
            opcodes = (supported & kFourByteRead13) != 0 && (supported & kFourByteProgram12) != 0;
            std::vector<SpiFlashEraseType> types;
            for (std::size_t i = 0; i < info.eraseTypes.size(); ++i) {
                if (info.eraseTypes[i].size != 0 &&
                    (supported & (1u << (kFourByteEraseType1 + i))) != 0) {
                    types.push_back({info.eraseTypes[i].size,
                                     static_cast<std::uint8_t>(erase4 >> (8 * i)),
                                     info.eraseTypes[i].typicalUs});
                }
            }
            if (opcodes && !types.empty()) {
                info.eraseTypes = types;
                info.fourByte = SpiFlashFourByte::Opcodes;
                info.readOpcode = kOpRead4;
                info.programOpcode = kOpProgram4;
                flash_.exitAtEnd = (exit & (kExitE9 | kExitWrenE9)) != 0;
                flash_.exitNeedsWriteEnable = (exit & kExitE9) == 0;
            }
        }
        if (info.fourByte == SpiFlashFourByte::None) {
            if ((enter & (kEnterB7 | kEnterWrenB7)) == 0) {
                return ERR_FLASH_UNSUPPORTED;
            }
            info.fourByte = SpiFlashFourByte::EnterExit;
            flash_.enterNeedsWriteEnable = (enter & kEnterB7) == 0;
            flash_.exitNeedsWriteEnable = (exit & kExitE9) == 0 && (exit & kExitWrenE9) != 0;
        }
    }
    // Without erase types, the 1st DWORD's 4 KiB erase (Block/Sector Erase Sizes 01) and its
    // 4 Kilobyte Erase Instruction.
    std::erase_if(info.eraseTypes, [](const SpiFlashEraseType& t) { return t.size == 0; });
    if (info.eraseTypes.empty() && (dw1 & kBfpt1EraseSizes) == kEraseSizes4KiB) {
        info.eraseTypes.push_back(
            {4096, static_cast<std::uint8_t>(dw1 >> kBfpt1Erase4KiBInstruction)});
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
    info.sfdp =
        std::memcmp(area.data(), "SFDP", 4) == 0 && area[kSfdpMajorRevision] == kSfdpMajorRevision1;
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
