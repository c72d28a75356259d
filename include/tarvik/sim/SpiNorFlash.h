/// @file
/// An SPI NOR flash on the simulated chip's SPI bus, so that an application (and the flash
/// layer, <tarvik/flash/SpiFlash.h>) can be tested against a realistic part. Attach it with
/// SimChip::Attach; one chip-select period (one SPI transaction of the chip's transfer size) is
/// one command.
///
/// Commands (first byte of a transaction; addresses are most significant byte first and wrap at
/// the end of the memory; an address has 3 bytes, or 4 in 4-byte address mode):
///   0x9F  read identification: the three ID bytes follow the opcode, then 0xFF.
///   0x03  read: after the address, each byte clocked returns the next memory byte.
///   0x06  write enable: sets the write-enable latch (WEL) when the transaction ends.
///   0x04  write disable: clears WEL when the transaction ends.
///   0x02  page program: the data bytes after the address go into the page of the address,
///         wrapping within that page (past a page the later bytes replace the earlier); each
///         programmed byte becomes old AND new, so programming only clears bits.
///   0x20, and the other opcodes of Config::eraseTypes: erase the block of that type holding the
///         address to 0xFF.
///   0x60, 0xC7  chip erase.
///   0x05  read status register (SR1): every byte after the opcode is the status: bit 0 the busy
///         bit (WIP), bit 1 WEL, and the protection bits of Config::protection (below).
///   0x01  write status register: the first data byte sets SR1's protection bits; with the
///         common layout a second byte sets SR2 and a third SR3 (where the part has them).
///         Needs WEL; refused while the status register is protected (below).
///   0x35, 0x15  read SR2, SR3; 0x31, 0x11  write SR2, SR3 (one data byte; needs WEL): with the
///         common layout, where Config::statusRegisters gives the part that register.
///   0x5A  read the SFDP tables (3-byte address and one dummy byte; absent: 0xFF), when
///         Config::sfdp.
///   On a flash larger than 16 MiB (Addressing::ThreeOrFour): 0xB7 enters and 0xE9 leaves 4-byte
///   address mode (when Config::enterExitFourByte), and 0x13 read, 0x12 page program and each
///   erase type's 4-byte opcode always take 4-byte addresses (when Config::fourByteOpcodes).
///   Addressing::FourByteOnly takes 4-byte addresses with every opcode.
/// Program, erase and status writes take effect when the transaction ends, and only when WEL is
/// set and the full address (for program, at least one data byte) arrived; a program or erase of
/// a block that the protection bits cover is dropped. A command that takes effect clears WEL and
/// sets WIP. WIP stays set for `busyStatusReads` status bytes (each status byte clocked out
/// counts) and, with a clock attached (SetClock), until the operation's time has passed on it.
/// While WIP is set every command but 0x05 is ignored. Ignored commands, unknown opcodes and the
/// opcode and address bytes themselves drive 0xFF on MISO.
///
/// Protection::Legacy (the default): SR1 alone, BP0 to BP3 in bits 2 to 5 and SRWD in bit 7.
/// BP = (SR1 >> 2) & 0xF; BP 0 protects nothing, BP n the top 64 KiB << (n - 1) of the memory
/// (the whole memory once that reaches it). With SRWD set and the write-protect pin asserted,
/// status writes fail.
///
/// Protection::Common, the layout that many parts of up to 16 MiB share:
/// - SR1: BP0 to BP2 in bits 2 to 4, TB (bottom instead of top) in bit 5, SEC (4 KiB sectors
///   instead of 64 KiB blocks) in bit 6, SRP0 in bit 7;
/// - SR2: SRP1 in bit 0, QE (quad enable) in bit 1, the security register locks LB1 to LB3 in
///   bits 3 to 5 (one-time: a lock once set stays set), CMP (complement) in bit 6;
/// - SR3: WPS in bit 2 (individual block locks instead of BP: every block stays locked, as after
///   power-up), the output drive strength in bits 5 and 6.
/// BP 0 protects nothing and BP 7 everything; otherwise, counted from the top (TB 0) or the
/// bottom (TB 1), SEC 0 protects 2^(BP - 1) units of the larger of 64 KiB and a 64th of the
/// memory (at most all of it), SEC 1 protects 4 KiB << (BP - 1), at most 32 KiB. CMP 1 protects
/// the rest of the memory instead. The status registers are protected by SRP1 and SRP0: 00 not
/// at all, 01 while the write-protect pin is asserted (and QE is 0: with QE set that pin is a
/// data line), 10 until the next PowerCycle, 11 for good.
/// With SFDP the basic table gives the quad-enable requirement of
/// Config::quadEnableRequirement; with 1, a 0x01 write of one byte clears SR2 (QE included), as
/// such parts do. The basic table also gives the typical erase and program times of the part's
/// busy times (rounded up to the table's units).
#pragma once

