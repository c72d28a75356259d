// The flash layer against the simulated flash: what it finds, what it changes and what it
// leaves as it was (other data, the settings it borrowed, the address mode).
#include "FlashFixture.h"

#include <tarvik/ReturnCodes.h>

#include <algorithm>
#include <cstring>

namespace Tarvik::Test {
namespace {

// Shifting a std::size_t rather than a plain int keeps the products below in that type, so 32 *
// kMiB gives 33554432 as a size.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// ---- probe ---------------------------------------------------------------------------------

struct ProbeCase {
    const char* name;
    Flash::Config config;
    // Passed to Probe as options.size; 0 means that the caller gives no size and the probe has to
    // find it.
    std::uint64_t sizeGiven;
    int result;
    // This field and those below it are compared only when result is SUCCESS, so a failing row
    // just holds fillers here.
    std::uint64_t size;
    std::uint8_t addressBytes;
    SpiFlashFourByte fourByte;
    bool sfdp;
    // Compared as a whole vector, so both the number of erase types and their order, smallest
    // first, must match.
    std::vector<std::uint32_t> eraseSizes;
};

// Builds the simulated chip for one row. The two defaulted arguments matter only to flashes above
// 16 MiB, which three address bytes cannot reach. busyStatusReads is set to 0 here, while the
// time-out test sets it very high.
Flash::Config Made(std::size_t size, bool sfdp, std::array<std::uint8_t, 3> id,
                   Flash::Addressing addressing = Flash::Addressing::Auto,
                   bool fourByteOpcodes = true) {
    Flash::Config config;
    config.size = size;
    config.sfdp = sfdp;
    config.jedecId = id;
    config.addressing = addressing;
    config.fourByteOpcodes = fourByteOpcodes;
    config.busyStatusReads = 0;
    return config;
}

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type. With it a failure shows the case name instead of a dump of the raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// These two vectors are copied into the table below during static initialization, which follows
// the order of definition within a file. Moved below the table, they would still be empty when
// copied.
const std::vector<std::uint32_t> kAllErase{4096, 32768, 65536};
// Without SFDP the probe is expected to offer no 32 KiB erase.
const std::vector<std::uint32_t> kNoSfdpErase{4096, 65536};

// In each row the third ID byte is the power of two of the size: 0x10 is 2^16 = 64 KiB and 0x19 is
// 2^25 = 32 MiB. With neither SFDP nor a given size, the 0xEF ID is enough to find 16 MiB, but the
// 0xA5 ID ends in ERR_FLASH_UNKNOWN_SIZE. Three address bytes reach 2^24 bytes, so the 16 MiB row
// still expects 3, and the rows of 32 MiB and more expect 4 and a way to send them.
const ProbeCase kProbeCases[] = {
    {"SfdpThreeByte", Made(64 * 1024, true, {0xA5, 0x40, 0x10}), 0, SUCCESS, 64 * 1024, 3,
     SpiFlashFourByte::None, true, kAllErase},
    {"NoSfdpWellKnownId", Made(16 * kMiB, false, {0xEF, 0x40, 0x18}), 0, SUCCESS, 16 * kMiB, 3,
     SpiFlashFourByte::None, false, kNoSfdpErase},
    {"NoSfdpUnknownId",
     Made(64 * 1024, false, {0xA5, 0x40, 0x10}),
     0,
     ERR_FLASH_UNKNOWN_SIZE,
     0,
     3,
     SpiFlashFourByte::None,
     false,
     {}},
    {"NoSfdpSizeGiven", Made(128 * 1024, false, {0xA5, 0x40, 0x11}), 128 * 1024, SUCCESS,
     128 * 1024, 3, SpiFlashFourByte::None, false, kNoSfdpErase},
    {"SfdpFourByteOpcodes", Made(32 * kMiB, true, {0xC2, 0x20, 0x19}), 0, SUCCESS, 32 * kMiB, 4,
     SpiFlashFourByte::Opcodes, true, kAllErase},
    {"SfdpEnterExit",
     Made(32 * kMiB, true, {0xC2, 0x20, 0x19}, Flash::Addressing::ThreeOrFour, false), 0, SUCCESS,
     32 * kMiB, 4, SpiFlashFourByte::EnterExit, true, kAllErase},
    {"SfdpFourByteOnly", Made(64 * kMiB, true, {0x20, 0xBA, 0x1A}, Flash::Addressing::FourByteOnly),
     0, SUCCESS, 64 * kMiB, 4, SpiFlashFourByte::Always, true, kAllErase},
    {"NoSfdpLargeSizeGiven", Made(32 * kMiB, false, {0xA5, 0x40, 0x19}), 32 * kMiB, SUCCESS,
     32 * kMiB, 4, SpiFlashFourByte::EnterExit, false, kNoSfdpErase},
};

class FlashProbe : public FlashTest, public ::testing::WithParamInterface<ProbeCase> {};

// Runs once for each row: puts the row's chip on the bus, probes it and compares the geometry
// found with the rest of the row.
TEST_P(FlashProbe, FindsTheGeometry) {
    const ProbeCase& c = GetParam();
    Use(c.config);
    SpiFlashOptions options;
    options.size = c.sizeGiven;
    SpiFlashInfo info;
    ASSERT_EQ(layer.Probe(&info, options), c.result);
    // A failed probe has only its return code checked; what it leaves in info is not part of the
    // test.
    if (c.result != SUCCESS) {
        return;
    }
    EXPECT_EQ(info.jedecId, c.config.jedecId);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.pageSize, 256u);
    EXPECT_EQ(info.addressBytes, c.addressBytes);
    EXPECT_EQ(info.fourByte, c.fourByte);
    EXPECT_EQ(info.sfdp, c.sfdp);
    std::vector<std::uint32_t> sizes;
    for (const SpiFlashEraseType& type : info.eraseTypes) {
        sizes.push_back(type.size);
    }
    EXPECT_EQ(sizes, c.eraseSizes);
}

// The case name becomes part of the test name, so it must be unique in the table and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Flashes, FlashProbe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(FlashTest, ProbeNamesWellKnownManufacturers) {
    Use(Made(1 * kMiB, true, {0xEF, 0x40, 0x14}));
    SpiFlashInfo info;
    ASSERT_EQ(layer.Probe(&info), SUCCESS);
    EXPECT_STREQ(info.manufacturer, "Winbond");
    // The same info is used again on purpose of the check: the second probe has to replace
    // "Winbond" with an empty string, not leave the old name standing.
    Use(Made(1 * kMiB, true, {0xA5, 0x40, 0x14}), chip);
    ASSERT_EQ(layer.Probe(&info), SUCCESS);
    EXPECT_STREQ(info.manufacturer, "");
}

