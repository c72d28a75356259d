/// @file
/// The write protection of an SPI NOR flash: its status registers decoded into named bits and a
/// protected range, and a range turned into the bits that protect it. Pure functions, no chip
/// involved; SpiFlash (<tarvik/flash/SpiFlash.h>) reads and changes the registers with them.
///
/// Decoded without a chip database where a part's bits follow the common block-protection layout:
/// - SR1 (read 0x05): WIP (bit 0), WEL (1), BP0 to BP2 (2 to 4), TB (5), SEC (6), SRP0 (7);
/// - SR2 (read 0x35): SRP1 (0), QE (1), LB1 to LB3 (3 to 5), CMP (6);
/// - SR3 (read 0x15): WPS (2).
///
/// BP 0 protects nothing and BP 7 the whole flash. Otherwise SEC 0 protects 2^(BP - 1) units of
/// the larger of 64 KiB and a 64th of the flash (at most all of it), SEC 1 protects
/// 4 KiB << (BP - 1), at most 32 KiB; counted from the top of the flash, or from the bottom with
/// TB set. CMP set protects the rest of the flash instead. WPS set hands protection to the
/// individual block locks, whose state the status registers do not show. SRP1 and SRP0 protect
/// the status registers themselves: 00 not at all, 01 while the WP# pin is low, 10 until the
/// next power-up, 11 for good (one-time).
///
/// Which parts follow the layout: the families of SpiFlashLayoutOf's table (by JEDEC
/// manufacturer and memory type, up to 16 MiB; larger parts of these families use a fourth BP
/// bit), or any part the caller says does (SpiFlashLayoutChoice::Common). For every other part
/// the registers are shown raw and the range is unknown.
#pragma once

#include <tarvik/Export.h>
#include <tarvik/flash/SpiFlashRange.h>

#include <array>
#include <cstdint>
#include <vector>

namespace Tarvik {

/// How a flash's status bits protect its memory.
enum class SpiFlashProtectLayout {
    Unknown,  ///< not a layout the layer knows: the registers raw, the range unknown
    Common,   ///< the common block-protection layout (see above)
};

/// Which layout the layer takes a flash to follow.
enum class SpiFlashLayoutChoice {
    Auto,    ///< by the JEDEC ID (SpiFlashLayoutOf)
    Common,  ///< the common layout, whatever the ID
};

/// The status registers as read.
struct SpiFlashStatusRegisters {
    std::array<std::uint8_t, 3> value{};  ///< SR1, SR2, SR3
    unsigned count = 1;                   ///< registers the part has and the layer read: 1 to 3
};

/// How the status registers themselves are protected (SRP1 and SRP0 of the common layout).
enum class SpiFlashRegisterLock {
    None,          ///< writable
    WriteProtect,  ///< not writable while the WP# pin is low (SRP0 set)
    UntilPowerUp,  ///< not writable until the next power-up (SRP1 set, SRP0 clear)
    Permanent,     ///< never writable again (SRP1 and SRP0 set)
    Unknown,       ///< the layout is unknown
};

/// One status bit that the layout names.
struct SpiFlashStatusBit {
    const char* name = "";  ///< e.g. "BP0", "TB", "QE"
    unsigned reg = 1;       ///< 1 to 3: SR1 to SR3
    unsigned bit = 0;       ///< 0 to 7
    bool set = false;       ///< its value
};

/// A flash's protection as its status registers give it.
struct TARVIK_API SpiFlashProtection {
    SpiFlashProtectLayout layout = SpiFlashProtectLayout::Unknown;  ///< the layout taken
    SpiFlashStatusRegisters registers;                              ///< what was read
    std::vector<SpiFlashStatusBit> bits;  ///< the bits the layout names, SR1 first
    /// The protected range is known: `range` is all that the block protection covers.
    bool rangeKnown = false;
    SpiFlashRange range;  ///< with rangeKnown: the protected bytes (length 0: none)
    /// Some protection is in force or may be: a range, individual block locks (WPS), or for an
    /// unknown layout any of SR1's bits 2 to 5 set (where most parts keep their BP bits).
    bool active = false;
    /// Individual block locks are in force (WPS set): which blocks are locked is not shown.
    bool blockLocks = false;
    SpiFlashRegisterLock lock = SpiFlashRegisterLock::Unknown;  ///< the registers' own lock
    bool quadEnable = false;  ///< QE set (the common layout); the layer never changes it

    /// Whether a change of [offset, offset + length) may meet the protection: it overlaps the
    /// known range, or protection is active and its range unknown.
    /// @param offset First address.
    /// @param length Bytes.
    /// @return True when the change would be refused (or dropped by the flash).
    bool Covers(std::uint64_t offset, std::uint64_t length) const;
};

/// The layout a part follows by its JEDEC ID, from a short table of families (manufacturer and
/// memory type, with a capacity code of at most 16 MiB):
/// | manufacturer | memory types | status registers |
/// |---|---|---|
/// | 0xEF | 0x40, 0x60, 0x70 | SR1 to SR3 |
/// | 0xC8 | 0x40, 0x60 | SR1, SR2 |
/// @param jedecId Manufacturer, memory type, capacity code.
/// @param registers Receives the number of status registers of the family (1 otherwise), when
///        given.
/// @return Common for a family of the table, else Unknown.
TARVIK_API SpiFlashProtectLayout SpiFlashLayoutOf(const std::array<std::uint8_t, 3>& jedecId,
                                                  unsigned* registers = nullptr);

/// Decodes status registers.
/// @param registers The registers read.
/// @param layout The layout to read them by.
/// @param size The flash's size in bytes (a range needs it; at least 64 KiB).
/// @param protection Filled with the named bits, the range where the layout gives one, and the
///        registers' lock.
/// @return 0; ERR_PARAM_1 for a null `protection`; ERR_PARAM_2 for a register count outside 1 to
///         3 or a size of 0.
TARVIK_API int SpiFlashDecodeProtection(const SpiFlashStatusRegisters& registers,
                                        SpiFlashProtectLayout layout, std::uint64_t size,
                                        SpiFlashProtection* protection);

/// What SpiFlashEncodeProtection found for a wanted range.
struct SpiFlashProtectionEncoding {
    /// The layout can protect exactly the range: `registers` then hold it.
    bool exact = false;
    /// The registers to write: the current ones with BP, TB, SEC and CMP (and WPS cleared) for
    /// the range; every other bit (SRP0/1, QE, LB1 to LB3, the rest of SR3) as it was.
    SpiFlashStatusRegisters registers;
    /// Without an exact encoding: the largest range the layout can protect inside the wanted
    /// one (length 0: none but nothing).
    SpiFlashRange inside;
    /// Without an exact encoding: the smallest range the layout can protect that holds the
    /// wanted one.
    SpiFlashRange around;
};

/// Finds the bits that protect [start, start + length) in the common layout at `size`
/// (length 0: no protection), keeping the registers' other bits. CMP is used only where the part
/// has SR2.
/// @param current The registers as read.
/// @param size The flash's size in bytes.
/// @param wanted The range to protect.
/// @param encoding Filled with the result.
/// @return 0 (also when no exact encoding exists: see encoding->exact); ERR_PARAM_1 for a null
///         `encoding`; ERR_PARAM_2 for a register count outside 1 to 3 or a size of 0;
///         ERR_FLASH_RANGE for a range that does not lie in the flash.
TARVIK_API int SpiFlashEncodeProtection(const SpiFlashStatusRegisters& current, std::uint64_t size,
                                        const SpiFlashRange& wanted,
                                        SpiFlashProtectionEncoding* encoding);

}  // namespace Tarvik