#include <tarvik/sim/SpiPeripheral.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace Tarvik::Sim {

/// The flash's memory, stored in blocks that exist only once written, so that a large flash costs
/// no memory until it is used. Blocks never written read as the fill value (0xFF from new).
class FlashMemory {
public:
    static constexpr std::size_t kBlockSize = 4096;  ///< Bytes of one stored block.

    /// An empty memory (size 0).
    FlashMemory() : FlashMemory(0) {}
    /// A memory of `size` bytes that all read `fill`.
    /// @param size Bytes.
    /// @param fill The value of every byte.
    explicit FlashMemory(std::size_t size, std::uint8_t fill = 0xFF) : size_(size), fill_(fill) {}
    /// A memory that holds `bytes` (and has their size); only blocks not all 0xFF are stored.
    /// @param bytes The contents.
    explicit FlashMemory(const std::vector<std::uint8_t>& bytes);

    /// The size.
    /// @return Bytes.
    std::size_t size() const { return size_; }
    /// Whether the memory has no bytes.
    /// @return True for size 0.
    bool empty() const { return size_ == 0; }
    /// Same size and the same bytes, however they are stored.
    /// @param other The memory to compare with.
    /// @return True when equal.
    bool operator==(const FlashMemory& other) const;
    /// One byte.
    /// @param index Below size().
    /// @return Its value.
    std::uint8_t operator[](std::size_t index) const;
    /// One writable byte; its block is created.
    /// @param index Below size().
    /// @return The byte.
    std::uint8_t& operator[](std::size_t index);
    /// Makes the memory `size` bytes of `value`.
    /// @param size Bytes.
    /// @param value The value of every byte.
    void assign(std::size_t size, std::uint8_t value);
    /// Sets bytes [begin, end) to `value`.
    /// @param begin First byte.
    /// @param end Byte after the last (clamped to the size).
    /// @param value The value.
    void Fill(std::size_t begin, std::size_t end, std::uint8_t value);
    /// Sets bytes [offset, offset + n) to `data` (clamped to the size).
    /// @param offset First byte.
    /// @param data The bytes.
    /// @param n How many.
    void Write(std::size_t offset, const std::uint8_t* data, std::size_t n);
    /// All bytes in one array.
    /// @return size() bytes.
    std::vector<std::uint8_t> Bytes() const;
    /// The blocks that exist, by offset (each kBlockSize bytes, the last one may be shorter).
    /// @return The stored blocks.
    const std::map<std::size_t, std::vector<std::uint8_t>>& Blocks() const { return blocks_; }
    /// The value of the bytes of blocks that do not exist.
    /// @return The fill value.
    std::uint8_t FillValue() const { return fill_; }

private:
    std::vector<std::uint8_t>& Block(std::size_t offset);

    std::size_t size_;
    std::uint8_t fill_;
    std::map<std::size_t, std::vector<std::uint8_t>> blocks_;
};