TEST_F(FlashTest, NoFlashIsAClearError) {
    // A loopback bus reads the ID as the zeros sent; a bus that floats high as 0xFF.
    sim.Chip(chip).Attach(nullptr);
    Connect();
    SpiFlashInfo info;
    EXPECT_EQ(layer.Probe(&info), ERR_FLASH_NOT_FOUND);
    // Answers 0xFF whatever is sent, so the ID reads as FF FF FF, which must count as no flash
    // just as an ID of zeros does.
    struct Floating final : Sim::SpiPeripheral {
        std::uint8_t Exchange(std::uint8_t) override { return 0xFF; }
    };
    sim.Chip(chip).Attach(std::make_shared<Floating>());
    EXPECT_EQ(layer.Probe(&info), ERR_FLASH_NOT_FOUND);
    // A null info is reported as a bad first parameter, not as a missing flash, although no flash
    // is there either.
    EXPECT_EQ(layer.Probe(nullptr), ERR_PARAM_1);
    ASSERT_NE(DescribeReturnCode(ERR_FLASH_NOT_FOUND), nullptr);
}

// ---- write ---------------------------------------------------------------------------------

TEST_F(FlashTest, WriteOfAFreshImageProgramsAndVerifies) {
    Use(Config());
    const ByteVector image = RandomBytes(40000, 1);
    SpiFlashWriteResult result;
    ASSERT_EQ(layer.Write(0x1000, image.data(), image.size(), {}, &result), SUCCESS);
    EXPECT_EQ(Memory(0x1000, image.size()), image);
    EXPECT_EQ(result.bytesErased, 0u);  // the flash was erased already
    // Programming is counted in whole pages: 40000 bytes from a page boundary touch 157 pages, so
    // the count is 157 * 256 = 40192, more than the image itself.
    EXPECT_EQ(result.bytesProgrammed, (40000u + 255) / 256 * 256);
    EXPECT_EQ(result.bytesSkipped, 0u);
    EXPECT_TRUE(result.verified);
    EXPECT_EQ(flash->Erases(), 0u);
}

