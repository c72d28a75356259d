// The simulated SPI NOR flash, driven through TxferSpiData as an application would drive a real
// part: one transaction per command, its length set as the chip's transfer size.
#include "SimFixture.h"

#include <tarvik/sim/SpiNorFlash.h>

#include <algorithm>
#include <memory>

namespace Tarvik::Test {
namespace {

using Flash = Sim::SpiNorFlash;
using ByteVector = std::vector<std::uint8_t>;

// Each flash command is one TxferSpiData call whose length is first placed in the chip's state,
// and the bytes received alongside are what the tests examine. A program or erase needs a write
// enable in a transaction of its own before it, then leaves the flash busy for a set number of
// status reads, so WaitReady must come before the next command. Command builds the opcode and
// address header, and Read, Program and ReadStatus are built on Transact. The test also keeps hold
// of the flash object, to inspect its memory and counters without going over the bus.
class SpiFlash : public SimTest {
protected:
    // Kept besides attaching it to the chip, so that tests can reach its memory and its program
    // and erase counts.
    std::shared_ptr<Flash> flash;

    void SetUp() override {
        Flash::Config config;
        // Three status reads show the flash busy after a program or erase, which is why WaitReady
        // is expected to return 3.
        config.busyStatusReads = 3;
        flash = std::make_shared<Flash>(config);
        sim.Chip(chip).Attach(flash);
        // Busy polls of the chip's own SPI engine, separate from the flash's busy state above.
        sim.Chip(chip).SetBusyPolls(2);
        Connect();
    }

    // One transaction; what came back on MISO.
    ByteVector Transact(const ByteVector& tx) {
        // TxferSpiData takes no length argument; it goes by the chip's current transfer size,
        // which must therefore match both buffers. The field is 16 bits wide, so a transaction
        // must stay below 65536 bytes.
        State().spiCurrent.txferSize = static_cast<std::uint16_t>(tx.size());
        // A filler other than 0x00 and 0xFF, so that bytes the transfer did not write stand out.
        ByteVector rx(tx.size(), 0xEE);
        EXPECT_EQ(functions.TxferSpiData(tx.data(), rx.data()), 0);
        return rx;
    }

    // The header is the opcode and a 24-bit address, high byte first: 0x1234 becomes 0x00, 0x12,
    // 0x34. Higher address bits are dropped.
    static ByteVector Command(std::uint8_t opcode, std::uint32_t address,
                              const ByteVector& data = {}) {
        ByteVector tx(4 + data.size());
        tx[0] = opcode;
        tx[1] = static_cast<std::uint8_t>(address >> 16);
        tx[2] = static_cast<std::uint8_t>(address >> 8);
        tx[3] = static_cast<std::uint8_t>(address);
        std::copy(data.begin(), data.end(), tx.begin() + 4);
        return tx;
    }

    // The first byte received coincides with the opcode and carries nothing; the status is in the
    // second.
    std::uint8_t ReadStatus() { return Transact({Flash::kReadStatus, 0})[1]; }

    // Status reads until WIP clears; how many showed it set.
    int WaitReady() {
        int busy = 0;
        while ((ReadStatus() & Flash::kStatusWip) != 0) {
            ++busy;
            // Ends the loop with a test failure instead of hanging if the busy bit never clears.
            if (busy > 100) {
                ADD_FAILURE() << "flash stays busy";
                break;
            }
        }
        return busy;
    }

    ByteVector Read(std::uint32_t address, std::size_t n) {
        // The n zero bytes only clock the data out; the four bytes received during the header are
        // cut off below.
        const ByteVector rx = Transact(Command(Flash::kRead, address, ByteVector(n, 0)));
        return ByteVector(rx.begin() + 4, rx.end());
    }