/// An SPI NOR flash model, as described above.
class SpiNorFlash final : public SpiPeripheral {
public:
    static constexpr std::uint8_t kReadId = 0x9F;        ///< Read identification.
    static constexpr std::uint8_t kRead = 0x03;          ///< Read data.
    static constexpr std::uint8_t kWriteEnable = 0x06;   ///< Set the write-enable latch.
    static constexpr std::uint8_t kWriteDisable = 0x04;  ///< Clear the write-enable latch.
    static constexpr std::uint8_t kPageProgram = 0x02;   ///< Program within one page.
    static constexpr std::uint8_t kSectorErase = 0x20;   ///< Erase one 4 KiB sector.
    static constexpr std::uint8_t kReadStatus = 0x05;    ///< Read the status register.
    static constexpr std::uint8_t kWriteStatus = 0x01;   ///< Write the status register.
    static constexpr std::uint8_t kReadSfdp = 0x5A;      ///< Read the SFDP area.
    static constexpr std::uint8_t kChipErase = 0xC7;     ///< Erase the whole memory.
    static constexpr std::uint8_t kChipEraseAlt = 0x60;  ///< Erase the whole memory (alias).
    static constexpr std::uint8_t kEnter4Byte = 0xB7;    ///< Enter 4-byte address mode.
    static constexpr std::uint8_t kExit4Byte = 0xE9;     ///< Leave 4-byte address mode.
    static constexpr std::uint8_t kRead4 = 0x13;         ///< Read data, 4-byte address.
    static constexpr std::uint8_t kPageProgram4 = 0x12;  ///< Program a page, 4-byte address.
    static constexpr std::uint8_t kReadStatus2 = 0x35;   ///< Read SR2 (common layout).
    static constexpr std::uint8_t kReadStatus3 = 0x15;   ///< Read SR3 (common layout).
    static constexpr std::uint8_t kWriteStatus2 = 0x31;  ///< Write SR2 (common layout).
    static constexpr std::uint8_t kWriteStatus3 = 0x11;  ///< Write SR3 (common layout).

    static constexpr std::uint8_t kStatusWip = 0x01;   ///< Status bit: write in progress.
    static constexpr std::uint8_t kStatusWel = 0x02;   ///< Status bit: write enabled.
    static constexpr std::uint8_t kStatusBp = 0x3C;    ///< Legacy status bits: BP0 to BP3.
    static constexpr std::uint8_t kStatusSrwd = 0x80;  ///< Legacy status bit: register protect.
    static constexpr std::uint8_t kSr1Bp = 0x1C;       ///< Common SR1 bits: BP0 to BP2.
    static constexpr std::uint8_t kSr1Tb = 0x20;       ///< Common SR1 bit: from the bottom.
    static constexpr std::uint8_t kSr1Sec = 0x40;      ///< Common SR1 bit: 4 KiB sectors.
    static constexpr std::uint8_t kSr1Srp0 = 0x80;     ///< Common SR1 bit: register protect 0.
    static constexpr std::uint8_t kSr2Srp1 = 0x01;     ///< Common SR2 bit: register protect 1.
    static constexpr std::uint8_t kSr2Qe = 0x02;       ///< Common SR2 bit: quad enable.
    static constexpr std::uint8_t kSr2Lb = 0x38;       ///< Common SR2 bits: LB1 to LB3.
    static constexpr std::uint8_t kSr2Cmp = 0x40;      ///< Common SR2 bit: complement.
    static constexpr std::uint8_t kSr3Wps = 0x04;      ///< Common SR3 bit: block locks.

    static constexpr std::size_t kPageSize = 256;     ///< Bytes of a program page by default.
    static constexpr std::size_t kSectorSize = 4096;  ///< Bytes of an erase sector.
    static constexpr std::size_t kMaxSize = std::size_t{256} << 20;  ///< The largest part.

    /// How the part takes addresses.
    enum class Addressing {
        Auto,          ///< ThreeByte up to 16 MiB, ThreeOrFour above.
        ThreeByte,     ///< 3-byte addresses only.
        ThreeOrFour,   ///< 3-byte mode after power-up; 4-byte mode and opcodes as configured.
        FourByteOnly,  ///< 4-byte addresses with every opcode.
    };

    /// Which status bits protect what (see above).
    enum class Protection {
        Legacy,  ///< SR1 alone: BP0 to BP3 and SRWD.
        Common,  ///< SR1 to SR3 of the common layout: BP0 to BP2, TB, SEC, CMP, SRP0/1, WPS.
    };