// Shows that a rewrite works on differences. One changed byte costs one sector erase and one page
// program if a bit must go from 0 to 1, and no erase at all if bits only go from 1 to 0.
TEST_F(FlashTest, AOneByteDifferenceErasesOneSectorAndProgramsOnePage) {
    Use(Config());
    // One page of data in each sector, the rest erased.
    ByteVector image(64 * 1024, 0xFF);
    for (std::size_t sector = 0; sector < 16; ++sector) {
        // Fills offsets 512 to 767 of each sector, which is exactly its third page. After an erase
        // of the sector this is the only page that needs programming again.
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(sector * 4096 + 512), 256, 0x00);
    }
    ASSERT_EQ(layer.Write(0, image.data(), image.size()), SUCCESS);
    // The first write has programmed pages of its own, so the counts are taken here and the second
    // write is judged by the increase.
    const unsigned erases = flash->Erases();
    const unsigned programs = flash->Programs();

    // Offset 600 lies in the page of zeros, so 0x00 becomes 0x01. Programming can only clear bits,
    // which is why sector 5 has to be erased.
    image[5 * 4096 + 600] = 0x01;  // a bit that only an erase sets
    SpiFlashWriteResult result;
    ASSERT_EQ(layer.Write(0, image.data(), image.size(), {}, &result), SUCCESS);
    EXPECT_EQ(flash->Erases() - erases, 1u);
    EXPECT_EQ(flash->ErasedBytes(), 4096u);
    EXPECT_EQ(flash->Programs() - programs, 1u);
    EXPECT_EQ(result.bytesErased, 4096u);
    EXPECT_EQ(result.bytesProgrammed, 256u);
    // Everything but the one page counts as skipped: 65536 - 256 = 65280. That includes the blank
    // pages of the erased sector.
    EXPECT_EQ(result.bytesSkipped, image.size() - 256);
    EXPECT_EQ(Memory(0, image.size()), image);

    // Offset 1000 lies in the page from 768 to 1023, which is still all 0xFF, so it can be
    // programmed as it stands.
    image[9 * 4096 + 1000] = 0x00;  // only clears bits: programmed without an erase
    ASSERT_EQ(layer.Write(0, image.data(), image.size(), {}, &result), SUCCESS);
    EXPECT_EQ(result.bytesErased, 0u);
    EXPECT_EQ(result.bytesProgrammed, 256u);
    EXPECT_EQ(Memory(0, image.size()), image);
}

TEST_F(FlashTest, AnImageAlreadyWrittenChangesNothing) {
    Use(Config());
    const ByteVector image = RandomBytes(20000, 2);
    ASSERT_EQ(layer.Write(0x300, image.data(), image.size()), SUCCESS);
    const unsigned erases = flash->Erases();
    const unsigned programs = flash->Programs();
    SpiFlashWriteResult result;
    ASSERT_EQ(layer.Write(0x300, image.data(), image.size(), {}, &result), SUCCESS);
    EXPECT_EQ(flash->Erases(), erases);
    EXPECT_EQ(flash->Programs(), programs);
    EXPECT_EQ(result.bytesErased, 0u);
    EXPECT_EQ(result.bytesProgrammed, 0u);
    // Skipped bytes are counted as image bytes, here exactly 20000, and are not rounded up to
    // pages as programmed bytes are.
    EXPECT_EQ(result.bytesSkipped, image.size());
    EXPECT_TRUE(result.verified);
}

TEST_F(FlashTest, DataOutsideTheImageIsKeptInErasedBlocks) {
    Use(Config());
    const ByteVector before = RandomBytes(64 * 1024, 3);
    flash->Memory() = Sim::FlashMemory(before);
    const ByteVector image = RandomBytes(3000, 4);
    // The image covers 0x2345 to 0x2EFC, inside the sector from 0x2000 to 0x2FFF. Erasing that
    // sector also wipes the bytes before and after the image, so they have to be programmed back.
    ASSERT_EQ(layer.Write(0x2345, image.data(), image.size()), SUCCESS);
    ByteVector expected = before;
    std::copy(image.begin(), image.end(), expected.begin() + 0x2345);
    EXPECT_EQ(Memory(0, expected.size()), expected);
    // Confirms that an erase really took place; without one, the kept neighbours would prove
    // nothing.
    EXPECT_GT(flash->Erases(), 0u);
}

TEST_F(FlashTest, AnImageTooLargeLeavesTheFlashUntouched) {
    Use(Config());
    const ByteVector before = RandomBytes(64 * 1024, 5);
    flash->Memory() = Sim::FlashMemory(before);
    const ByteVector image(64 * 1024, 0x00);
    // The image is as large as the flash, so starting at 0x100 it runs 256 bytes past the end. The
    // range has to be checked before the first erase or program, as the counters below must stay
    // at 0.
    EXPECT_EQ(layer.Write(0x100, image.data(), image.size()), ERR_FLASH_RANGE);
    EXPECT_EQ(layer.Erase(0, 64 * 1024 + 1), ERR_FLASH_RANGE);
    EXPECT_EQ(flash->Erases() + flash->Programs(), 0u);
    EXPECT_EQ(Memory(0, before.size()), before);
}

