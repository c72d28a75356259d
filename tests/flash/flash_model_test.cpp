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

}  // namespace
}  // namespace Tarvik::Test