    /// One erase command of the part.
    struct EraseType {
        std::uint32_t size;    ///< Bytes, a power of two.
        std::uint8_t opcode;   ///< With the address mode's address length.
        std::uint8_t opcode4;  ///< With 4-byte addresses always (0: none).
        std::uint32_t timeUs;  ///< Busy time on the attached clock.
    };

    /// The part's make-up.
    struct Config {
        std::size_t size = 64 * 1024;  ///< Bytes; a whole number of the smallest erase blocks.
        std::array<std::uint8_t, 3> jedecId{0xA5, 0x40, 0x10};  ///< The identification bytes.
        /// Status bytes that still show WIP after a program or erase: 2, so that every wait for
        /// the part reads its status more than once.
        unsigned busyStatusReads = 2;
        std::size_t pageSize = kPageSize;  ///< Bytes of a program page, a power of two.
        /// The erase commands, by ascending size (4, 32 and 64 KiB with their usual opcodes and
        /// a typical part's busy times).
        std::vector<EraseType> eraseTypes{
            {4096, 0x20, 0x21, 45000}, {32768, 0x52, 0x5C, 120000}, {65536, 0xD8, 0xDC, 150000}};
        bool sfdp = true;                          ///< Answers 0x5A with its parameter tables.
        Addressing addressing = Addressing::Auto;  ///< How it takes addresses.
        bool fourByteOpcodes = true;    ///< ThreeOrFour: 0x13, 0x12 and the erase opcode4s.
        bool enterExitFourByte = true;  ///< ThreeOrFour: 0xB7 and 0xE9.
        std::uint8_t status = 0;        ///< Initial SR1 protection bits (WIP and WEL ignored).
        bool writeProtectPin = false;   ///< WP# asserted: see the status register protection.
        Protection protection = Protection::Legacy;  ///< What the status bits mean.
        /// Common: status registers of the part, 1 to 3 (SR2 and SR3 only where it has them).
        unsigned statusRegisters = 3;
        std::uint8_t status2 = 0;  ///< Common: initial SR2 (bit 7, suspended, ignored).
        std::uint8_t status3 = 0;  ///< Common: initial SR3 (WPS and the drive strength).
        /// Common with SFDP: the quad-enable requirement code the basic table gives (0 to 7;
        /// 1: a one-byte status write clears SR2).
        std::uint8_t quadEnableRequirement = 5;
        /// Busy time of a page program on the attached clock (a typical part's, as below).
        std::uint32_t programUs = 700;
        std::uint32_t writeStatusUs = 5000;         ///< Busy time of a status write.
        std::uint32_t chipEraseUsPerMiB = 2000000;  ///< Busy time of a chip erase per MiB.
    };

    /// A part of the default make-up, erased.
    SpiNorFlash();
    /// A part of the given make-up, erased.
    /// @param config The make-up.
    explicit SpiNorFlash(Config config);

    /// Starts a command.
    void Select() override;
    /// Clocks one byte of the current command.
    /// @param mosi The byte sent.
    /// @return The byte the part drives on MISO (0xFF where it drives none).
    std::uint8_t Exchange(std::uint8_t mosi) override;
    /// Ends the command; program, erase and status writes take effect here.
    void Deselect() override;

    /// Virtual time for the busy times (e.g. a SimHost's clock); without one only
    /// busyStatusReads counts.
    /// @param nowUs The current time in microseconds.
    void SetClock(std::function<std::uint64_t()> nowUs) { clock_ = std::move(nowUs); }