TEST_F(FlashTest, AProtectedFlashIsRefusedOrClearedOnRequest) {
    Flash::Config config = Config();
    config.status = 0x1C;  // BP0 to BP2
    Use(config);
    const ByteVector image(1000, 0x5A);
    // Protection is left alone unless the caller asks, so the default options give an error and
    // change neither the data nor the status bits.
    EXPECT_EQ(layer.Write(0, image.data(), image.size()), ERR_FLASH_PROTECTED);
    EXPECT_EQ(layer.EraseChip(), ERR_FLASH_PROTECTED);
    EXPECT_EQ(flash->Programs() + flash->Erases(), 0u);
    EXPECT_EQ(flash->Status() & Flash::kStatusBp, 0x1C);

    // Cleared for the write, and set back as it was once the write is done.
    SpiFlashOptions options;
    options.clearProtection = true;
    ASSERT_EQ(layer.Write(0, image.data(), image.size(), options), SUCCESS);
    EXPECT_EQ(flash->Status() & Flash::kStatusBp, 0x1C);
    EXPECT_EQ(Memory(0, image.size()), image);
    // Or left cleared.
    const ByteVector other(1000, 0x0A);
    options.restoreProtection = false;
    // The bits are protected again after the previous write, so clearProtection is still needed.
    // Going from 0x5A to 0x0A only clears bits.
    ASSERT_EQ(layer.Write(0, other.data(), other.size(), options), SUCCESS);
    EXPECT_EQ(flash->Status() & Flash::kStatusBp, 0);
    EXPECT_EQ(Memory(0, other.size()), other);
}

TEST_F(FlashTest, ProtectionHeldByTheWriteProtectPinStaysRefused) {
    Flash::Config config = Config();
    config.status = 0x80 | 0x3C;
    config.writeProtectPin = true;
    Use(config);
    SpiFlashOptions options;
    // Asking for the protection to be cleared is not enough when the pin holds it: the write must
    // still be refused with nothing erased or programmed.
    options.clearProtection = true;
    const ByteVector image(10, 0x00);
    EXPECT_EQ(layer.Write(0, image.data(), image.size(), options), ERR_FLASH_PROTECTED);
    EXPECT_EQ(flash->Programs() + flash->Erases(), 0u);
}

// How a write is cut short in the field, at its 20th page program.
struct Interruption {
    const char* name;
    int result;      // what the interrupted write returns (0: any failure)
    bool linkStays;  // the chip is reachable at the end, so the transfer size is given back
    // Called from the progress callback in the middle of the write. Null means that the callback
    // returns false instead, which cancels the write.
    void (*cut)(Sim::SimHost& sim, Sim::SimHost::DeviceId chip);
    // Undoes the cut before the second run; null if there is nothing to undo.
    void (*mend)(Sim::SimHost& sim, Sim::SimHost::DeviceId chip);
};

