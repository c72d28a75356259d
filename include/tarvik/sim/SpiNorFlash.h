/// @file
/// A small SPI NOR flash on the simulated chip's SPI bus, so that an application can be tested
/// against a realistic part. Attach it with SimChip::Attach; one chip-select period (one SPI
/// transaction of the chip's transfer size) is one command.
///
/// Commands (first byte of a transaction; addresses are 3 bytes, most significant first, and wrap
/// at the end of the memory):
///   0x9F  read identification: the three ID bytes follow the opcode, then 0xFF.
///   0x03  read: after the address, each byte clocked returns the next memory byte.
///   0x06  write enable: sets the write-enable latch (WEL) when the transaction ends.
///   0x04  write disable: clears WEL when the transaction ends.
///   0x02  page program: the data bytes after the address go into the 256-byte page of the
///         address, wrapping within that page (past 256 bytes the later bytes replace the
///         earlier); each programmed byte becomes old AND new, so programming only clears bits.
///   0x20  sector erase: the 4 KiB sector of the address becomes 0xFF.
///   0x05  read status register: every byte after the opcode is the status, bit 0 the busy bit
///         (WIP), bit 1 WEL.
/// Page program and sector erase take effect when the transaction ends, and only when WEL is set,
/// the full address arrived and (for program) at least one data byte; they then clear WEL and set
/// WIP. WIP stays set for `busyStatusReads` status bytes (each status byte clocked out counts),
/// then clears. While WIP is set every command but 0x05 is ignored. Ignored commands, unknown
/// opcodes and the opcode and address bytes themselves drive 0xFF on MISO.
#pragma once

#include <tarvik/sim/SpiPeripheral.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tarvik::Sim {

/// A SPI NOR flash model, as described above.
class SpiNorFlash final : public SpiPeripheral {
public:
    static constexpr std::uint8_t kReadId = 0x9F;        ///< Read identification.
    static constexpr std::uint8_t kRead = 0x03;          ///< Read data.
    static constexpr std::uint8_t kWriteEnable = 0x06;   ///< Set the write-enable latch.
    static constexpr std::uint8_t kWriteDisable = 0x04;  ///< Clear the write-enable latch.
    static constexpr std::uint8_t kPageProgram = 0x02;   ///< Program within one page.
    static constexpr std::uint8_t kSectorErase = 0x20;   ///< Erase one 4 KiB sector.
    static constexpr std::uint8_t kReadStatus = 0x05;    ///< Read the status register.

    static constexpr std::uint8_t kStatusWip = 0x01;  ///< Status bit: write in progress.
    static constexpr std::uint8_t kStatusWel = 0x02;  ///< Status bit: write enabled.

    static constexpr std::size_t kPageSize = 256;     ///< Bytes of a program page.
    static constexpr std::size_t kSectorSize = 4096;  ///< Bytes of an erase sector.

    /// The part's make-up.
    struct Config {
        std::size_t size = 64 * 1024;  ///< Bytes; a whole number of sectors.
        std::array<std::uint8_t, 3> jedecId{0xA5, 0x40, 0x10};  ///< The identification bytes.
        unsigned busyStatusReads = 2;  ///< Status bytes that still show WIP after program/erase.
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
    /// Ends the command; page program and sector erase take effect here.
    void Deselect() override;

    /// The memory, to inspect and set up; it starts erased (all 0xFF).
    /// @return The bytes.
    std::vector<std::uint8_t>& Memory() { return memory_; }
    /// The memory, to inspect.
    /// @return The bytes.
    const std::vector<std::uint8_t>& Memory() const { return memory_; }
    /// The status register as the next status read would show it (not counted as a read).
    /// @return The status byte.
    std::uint8_t Status() const;
    /// The part's make-up.
    /// @return The configuration it was made with.
    const Config& Settings() const { return config_; }
    /// Page programs that took effect.
    /// @return Their number.
    unsigned Programs() const { return programs_; }
    /// Sector erases that took effect.
    /// @return Their number.
    unsigned Erases() const { return erases_; }

private:
    static constexpr std::size_t kAddressBytes = 3;

    std::uint8_t StatusRead();
    void Commit();
    std::size_t Wrap(std::uint32_t address) const { return address % memory_.size(); }

    Config config_;
    std::vector<std::uint8_t> memory_;
    bool wel_ = false;
    unsigned busyReadsLeft_ = 0;
    unsigned programs_ = 0;
    unsigned erases_ = 0;

    // The command of the current transaction.
    bool selected_ = false;
    bool ignored_ = false;
    std::size_t clocked_ = 0;  // bytes of this transaction so far, opcode included
    std::uint8_t opcode_ = 0;
    std::uint32_t address_ = 0;
    std::size_t dataBytes_ = 0;  // data bytes after the address
    std::array<std::uint8_t, kPageSize> pageLatch_{};
};

}  // namespace Tarvik::Sim