    /// The memory, to inspect and set up; it starts erased (all 0xFF).
    /// @return The bytes.
    FlashMemory& Memory() { return memory_; }
    /// The memory, to inspect.
    /// @return The bytes.
    const FlashMemory& Memory() const { return memory_; }
    /// The status register as the next status read would show it (not counted as a read).
    /// @return The status byte.
    std::uint8_t Status() const;
    /// Sets SR1's protection bits, and WEL, directly.
    /// @param status The status byte (WIP, and bits the layout does not have, are ignored).
    void SetStatus(std::uint8_t status);
    /// A status register as the next read of it would show it (not counted as a read).
    /// @param index 1 to 3 (SR1 to SR3); 0 for a register the part does not have.
    /// @return Its value.
    std::uint8_t StatusRegister(unsigned index) const;
    /// Sets SR2 or SR3 directly (common layout; ignored for a register the part does not have).
    /// @param index 2 or 3.
    /// @param value Its value (bits that are not the register's own are ignored).
    void SetStatusRegister(unsigned index, std::uint8_t value);
    /// What a power-down and power-up does to the part: WEL and 4-byte mode cleared, a status
    /// register lock until power-up (SRP1 1, SRP0 0) undone; the memory and the other status bits
    /// stay.
    void PowerCycle();
    /// Whether the protection bits cover any byte of [begin, end).
    /// @param begin First byte.
    /// @param end Byte after the last.
    /// @return True when a program or erase there would be dropped.
    bool Protected(std::size_t begin, std::size_t end) const;
    /// The part's make-up.
    /// @return The configuration it was made with.
    const Config& Settings() const { return config_; }
    /// How the part takes addresses (Auto resolved).
    /// @return ThreeByte, ThreeOrFour or FourByteOnly.
    Addressing AddressingMode() const { return addressing_; }
    /// Whether 4-byte address mode is entered (always for FourByteOnly).
    /// @return True in 4-byte mode.
    bool FourByteMode() const { return fourByteMode_; }
    /// The SFDP area as 0x5A reads it.
    /// @return Its bytes; empty without SFDP.
    const std::vector<std::uint8_t>& SfdpArea() const { return sfdp_; }
    /// Page programs that took effect.
    /// @return Their number.
    unsigned Programs() const { return programs_; }
    /// Erases (of any type, and chip erases) that took effect.
    /// @return Their number.
    unsigned Erases() const { return erases_; }
    /// Bytes that the erases which took effect cleared.
    /// @return Their sum.
    std::uint64_t ErasedBytes() const { return erasedBytes_; }

private:
    enum class Kind { None, Read, Program, Erase, Sfdp, WriteStatus, ReadRegister };

    std::uint8_t StatusRead();
    bool Busy() const;
    void StartBusy(std::uint64_t us);
    void Begin(std::uint8_t opcode);
    void Commit();
    unsigned Registers() const;
    bool StatusLocked() const;
    void WriteRegisters(std::size_t count);
    std::size_t Wrap(std::uint64_t address) const { return address % memory_.size(); }

    Config config_;
    Addressing addressing_;
    FlashMemory memory_;
    std::vector<std::uint8_t> sfdp_;
    std::function<std::uint64_t()> clock_;
    std::array<std::uint8_t, 3> status_{};  // SR1 to SR3 without WIP and WEL
    bool wel_ = false;
    bool fourByteMode_ = false;
    unsigned busyReadsLeft_ = 0;
    std::uint64_t busyUntilUs_ = 0;
    unsigned programs_ = 0;
    unsigned erases_ = 0;
    std::uint64_t erasedBytes_ = 0;

    // The command of the current transaction.
    bool selected_ = false;
    bool ignored_ = false;
    std::size_t clocked_ = 0;  // bytes of this transaction so far, opcode included
    std::uint8_t opcode_ = 0;
    Kind kind_ = Kind::None;
    std::size_t addressBytes_ = 0;  // address bytes the command takes
    std::size_t dummyBytes_ = 0;    // dummy bytes after the address
    std::uint32_t eraseSize_ = 0;
    std::uint32_t eraseUs_ = 0;
    std::uint64_t address_ = 0;
    std::size_t dataBytes_ = 0;                  // data bytes after the address
    std::array<std::uint8_t, 3> statusBytes_{};  // data bytes of a status write
    unsigned statusFirst_ = 0;                   // the register a status write starts at
    std::vector<std::uint8_t> pageLatch_;
};

}  // namespace Tarvik::Sim