const Interruption kInterruptions[] = {
    {"Unplugged", 0, false,
     [](Sim::SimHost& sim, Sim::SimHost::DeviceId chip) { sim.Unplug(chip); },
     [](Sim::SimHost& sim, Sim::SimHost::DeviceId chip) { sim.Plug(chip); }},
    {"AnswerLost", ERR_REPORT_READ, true,
     [](Sim::SimHost& sim, Sim::SimHost::DeviceId chip) { sim.DropNextAnswers(chip); },
     [](Sim::SimHost&, Sim::SimHost::DeviceId) {}},
    {"WriteTimesOut", ERR_REPORT_WRITE, false,
     [](Sim::SimHost& sim, Sim::SimHost::DeviceId chip) {
         // The fault covers up to 50 writes, so some may be left over when the first run gives up.
         // ClearFaults drops them, or they would hit the second run.
         sim.FailNext(chip, Access::Write, Outcome::TimedOut, 50);
     },
     [](Sim::SimHost& sim, Sim::SimHost::DeviceId) { sim.ClearFaults(); }},
    {"Cancelled", ERR_FLASH_CANCELLED, true, nullptr, nullptr},
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class FlashInterrupted : public FlashTest, public ::testing::WithParamInterface<Interruption> {};

// Cuts a write short, checks how it fails, then runs the same write again without the fault. The
// second run must finish the image and still have the old data around it, even if the first one
// stopped between an erase and the programming that follows.
TEST_P(FlashInterrupted, WriteFailsAndASecondRunCompletesIt) {
    const Interruption& c = GetParam();
    Use(Config());
    const ByteVector before = RandomBytes(64 * 1024, 6);
    flash->Memory() = Sim::FlashMemory(before);
    const ByteVector image = RandomBytes(48 * 1024, 7);
    State().spiCurrent.txferSize = 6;
    SpiFlashOptions cutting;
    int programs = 0;
    cutting.progress = [&](SpiFlashPhase phase, std::uint64_t, std::uint64_t) {
        // The count goes up only for Program reports, because the first test short-circuits, and
        // equals 20 just once, so the cut happens a single time.
        if (phase != SpiFlashPhase::Program || ++programs != 20) {
            return true;
        }
        if (c.cut == nullptr) {
            return false;
        }
        c.cut(sim, chip);
        // The callback lets the write go on after a cut, so the error has to come from the broken
        // link itself and not from a cancel.
        return true;
    };
    const int interrupted = layer.Write(0x800, image.data(), image.size(), cutting);
    if (c.result != 0) {
        EXPECT_EQ(interrupted, c.result);
    }
    EXPECT_LT(interrupted, 0);
    // The cause must be reported as such, not as a mismatch found by a later read-back.
    EXPECT_NE(interrupted, ERR_FLASH_VERIFY);
    EXPECT_NE(Memory(0x800, image.size()), image);
    if (c.linkStays) {
        EXPECT_EQ(State().spiCurrent.txferSize, 6);
    }
    if (c.mend != nullptr) {
        c.mend(sim, chip);
    }

    SpiFlashWriteResult result;
    ASSERT_EQ(layer.Write(0x800, image.data(), image.size(), {}, &result), SUCCESS);
    EXPECT_TRUE(result.verified);
    // The image is 192 whole pages, so starting afresh would program at least 49152 bytes.
    EXPECT_LT(result.bytesProgrammed, image.size());  // what the first run did stays done
    // Bytes below 0x800 and from 0xC800 on belong to the old data and must have survived both
    // runs.
    ByteVector expected = before;
    std::copy(image.begin(), image.end(), expected.begin() + 0x800);
    EXPECT_EQ(Memory(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Field, FlashInterrupted, ::testing::ValuesIn(kInterruptions),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(FlashTest, AFlashThatStaysBusyTimesOut) {
    Flash::Config config = Config();
    // The simulated flash reports busy for more status reads than the layer is willing to wait
    // for, so the program ends in ERR_FLASH_TIMEOUT.
    config.busyStatusReads = 1000000;
    Use(config);
    State().spiCurrent.txferSize = 9;
    const ByteVector data(16, 0x00);
    EXPECT_EQ(layer.Program(0, data.data(), data.size()), ERR_FLASH_TIMEOUT);
    // The borrowed transfer size is given back on the error path too.
    EXPECT_EQ(State().spiCurrent.txferSize, 9);
}

TEST_F(FlashTest, ATransferThatStallsIsCancelledAndTheSettingsGoBack) {
    Use(Config());
    State().spiCurrent.txferSize = 3;
    for (int i = 0; i < 400; ++i) {  // more busy polls than a chunk may take
        sim.Chip(chip).QueueEngineStatus(SPI_ENGINE_BUSY);
    }
    ByteVector back(16);
    EXPECT_EQ(layer.Read(0, back.data(), back.size()), ERR_REPORT_READ);
    const std::vector<int> commands = Commands(Sent());
    // The stalled transfer must be cancelled with a command of its own, not merely abandoned,
    // before the settings go back.
    EXPECT_NE(std::find(commands.begin(), commands.end(), CMD_CANCEL_SPI_TXFER), commands.end());
    EXPECT_EQ(State().spiCurrent.txferSize, 3);
}

// ---- settings and address mode -------------------------------------------------------------

TEST_F(FlashTest, TransferSizeAndModeAreRestoredAndThePowerUpCopyIsUntouched) {
    Flash::Config protectedConfig = Config();
    protectedConfig.status = 0x04;
    Use(protectedConfig);
    // Transfer size 7 and mode 1 are values that flash access has to replace, so finding them
    // again afterwards shows that they were put back.
    State().spiCurrent.txferSize = 7;
    State().spiCurrent.spiMd = 1;
    // Both copies are taken after the changes above, so the comparisons expect the changed values
    // and not the defaults.
    const Sim::SpiSettingsCopy powerUp = State().spiPowerUp;
    const Sim::SpiSettingsCopy current = State().spiCurrent;
    const ByteVector image = RandomBytes(5000, 8);

    EXPECT_EQ(layer.Write(0, image.data(), image.size()), ERR_FLASH_PROTECTED);  // failure
    EXPECT_EQ(State().spiCurrent, current);
    SpiFlashOptions options;
    options.clearProtection = true;
    ASSERT_EQ(layer.Write(0, image.data(), image.size(), options), SUCCESS);  // success
    EXPECT_EQ(State().spiCurrent, current);
    EXPECT_EQ(State().spiPowerUp, powerUp);
    // Every flash transaction ran in mode 0.
    EXPECT_TRUE(std::all_of(bus->modes.begin(), bus->modes.end(),
                            [](std::uint8_t mode) { return mode == 0; }));
    // Mode 3 is a flash mode and stays.
    State().spiCurrent.spiMd = 3;
    // Drops the mode 0 transactions of the write, so that only the read below is judged.
    bus->modes.clear();
    ByteVector back(100);
    ASSERT_EQ(layer.Read(0, back.data(), back.size()), SUCCESS);
    EXPECT_TRUE(std::all_of(bus->modes.begin(), bus->modes.end(),
                            [](std::uint8_t mode) { return mode == 3; }));
}

TEST_F(FlashTest, ReadsUseTransactionsOfUpTo65535Bytes) {
    Use(Config(256 * 1024));
    const ByteVector image = RandomBytes(150000, 9);
    flash->Memory().Fill(0, 256 * 1024, 0xFF);
    ASSERT_EQ(layer.Write(0, image.data(), image.size()), SUCCESS);
    // Forgets the transactions of the write; only those of the read are measured.
    bus->lengths.clear();
    ByteVector back(image.size());
    ASSERT_EQ(layer.Read(0, back.data(), back.size()), SUCCESS);
    EXPECT_EQ(back, image);
    std::vector<std::size_t> reads;
    std::copy_if(bus->lengths.begin(), bus->lengths.end(), std::back_inserter(reads),
                 [](std::size_t n) { return n > 1000; });
    // Each transaction starts with 4 bytes of opcode and address, which leaves 65531 for data. Two
    // full ones carry 131062 bytes, and the last carries the other 18938 and is 18942 long. The
    // filter above leaves out the short transactions.
    EXPECT_EQ(reads, (std::vector<std::size_t>{65535, 65535, 150000 - 2 * 65531 + 4}));
}

struct FourByteCase {
    const char* name;
    Flash::Config config;
    std::uint64_t sizeGiven;
};

// Three ways to reach beyond 16 MiB: opcodes that take a 4-byte address, entering and leaving
// 4-byte mode, and a size given by the caller for a chip without SFDP.
const FourByteCase kFourByteCases[] = {
    {"Opcodes", Made(32 * kMiB, true, {0xC2, 0x20, 0x19}), 0},
    {"EnterExit", Made(32 * kMiB, true, {0xC2, 0x20, 0x19}, Flash::Addressing::ThreeOrFour, false),
     0},
    {"NoSfdp", Made(32 * kMiB, false, {0xA5, 0x40, 0x19}), 32 * kMiB},
};

void PrintTo(const FourByteCase& c, std::ostream* os) { *os << c.name; }

class FlashFourByte : public FlashTest, public ::testing::WithParamInterface<FourByteCase> {};

TEST_P(FlashFourByte, WritesAbove16MiBAndLeavesThreeByteMode) {
    Use(GetParam().config);
    SpiFlashOptions options;
    // The options go to each call below, since a chip without SFDP and with this ID has no other
    // source for its size.
    options.size = GetParam().sizeGiven;
    const ByteVector image = RandomBytes(10000, 10);
    // If the top address byte were lost, 0x01001F00 would become 0x1F00, which is the place
    // checked for stray data below.
    const std::uint64_t at = 0x01000000 + 0x1F00;  // above 16 MiB
    ASSERT_EQ(layer.Write(at, image.data(), image.size(), options), SUCCESS);
    EXPECT_FALSE(flash->FourByteMode());
    EXPECT_EQ(Memory(at, image.size()), image);
    EXPECT_EQ(Memory(0x1F00, 16), ByteVector(16, 0xFF));  // nothing landed 16 MiB lower
    ByteVector back(image.size());
    ASSERT_EQ(layer.Read(at, back.data(), back.size(), options), SUCCESS);
    EXPECT_EQ(back, image);
    EXPECT_FALSE(flash->FourByteMode());
    std::uint64_t difference = 0;
    ByteVector other = image;
    other[77] ^= 1;
    EXPECT_EQ(layer.Verify(at, other.data(), other.size(), options, &difference), ERR_FLASH_VERIFY);
    // The difference is given as an address in the flash, not as an offset into the data:
    // 0x01001F00 + 77 = 0x01001F4D.
    EXPECT_EQ(difference, at + 77);
    // A verify that fails must leave 4-byte mode just as a successful one does.
    EXPECT_FALSE(flash->FourByteMode());
    // The flash stays sparse: only the blocks written hold memory.
    EXPECT_LE(flash->Memory().Blocks().size(), 4u);
}

TEST_F(FlashTest, AFlashFoundInFourByteModeIsLeftInThreeByteMode) {
    Use(Made(32 * kMiB, true, {0xC2, 0x20, 0x19}));  // 4-byte opcodes and 0xB7/0xE9
    // Talks to the simulated chip directly, past the layer, so that the layer meets a mode it did
    // not set. Select and Deselect frame the opcode as one transaction.
    flash->Select();
    flash->Exchange(Flash::kEnter4Byte);
    flash->Deselect();
    ASSERT_TRUE(flash->FourByteMode());
    ByteVector back(16);
    ASSERT_EQ(layer.Read(0x01000000, back.data(), back.size()), SUCCESS);
    EXPECT_FALSE(flash->FourByteMode());
}

INSTANTIATE_TEST_SUITE_P(Flashes, FlashFourByte, ::testing::ValuesIn(kFourByteCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- erase, program, verify ----------------------------------------------------------------

TEST_F(FlashTest, EraseUsesTheLargestFittingTypeAndKeepsTheRest) {
    Use(Config(256 * 1024));
    const ByteVector before = RandomBytes(256 * 1024, 11);
    flash->Memory() = Sim::FlashMemory(before);
    SpiFlashWriteResult result;
    // 0x0F000..0x31000: a 4 KiB sector, a 64 KiB block, a 32 KiB block, a 4 KiB sector.
    ASSERT_EQ(layer.Erase(0x0F000, 0x31000 - 0x0F000, {}, &result), SUCCESS);
    // The range is 136 KiB and splits at the block boundaries into 4 KiB at 0x0F000, 64 KiB at
    // 0x10000, 64 KiB at 0x20000 and 4 KiB at 0x30000.
    EXPECT_EQ(flash->Erases(), 4u);
    EXPECT_EQ(result.bytesErased, 0x31000u - 0x0F000);
    EXPECT_EQ(Memory(0x0F000, 0x22000), ByteVector(0x22000, 0xFF));
    EXPECT_EQ(Memory(0, 0x0F000), ByteVector(before.begin(), before.begin() + 0x0F000));
    EXPECT_EQ(Memory(0x31000, 0x1000),
              ByteVector(before.begin() + 0x31000, before.begin() + 0x32000));
    // An unaligned range: the rest of its blocks is programmed back.
    ASSERT_EQ(layer.Erase(0x38010, 0x20, {}, &result), SUCCESS);
    // Only 32 bytes are to be erased, but the smallest erase takes the sector from 0x38000 to
    // 0x38FFF. The 16 bytes before the range and the 0xFD0 after it must read as before.
    EXPECT_EQ(Memory(0x38010, 0x20), ByteVector(0x20, 0xFF));
    EXPECT_EQ(Memory(0x38000, 0x10),
              ByteVector(before.begin() + 0x38000, before.begin() + 0x38010));
    EXPECT_EQ(Memory(0x38030, 0xFD0),
              ByteVector(before.begin() + 0x38030, before.begin() + 0x39000));
    // An erased range needs no erase.
    const unsigned erases = flash->Erases();
    ASSERT_EQ(layer.Erase(0x10000, 0x10000, {}, &result), SUCCESS);
    EXPECT_EQ(flash->Erases(), erases);
}

TEST_F(FlashTest, ChipEraseProgramAndVerify) {
    Use(Config());
    flash->Memory() = Sim::FlashMemory(RandomBytes(64 * 1024, 12));
    ASSERT_EQ(layer.EraseChip(), SUCCESS);
    EXPECT_EQ(Memory(0, 64 * 1024), ByteVector(64 * 1024, 0xFF));
    const ByteVector data = RandomBytes(700, 13);  // three pages, the first one partly
    // A page program cannot cross a page boundary, so the 700 bytes from 0x1F0 are split into 16,
    // 256, 256 and 172.
    ASSERT_EQ(layer.Program(0x1F0, data.data(), data.size()), SUCCESS);
    EXPECT_EQ(Memory(0x1F0, data.size()), data);
    EXPECT_EQ(layer.Verify(0x1F0, data.data(), data.size()), SUCCESS);
    // The same data compared one address further on no longer matches, so verify must not report
    // success.
    EXPECT_EQ(layer.Verify(0x1F1, data.data(), data.size()), ERR_FLASH_VERIFY);
}

// A byte that stays programmed after the chip erase (set here when the erase reports it is
// done) fails the read-back; without verify nothing is read back.
TEST_F(FlashTest, ChipEraseReadBackFindsAByteNotErased) {
    Use(Config());
    SpiFlashOptions options;
    options.progress = [&](SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) {
        // The last Erase report comes before the read-back, so a byte changed here is seen by it.
        // Fill takes an end that is not included, so just 0xF123 changes.
        if (phase == SpiFlashPhase::Erase && done == total) {
            flash->Memory().Fill(0xF123, 0xF124, 0x7F);
        }
        return true;
    };
    EXPECT_EQ(layer.EraseChip(options), ERR_FLASH_VERIFY);
    // The progress callback stays in place and plants the byte again; this time the erase succeeds
    // with the byte still there.
    options.verify = false;
    const std::size_t transactions = bus->lengths.size();
    EXPECT_EQ(layer.EraseChip(options), SUCCESS);
    EXPECT_EQ(Memory(0xF123, 1), ByteVector(1, 0x7F));
    std::size_t clocked = 0;
    for (std::size_t i = transactions; i < bus->lengths.size(); ++i) {
        clocked += bus->lengths[i];
    }
    // A read-back would clock at least 65536 bytes, far above this limit.
    EXPECT_LT(clocked, 1024u);  // no 64 KiB read-back
}

TEST_F(FlashTest, ProgressReportsEachPhase) {
    Use(Config());
    flash->Memory() = Sim::FlashMemory(RandomBytes(64 * 1024, 14));
    const ByteVector image = RandomBytes(8192, 15);
    std::vector<SpiFlashPhase> phases;
    SpiFlashOptions options;
    options.progress = [&](SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) {
        EXPECT_LE(done, total);
        // Runs of reports from the same phase are folded into one entry, so the list shows only
        // the changes of phase.
        if (phases.empty() || phases.back() != phase) {
            phases.push_back(phase);
        }
        return true;
    };
    // The 8192 bytes at 0x4000 are two 4 KiB sectors, hence the two pairs of Erase and Program
    // expected below.
    ASSERT_EQ(layer.Write(0x4000, image.data(), image.size(), options), SUCCESS);
    // Each erase block is programmed right after its erase, so that at most one block's kept
    // data is ever in the journal alone.
    EXPECT_EQ(phases, (std::vector<SpiFlashPhase>{SpiFlashPhase::Read, SpiFlashPhase::Erase,
                                                  SpiFlashPhase::Program, SpiFlashPhase::Erase,
                                                  SpiFlashPhase::Program, SpiFlashPhase::Verify}));
    // An exception from the callback must not reach the caller but end the call as a cancel. The
    // return type is spelled out because a body that only throws would otherwise give void.
    options.progress = [](SpiFlashPhase, std::uint64_t, std::uint64_t) -> bool {
        throw std::runtime_error("stop");
    };
    ByteVector back(10);
    EXPECT_EQ(layer.Read(0, back.data(), back.size(), options), ERR_FLASH_CANCELLED);
}

TEST_F(FlashTest, TheSelectedDeviceIsTheOneWritten) {
    const auto second = sim.AddChip(kVid, kPid);
    Use(Config(), chip);
    // Use puts the new chip into the shared flash member, so each pointer is saved before the next
    // call replaces it.
    auto first = flash;
    Use(Config(), second);
    auto other = flash;
    Connect();
    ASSERT_EQ(special.SelectDev(1), SUCCESS);
    const ByteVector image = RandomBytes(600, 16);
    ASSERT_EQ(layer.Write(0, image.data(), image.size()), SUCCESS);
    // 600 bytes from address 0 take three pages: 256, 256 and 88. All of them must land on the
    // selected chip and none on the first.
    EXPECT_EQ(other->Programs(), 3u);
    EXPECT_EQ(first->Programs(), 0u);
}

}  // namespace
}  // namespace Tarvik::Test
