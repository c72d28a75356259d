// The flash's status registers: which layout its bits follow, how many registers it has and
// with which opcodes they are read and written (the SFDP basic table's quad-enable requirement,
// else the standard ones), and every change read back.
#include "Session.h"

#include <tarvik/Protocol.h>

#include <algorithm>
#include <iterator>

namespace Tarvik::detail::flash {

namespace {

constexpr std::uint8_t kOpReadStatus2 = 0x35;
constexpr std::uint8_t kOpReadStatus3 = 0x15;
constexpr std::uint8_t kOpWriteStatus2 = 0x31;
constexpr std::uint8_t kOpWriteStatus3 = 0x11;
// Quad-enable requirement 011b: QE is bit 7 of a status register 2 with opcodes of its own.
constexpr std::uint8_t kOpReadStatus2Alt = 0x3F;
constexpr std::uint8_t kOpWriteStatus2Alt = 0x3E;

// The SFDP basic table's Quad Enable Requirements (15th DWORD, bits 22:20) that tell how SR2
// goes: 011b with 3Fh and 3Eh; 101b read with 35h, written with two bytes of 01h; 110b read with
// 35h, written with 31h, and an SR3 read with 15h.
constexpr std::uint8_t kQerSr2Bit7 = 3;
constexpr std::uint8_t kQerSr2Read35 = 5;
constexpr std::uint8_t kQerSr2Write31 = 6;

// What SR2 or SR3 reads on a part that has no such register: nothing drives the data line. (A
// real register would show every bit set, suspended and locked, which no part shows.)
constexpr std::uint8_t kNothingDriven = 0xFF;

// The bits each register's write is checked for once read back: all but WIP and WEL in SR1, all
// but the suspend status in SR2, SR3 whole.
constexpr std::uint8_t kCheckedBits[] = {0xFC, 0x7F, 0xFF};

}  // namespace

SpiFlashProtectLayout Session::ProtectLayout(unsigned* registers) const {
    const std::uint8_t qer = flash_.quadEnableRequirement;
    unsigned count = qer == kQerSr2Write31 ? 3 : qer == kQerSr2Read35 || qer == kQerSr2Bit7 ? 2 : 1;
    SpiFlashProtectLayout layout = SpiFlashLayoutOf(flash_.info.jedecId, registers);
    if (layout == SpiFlashProtectLayout::Common && registers != nullptr) {
        count = *registers;
    } else if (options_.protectLayout == SpiFlashLayoutChoice::Common) {
        layout = SpiFlashProtectLayout::Common;
        count = std::max(count, 2u);  // SR3 only where the tables or the family name it
    }
    if (registers != nullptr) {
        *registers = count;
    }
    return layout;
}

int Session::ReadRegister(std::uint8_t opcode, std::uint8_t& value) {
    tx_[0] = opcode;
    tx_[1] = 0;
    const int result = Transfer(2);
    value = rx_[1];
    return result;
}

int Session::WriteRegister(std::uint8_t opcode, const std::uint8_t* bytes, std::size_t n) {
    int result = Simple(kOpWriteEnable);
    if (result != SUCCESS) {
        return result;
    }
    tx_[0] = opcode;
    std::copy_n(bytes, n, tx_.begin() + 1);
    result = Transfer(1 + n);
    return result != SUCCESS ? result : WaitReady(StatusWriteWait());
}

int Session::ReadProtection(SpiFlashProtection& protection) {
    SpiFlashStatusRegisters registers;
    const SpiFlashProtectLayout layout = ProtectLayout(&registers.count);
    const std::uint8_t opcodes[] = {
        kOpReadStatus,
        flash_.quadEnableRequirement == kQerSr2Bit7 ? kOpReadStatus2Alt : kOpReadStatus2,
        kOpReadStatus3};
    for (unsigned i = 0; i < registers.count && i < std::size(opcodes); ++i) {
        const int result = ReadRegister(opcodes[i], registers.value[i]);
        if (result != SUCCESS) {
            return result;
        }
        if (i > 0 && registers.value[i] == kNothingDriven) {
            registers.count = i;  // no part drives that register: it has none
            break;
        }
    }
    flash_.info.status = registers.value[0];
    return SpiFlashDecodeProtection(registers, layout, flash_.info.size, &protection);
}

int Session::WriteStatusRegisters(const SpiFlashStatusRegisters& from,
                                  const SpiFlashStatusRegisters& to, SpiFlashProtection& after) {
    const auto& a = from.value;
    const auto& b = to.value;
    const std::uint8_t qer = flash_.quadEnableRequirement;
    int result = SUCCESS;
    // SR1 and SR2 together as two bytes of 01h, unless the tables give SR2 an opcode of its own
    // (a one-byte 01h would clear SR2 on parts of requirement 001b, QE with it).
    const bool ownSr2 = qer == kQerSr2Write31 || qer == kQerSr2Bit7;
    if (to.count >= 2 && !ownSr2 && (a[0] != b[0] || a[1] != b[1])) {
        result = WriteRegister(kOpWriteStatus, b.data(), 2);
    } else {
        if (a[0] != b[0]) {
            result = WriteRegister(kOpWriteStatus, b.data(), 1);
        }
        if (result == SUCCESS && to.count >= 2 && a[1] != b[1]) {
            result =
                WriteRegister(qer == kQerSr2Bit7 ? kOpWriteStatus2Alt : kOpWriteStatus2, &b[1], 1);
        }
    }
    if (result == SUCCESS && to.count >= 3 && a[2] != b[2]) {
        result = WriteRegister(kOpWriteStatus3, &b[2], 1);
    }
    if (result == SUCCESS) {
        result = ReadProtection(after);
    }
    if (result != SUCCESS) {
        return result;
    }
    for (unsigned i = 0; i < to.count && i < std::size(kCheckedBits); ++i) {
        if (((after.registers.value[i] ^ b[i]) & kCheckedBits[i]) != 0) {
            return ERR_FLASH_STATUS_LOCKED;
        }
    }
    flash_.info.blockProtected = after.active;
    return SUCCESS;
}

int Session::ClearProtectionFor(const SpiFlashRange& range) {
    SpiFlashProtection p;
    unsigned count = 1;
    int result = SUCCESS;
    if (ProtectLayout(&count) == SpiFlashProtectLayout::Unknown && count == 1) {
        // SR1 alone, as the probe read it.
        result = SpiFlashDecodeProtection({{flash_.info.status}, 1}, SpiFlashProtectLayout::Unknown,
                                          flash_.info.size, &p);
    } else {
        result = ReadProtection(p);
    }
    if (result != SUCCESS || !p.Covers(range.offset, range.length)) {
        return result;
    }
    if (!options_.clearProtection) {
        return ERR_FLASH_PROTECTED;
    }
    // The block protection cleared; the registers' own lock, QE and the rest as they are.
    SpiFlashStatusRegisters cleared = p.registers;
    if (p.layout == SpiFlashProtectLayout::Common) {
        SpiFlashProtectionEncoding none;
        SpiFlashEncodeProtection(p.registers, flash_.info.size, {}, &none);
        cleared = none.registers;
    } else {
        cleared.value[0] &= static_cast<std::uint8_t>(~kStatusBp);
    }
    // Set back at the end whatever came of the clearing: writing the registers as found where
    // they differ from what was meant is harmless where the clearing did not take.
    protectionToRestore_ = options_.restoreProtection;
    protectionFound_ = p.registers;
    protectionCleared_ = cleared;
    SpiFlashProtection after;
    result = WriteStatusRegisters(p.registers, cleared, after);
    // Registers that keep their bits (SRP0 with WP# low, SRP1) leave the range protected.
    if (result == ERR_FLASH_STATUS_LOCKED ||
        (result == SUCCESS && after.Covers(range.offset, range.length))) {
        result = ERR_FLASH_PROTECTED;
    }
    return result;
}

int Session::RestoreProtection() {
    if (!protectionToRestore_) {
        return SUCCESS;
    }
    protectionToRestore_ = false;
    SpiFlashProtection after;
    return WriteStatusRegisters(protectionCleared_, protectionFound_, after);
}

}  // namespace Tarvik::detail::flash
