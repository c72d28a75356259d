// The simulated flash's own behaviour, byte by byte on its bus (no chip in between).
#include <tarvik/sim/SpiNorFlash.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace Tarvik::Test {
namespace {

using Flash = Sim::SpiNorFlash;
using ByteVector = std::vector<std::uint8_t>;

// Runs one chip-select cycle and returns one reply byte per byte sent. rx[k] is what the flash
// drove while tx[k] went out, so data starts after the opcode, address and dummy bytes, and
// callers index past those.
ByteVector Transact(Flash& flash, const ByteVector& tx) {
    ByteVector rx;
    flash.Select();
    for (std::uint8_t b : tx) {
        rx.push_back(flash.Exchange(b));
    }
    flash.Deselect();
    return rx;
}

// Lays the address out high byte first and silently drops whatever does not fit: 0x0ABCDE00 with
// addressBytes 3 is sent as BC DE 00.
ByteVector Command(std::uint8_t opcode, std::uint64_t address, std::size_t addressBytes,
                   const ByteVector& data) {
    ByteVector tx(1 + addressBytes + data.size());
    tx[0] = opcode;
    for (std::size_t i = 0; i < addressBytes; ++i) {
        tx[1 + i] = static_cast<std::uint8_t>(address >> (8 * (addressBytes - 1 - i)));
    }
    std::copy(data.begin(), data.end(), tx.begin() + static_cast<std::ptrdiff_t>(1 + addressBytes));
    return tx;
}

Flash::Config Quick(std::size_t size) {
    Flash::Config config;
    config.size = size;
    config.busyStatusReads = 0;
    return config;
}

TEST(FlashModel, SfdpIsPresentOrAbsent) {
    Flash with(Quick(1 << 20));
    const ByteVector header = Transact(with, {0x5A, 0, 0, 0, 0, 0, 0, 0, 0});
    // The opcode, three address bytes and one dummy byte take indexes 0 to 4, so the signature
    // starts at 5.
    EXPECT_EQ(ByteVector(header.begin() + 5, header.end()), (ByteVector{'S', 'F', 'D', 'P'}));
    Flash::Config config = Quick(1 << 20);
    config.sfdp = false;
    Flash without(config);
    EXPECT_EQ(Transact(without, {0x5A, 0, 0, 0, 0, 0}), ByteVector(6, 0xFF));
    EXPECT_TRUE(without.SfdpArea().empty());
}

TEST(FlashModel, LargeFlashIsSparseAndAddressedWithFourBytes) {
    Flash flash(Quick(Flash::kMaxSize));
    EXPECT_EQ(flash.AddressingMode(), Flash::Addressing::ThreeOrFour);
    EXPECT_TRUE(flash.Memory().Blocks().empty());
    const std::uint64_t high = 0x0ABCDE00;
    Transact(flash, {Flash::kWriteEnable});
    Transact(flash, Command(Flash::kPageProgram4, high, 4, {0x12, 0x34}));
    // Both bytes fall in one block, so storage grows with what is written and not with the
    // configured size.
    EXPECT_EQ(flash.Memory().Blocks().size(), 1u);
    EXPECT_EQ(Transact(flash, Command(Flash::kRead4, high, 4, {0, 0}))[5], 0x12);
    // 3-byte mode: the same address without its top byte.
    EXPECT_EQ(Transact(flash, Command(Flash::kRead, high, 3, {0}))[4], 0xFF);
    Transact(flash, {Flash::kEnter4Byte});
    EXPECT_TRUE(flash.FourByteMode());
    // The same kRead opcode now takes four address bytes, which moves the first data byte from
    // index 4 to 5.
    EXPECT_EQ(Transact(flash, Command(Flash::kRead, high + 1, 4, {0}))[5], 0x34);
    Transact(flash, {Flash::kExit4Byte});
    EXPECT_FALSE(flash.FourByteMode());
}

TEST(FlashModel, BlockProtectionDropsProgramsAndErasesItCovers) {
    Flash::Config config = Quick(256 * 1024);
    config.status = 0x04;  // BP0: the top 64 KiB
    Flash flash(config);
    Transact(flash, {Flash::kWriteEnable});
    Transact(flash, Command(Flash::kPageProgram, 0x30000, 3, {0x00}));
    EXPECT_EQ(flash.Programs(), 0u);
    // 0x2FF00 is the last page below the protected range, which starts at 0x30000 (0x40000 -
    // 0x10000). No second write enable is sent, so this also checks that a refused program leaves
    // the latch set.
    Transact(flash, Command(Flash::kPageProgram, 0x2FF00, 3, {0x00}));
    EXPECT_EQ(flash.Programs(), 1u);
    // Status write: needs WEL; SRWD with the pin asserted refuses it.
    Transact(flash, {Flash::kWriteEnable});
    Transact(flash, {Flash::kWriteStatus, 0x00});
    EXPECT_EQ(flash.Status(), 0);
}

TEST(FlashModel, BusyTimesPassOnTheClock) {
    std::uint64_t now = 0;
    Flash flash(Quick(64 * 1024));
    // The clock captures now by reference, so each later addition to it is seen by the next status
    // read.
    flash.SetClock([&] { return now; });
    Transact(flash, {Flash::kWriteEnable});
    Transact(flash, Command(Flash::kSectorErase, 0, 3, {}));
    EXPECT_EQ(Transact(flash, {Flash::kReadStatus, 0})[1] & Flash::kStatusWip, 1);
    now += 44000;
    EXPECT_EQ(Transact(flash, {Flash::kReadStatus, 0})[1] & Flash::kStatusWip, 1);
    // The erase is still busy at 44000 and done at 45000, which brackets the end of its busy time.
    now += 1000;
    EXPECT_EQ(Transact(flash, {Flash::kReadStatus, 0})[1] & Flash::kStatusWip, 0);
}

TEST(FlashModel, ChipEraseAndConfigurablePages) {
    Flash::Config config = Quick(64 * 1024);
    config.pageSize = 64;
    Flash flash(config);
    Transact(flash, {Flash::kWriteEnable});
    ByteVector data(70);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    // Bytes 0 to 63 fill 0x40 to 0x7F, then bytes 64 to 69 return to 0x40 to 0x45 and replace 0 to
    // 5 there. 0x46 keeps 6, and 0x80 in the next page stays erased.
    Transact(flash, Command(Flash::kPageProgram, 0x40, 3, data));  // wraps inside 64 bytes
    EXPECT_EQ(flash.Memory()[0x40], 64);
    EXPECT_EQ(flash.Memory()[0x45], 69);
    EXPECT_EQ(flash.Memory()[0x46], 6);
    EXPECT_EQ(flash.Memory()[0x80], 0xFF);
    Transact(flash, {Flash::kWriteEnable});
    Transact(flash, {Flash::kChipErase});
    // Reads through the const accessors; the storage must still hold no blocks after this read.
    EXPECT_EQ(std::as_const(flash).Memory()[0x40], 0xFF);
    EXPECT_TRUE(flash.Memory().Blocks().empty());
}

// The common layout's protected range, as parts' tables give it, for each way of setting the
// bits: [low, high) of the memory, checked at both edges and by erasing there on the bus.
struct RangeCase {
    std::size_t size;
    std::uint8_t sr1, sr2, sr3;
    std::size_t low, high;  // low == high: nothing protected
};

TEST(FlashModel, CommonLayoutProtectsTheRangeItsBitsName) {
    constexpr std::size_t M8 = 8u << 20;
    const RangeCase cases[] = {
        {M8, 0x00, 0x00, 0x00, 0, 0},                     // BP 0
        {M8, 0x04, 0x00, 0x00, 0x7E0000, M8},             // BP 1: the top 64th
        {M8, 0x08, 0x00, 0x00, 0x7C0000, M8},             // BP 2: the top 32nd
        {M8, 0x18, 0x00, 0x00, 0x400000, M8},             // BP 6: the top half
        {M8, 0x1C, 0x00, 0x00, 0, M8},                    // BP 7: all
        {M8, 0x24, 0x00, 0x00, 0, 0x20000},               // TB: the bottom 64th
        {M8, 0x44, 0x00, 0x00, 0x7FF000, M8},             // SEC: the top 4 KiB
        {M8, 0x54, 0x00, 0x00, 0x7F8000, M8},             // SEC, BP 5: 32 KiB at most
        {M8, 0x64, 0x00, 0x00, 0, 0x1000},                // SEC, TB: the bottom 4 KiB
        {M8, 0x04, 0x40, 0x00, 0, 0x7E0000},              // CMP: all but the top 64th
        {M8, 0x00, 0x40, 0x00, 0, M8},                    // CMP, BP 0: all
        {M8, 0x1C, 0x40, 0x00, 0, 0},                     // CMP, BP 7: nothing
        {M8, 0x64, 0x40, 0x00, 0x1000, M8},               // CMP, SEC, TB: all but 4 KiB
        {M8, 0x00, 0x00, 0x04, 0, M8},                    // WPS: every block locked
        {1u << 20, 0x04, 0x00, 0x00, 0xF0000, 1u << 20},  // 1 MiB: BP 1 is 64 KiB
        {1u << 20, 0x14, 0x00, 0x00, 0, 1u << 20},        // BP 5 reaches all of it
    };
    for (const RangeCase& c : cases) {
        Flash::Config config = Quick(c.size);
        config.protection = Flash::Protection::Common;
        config.status = c.sr1;
        config.status2 = c.sr2;
        config.status3 = c.sr3;
        Flash flash(config);
        SCOPED_TRACE(::testing::Message() << std::hex << "sr " << int{c.sr1} << " " << int{c.sr2}
                                          << " " << int{c.sr3} << " size " << c.size);
        const bool none = c.low == c.high;
        EXPECT_EQ(flash.Protected(0, c.size), !none);
        if (!none) {
            EXPECT_TRUE(flash.Protected(c.low, c.low + 1));
            EXPECT_TRUE(flash.Protected(c.high - 1, c.high));
            EXPECT_FALSE(c.low > 0 && flash.Protected(0, c.low));
            EXPECT_FALSE(c.high < c.size && flash.Protected(c.high, c.size));
        }
        // On the bus: a sector erase just inside the range is dropped, one outside is not.
        for (const std::size_t at :
             {c.low, c.high == 0 ? 0 : c.high - 1, c.low - (c.low > 0), c.high}) {
            if (at >= c.size) {
                continue;
            }
            const unsigned before = flash.Erases();
            Transact(flash, {Flash::kWriteEnable});
            Transact(flash, Command(Flash::kSectorErase, at, 3, {}));
            EXPECT_EQ(flash.Erases() - before, !none && at >= c.low && at < c.high ? 0u : 1u)
                << "erase at " << at;
        }
    }
}

TEST(FlashModel, CommonLayoutStatusRegistersAndTheirProtection) {
    Flash::Config config = Quick(1u << 20);
    config.protection = Flash::Protection::Common;
    config.quadEnableRequirement = 5;
    config.writeProtectPin = true;
    config.status2 = 0x02;  // QE
    Flash flash(config);
    const auto sr = [&](std::uint8_t opcode) { return Transact(flash, {opcode, 0, 0})[2]; };
    const auto write = [&](const ByteVector& command) {
        Transact(flash, {Flash::kWriteEnable});
        Transact(flash, command);
    };
    EXPECT_EQ(sr(Flash::kReadStatus2), 0x02);
    // 0x01 with two bytes writes SR1 and SR2; 0x31 and 0x11 one each; bit 7 of SR2 stays 0.
    write({Flash::kWriteStatus, 0x24, 0xC2});
    EXPECT_EQ(sr(Flash::kReadStatus), 0x24);
    EXPECT_EQ(sr(Flash::kReadStatus2), 0x42);
    write({Flash::kWriteStatus2, 0x02});
    write({Flash::kWriteStatus3, 0x64});
    EXPECT_EQ(sr(Flash::kReadStatus2), 0x02);
    EXPECT_EQ(sr(Flash::kReadStatus3), 0x64);
    EXPECT_EQ(flash.StatusRegister(3), 0x64);
    write({Flash::kWriteStatus3, 0x00});
    // A security register lock, once set, stays set.
    write({Flash::kWriteStatus2, 0x0A});
    write({Flash::kWriteStatus2, 0x02});
    EXPECT_EQ(sr(Flash::kReadStatus2), 0x0A);
    // SRP0 with WP# asserted: while QE is set the pin is a data line, so writes still go.
    write({Flash::kWriteStatus, 0x80});
    write({Flash::kWriteStatus, 0x84});
    EXPECT_EQ(sr(Flash::kReadStatus), 0x84);
    write({Flash::kWriteStatus2, 0x08});  // QE off: the pin protects from now on
    write({Flash::kWriteStatus, 0x00});
    EXPECT_EQ(sr(Flash::kReadStatus), 0x84);
    write({Flash::kWriteStatus2, 0x0A});
    EXPECT_EQ(sr(Flash::kReadStatus2), 0x08);
}

TEST(FlashModel, CommonLayoutLocksUntilPowerUpOrForGood) {
    Flash::Config config = Quick(1u << 20);
    config.protection = Flash::Protection::Common;
    config.status2 = 0x01;  // SRP1, SRP0 0: until power-up
    Flash flash(config);
    Transact(flash, {Flash::kWriteEnable});
    Transact(flash, {Flash::kWriteStatus, 0x04});
    EXPECT_EQ(flash.StatusRegister(1), 0x00);
    flash.PowerCycle();
    EXPECT_EQ(flash.StatusRegister(2), 0x00);
    Transact(flash, {Flash::kWriteEnable});
    Transact(flash, {Flash::kWriteStatus, 0x84, 0x01});  // SRP1 and SRP0: for good
    EXPECT_EQ(flash.StatusRegister(2), 0x01);
    flash.PowerCycle();
    Transact(flash, {Flash::kWriteEnable});
    Transact(flash, {Flash::kWriteStatus, 0x00, 0x00});
    EXPECT_EQ(flash.StatusRegister(1), 0x84);
    EXPECT_EQ(flash.StatusRegister(2), 0x01);
}

TEST(FlashModel, CommonLayoutPartsDifferInTheirRegisters) {
    // A part that clears SR2 on a one-byte status write (quad-enable requirement 1).
    Flash::Config config = Quick(1u << 20);
    config.protection = Flash::Protection::Common;
    config.quadEnableRequirement = 1;
    config.status2 = 0x42;
    Flash clears(config);
    Transact(clears, {Flash::kWriteEnable});
    Transact(clears, {Flash::kWriteStatus, 0x04});
    EXPECT_EQ(clears.StatusRegister(2), 0x00);
    // Its SFDP tables say so (basic table DWORD 15, bits 22:20), with the typical times.
    const ByteVector& sfdp = clears.SfdpArea();
    EXPECT_EQ((sfdp[0x30 + 56 + 2] >> 4) & 7, 1);
    EXPECT_NE(sfdp[0x30 + 36], 0);  // erase type typical times
    EXPECT_NE(sfdp[0x30 + 41], 0);  // page program typical time
    // A part with SR1 alone answers neither 0x35 nor 0x31.
    config.statusRegisters = 1;
    config.status2 = 0x02;
    Flash one(config);
    EXPECT_EQ(Transact(one, {Flash::kReadStatus2, 0})[1], 0xFF);
    EXPECT_EQ(one.StatusRegister(2), 0x00);
    // The legacy layout keeps SR1's bit 6 out, as before.
    Flash::Config legacy = Quick(1u << 20);
    legacy.status = 0xFC;
    EXPECT_EQ(Flash(legacy).StatusRegister(1), 0xBC);
}

}  // namespace
}  // namespace Tarvik::Test