    // Returns with the flash still busy; callers wait before they read the data or program again.
    void Program(std::uint32_t address, const ByteVector& data) {
        Transact({Flash::kWriteEnable});
        Transact(Command(Flash::kPageProgram, address, data));
    }
};

ByteVector Pattern(std::size_t n, std::uint8_t seed) {
    ByteVector bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        // 13 is odd, so the 256 bytes of a page are all different and a shifted or misplaced byte
        // shows.
        bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
    }
    return bytes;
}

TEST_F(SpiFlash, ReadsItsIdentification) {
    // Nothing is driven during the opcode, which reads as 0xFF; the three identification bytes
    // follow, and the line is back at 0xFF after them.
    EXPECT_EQ(Transact({Flash::kReadId, 0, 0, 0, 0}), (ByteVector{0xFF, 0xA5, 0x40, 0x10, 0xFF}));
}

TEST_F(SpiFlash, ProgramsPagesAndReadsThemBack) {
    const ByteVector page0 = Pattern(256, 3);
    const ByteVector page1 = Pattern(256, 101);
    EXPECT_EQ(Read(0x0100, 512), ByteVector(512, 0xFF));  // erased

    Transact({Flash::kWriteEnable});
    EXPECT_EQ(ReadStatus(), Flash::kStatusWel);
    Transact(Command(Flash::kPageProgram, 0x0100, page0));  // 260 bytes: five chunks
    EXPECT_EQ(WaitReady(), 3);
    EXPECT_EQ(ReadStatus(), 0);  // the latch cleared by the program
    Program(0x0200, page1);
    EXPECT_EQ(WaitReady(), 3);

    ByteVector both(512);
    std::copy(page0.begin(), page0.end(), both.begin());
    std::copy(page1.begin(), page1.end(), both.begin() + 256);
    EXPECT_EQ(Read(0x0100, 512), both);  // 516 bytes: nine chunks
    // The last four bytes before the first programmed page are still erased.
    EXPECT_EQ(Read(0x00FC, 4), ByteVector(4, 0xFF));
    EXPECT_EQ(flash->Programs(), 2u);
}

TEST_F(SpiFlash, ProgramOnlyClearsBits) {
    Program(0x10, {0x0F, 0xF0, 0xAA});
    WaitReady();
    // No erase in between, so old and new bits are ANDed: 0x0F with 0xF0 gives 0x00, 0xF0 with
    // itself stays, 0xAA with 0x55 gives 0x00.
    Program(0x10, {0xF0, 0xF0, 0x55});
    WaitReady();
    EXPECT_EQ(Read(0x10, 3), (ByteVector{0x00, 0xF0, 0x00}));
}

TEST_F(SpiFlash, ProgramWrapsWithinItsPage) {
    // Six of the ten bytes fit at 0x03FA to 0x03FF; the other four continue at the start of the
    // same page, 0x0300.
    Program(0x03FA, Pattern(10, 1));
    WaitReady();
    const ByteVector data = Pattern(10, 1);
    EXPECT_EQ(Read(0x03FA, 6), ByteVector(data.begin(), data.begin() + 6));
    EXPECT_EQ(Read(0x0300, 4), ByteVector(data.begin() + 6, data.end()));
    EXPECT_EQ(Read(0x0400, 1), ByteVector{0xFF});  // the next page is untouched
}

TEST_F(SpiFlash, ProgramAndEraseNeedWriteEnable) {
    // Neither command follows a write enable, so both must be dropped: no busy state, no change in
    // memory and no count.
    Transact(Command(Flash::kPageProgram, 0, {0x00}));
    Transact(Command(Flash::kSectorErase, 0));
    EXPECT_EQ(ReadStatus(), 0);
    EXPECT_EQ(Read(0, 1), ByteVector{0xFF});
    EXPECT_EQ(flash->Programs() + flash->Erases(), 0u);
    // Write disable drops the latch again.
    Transact({Flash::kWriteEnable});
    Transact({Flash::kWriteDisable});
    Transact(Command(Flash::kPageProgram, 0, {0x00}));
    EXPECT_EQ(Read(0, 1), ByteVector{0xFF});
}

TEST_F(SpiFlash, SectorEraseClearsExactlyItsFourKilobytes) {
    // Memory starts out erased, so it is zeroed directly to make the erased 0xFF range visible.
    flash->Memory().assign(flash->Memory().size(), 0x00);
    Transact({Flash::kWriteEnable});
    // Any address inside the sector selects it: 0x1234 erases 0x1000 to 0x1FFF.
    Transact(Command(Flash::kSectorErase, 0x1234));  // inside sector 1
    EXPECT_EQ(ReadStatus() & Flash::kStatusWip, Flash::kStatusWip);
    WaitReady();
    // This read and the next straddle the sector's two edges, one byte on each side.
    EXPECT_EQ(Read(0x0FFF, 2), (ByteVector{0x00, 0xFF}));
    EXPECT_EQ(Read(0x1FFF, 2), (ByteVector{0xFF, 0x00}));
    for (std::size_t i = 0; i < flash->Memory().size(); ++i) {
        ASSERT_EQ(flash->Memory()[i], (i >= 0x1000 && i < 0x2000) ? 0xFF : 0x00) << i;
    }
}

TEST_F(SpiFlash, CommandsOtherThanStatusAreIgnoredWhileBusy) {
    Program(0, {0x12});
    EXPECT_EQ(Read(0, 1), ByteVector{0xFF});  // busy: nothing driven
    Transact({Flash::kWriteEnable});          // ignored too
    // Only the busy bit is set: the write enable just sent left no latch. This is the first of the
    // three busy reads, so the longer status read below sees two more and then ready.
    EXPECT_EQ(ReadStatus(), Flash::kStatusWip);
    // A status transaction of several bytes counts each status byte as a read.
    EXPECT_EQ(Transact({Flash::kReadStatus, 0, 0, 0}), (ByteVector{0xFF, 0x01, 0x01, 0x00}));
    EXPECT_EQ(Read(0, 1), ByteVector{0x12});
}

TEST_F(SpiFlash, SizeAndIdentificationAreConfigurable) {
    Flash::Config config;
    config.size = 8 * 1024;
    config.jedecId = {0x01, 0x02, 0x03};
    config.busyStatusReads = 0;
    auto small = std::make_shared<Flash>(config);
    // Takes the place of the flash from SetUp; the identification read below is answered by this
    // one.
    sim.Chip(chip).Attach(small);
    EXPECT_EQ(Transact({Flash::kReadId, 0, 0, 0}), (ByteVector{0xFF, 0x01, 0x02, 0x03}));
    EXPECT_EQ(small->Memory().size(), 8u * 1024);
    // 8 KB is 0x2000 bytes, so 0x2005 lands at 0x0005.
    Program(0x2005, {0x42});  // addresses wrap at the end of the memory
    // With no busy reads configured, the flash is ready right after the program and needs no wait.
    EXPECT_EQ(ReadStatus(), 0);
    EXPECT_EQ(Read(0x0005, 1), ByteVector{0x42});
}

}  // namespace
}  // namespace Tarvik::Test
