// The flash layer when things go wrong: a run starts from a known state whatever the last one
// left, the settings come back after lost answers, a size the flash contradicts is refused, a
// failed write names the difference, and the bytes beside the image go through the journal
// while their block is erased.
#include "FlashFixture.h"
#include "LinkCut.h"

#include <tarvik/ReturnCodes.h>
#include <tarvik/ext/StopCheck.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Tarvik::Test {
namespace {

// Drives the flash layer against a simulated chip and flash, breaks the run at a chosen moment,
// then checks the flash content, the chip's SPI settings and the journal record. A fixture puts a
// link-cutting host between layer and simulator and loads random content, so a misplaced byte
// shows up. Tests usually fail a first call through a hook, a lost answer or a stop question, then
// mend the link and call again to see the same image completed. Derived fixtures add table rows, a
// journal in a real folder or a process-wide stop check, which has to be removed again after the
// test.
constexpr std::size_t kFlashSize = 64 * 1024;
// An image that covers parts of two 4 KiB sectors at its ends and a whole one between.
constexpr std::uint64_t kOffset = 0x1A30;
// The image ends at 0x1A30 + 0x2000 = 0x3A30. An erase of its first sector therefore endangers
// 0xA30 bytes below the image (0x1000 to 0x1A2F), and one of its last sector 0x5D0 bytes above it
// (0x3A30 to 0x3FFF). The sector at 0x2000 holds image bytes only.
constexpr std::size_t kLength = 0x2000;

class FlashTrouble : public FlashTest {
protected:
    CuttingHost cut{sim};
    // Declared after the host it is built from, so that it is destroyed before that host goes.
    Sim::ScopedHost useCut{cut};
    ByteVector before = RandomBytes(kFlashSize, 21);
    ByteVector image = RandomBytes(kLength, 22);
    // Declared before the options because the sink's functions keep a pointer to this object.
    // Copies of the options therefore still work on this one record and its counters.
    MemoryJournal journal;
    SpiFlashOptions journaled;  // options with the journal

    void SetUp() override {
        Use(Config(kFlashSize));
        // Use() makes a new flash object, so the content can only be loaded after it.
        flash->Memory() = Sim::FlashMemory(before);
        journaled.journal = journal.Sink();
    }
    // Reads the image when called, so a test that changes the image first gets the matching
    // expectation.
    ByteVector Expected() const {
        ByteVector expected = before;
        std::copy(image.begin(), image.end(), expected.begin() + kOffset);
        return expected;
    }
    // Whether every byte outside the image is as before.
    ::testing::AssertionResult KeptAsBefore() const {
        const ByteVector now = Memory(0, kFlashSize);
        for (std::size_t a = 0; a < kFlashSize; ++a) {
            // Bytes of the image itself are left out, since after a cancel or a failure they may
            // be old, erased or new.
            if ((a < kOffset || a >= kOffset + kLength) && now[a] != before[a]) {
                return ::testing::AssertionFailure() << "byte " << a << " outside the image";
            }
        }
        return ::testing::AssertionSuccess();
    }
    // Cuts the link as soon as the flash has taken its first erase.
    void CutAtTheFirstErase() {
        cut.afterRequest = [this](std::uint64_t) {
            if (flash->Erases() > 0 && !cut.Cut()) {
                // The hook runs after the request has reached the chip, so the erase is carried
                // out and the next request is the first one to fail.
                cut.CutAfter(0);
                // The flash's erase count stays above zero, so a hook left in place would cut the
                // link again at the first request after Mend().
                cut.afterRequest = nullptr;
            }
        };
    }
    int Write(const SpiFlashOptions& options = {}, SpiFlashWriteResult* result = nullptr) {
        return layer.Write(kOffset, image.data(), image.size(), options, result);
    }
    // A journaled write whose link is cut at its first erase, the link mended afterwards: the
    // journal then holds the first block's kept bytes.
    void CutAWriteAtItsFirstErase() {
        CutAtTheFirstErase();
        EXPECT_NE(Write(journaled), SUCCESS);
        cut.Mend();
        ASSERT_FALSE(journal.record.empty());
    }
    // Raw SPI transactions, as a program of the user's sends them.
    void Transact(const ByteVector& bytes) {
        // TxferSpiData takes no length: the chip's current transfer size decides how much is sent,
        // so it must equal the buffer's size. The new size stays in the chip afterwards, and a
        // test that checks the settings has to put its own value back.
        ASSERT_EQ(settings.SetSpiTxferSize(CURRENT_SETTINGS_ONLY,
                                           static_cast<std::uint16_t>(bytes.size())),
                  SUCCESS);
        ByteVector rx(bytes.size());
        ASSERT_EQ(functions.TxferSpiData(bytes.data(), rx.data()), SUCCESS);
    }
};

// ---- a known state at the start ------------------------------------------------------------

TEST_F(FlashTrouble, ARunKilledInsideATransactionLeavesNothingForTheNext) {
    // Killed while the chip is in the middle of a page program transaction.
    cut.afterRequest = [this](std::uint64_t) {
        // A full page program is 1 opcode + 3 address + 256 data bytes = 260, so a shorter one is
        // still under way. The head is checked for being empty because a transaction is recorded
        // at its select, before its first byte arrives.
        if (!bus->heads.empty() && !bus->heads.back().empty() && bus->heads.back()[0] == 0x02 &&
            bus->lengths.back() > 0 && bus->lengths.back() < 260) {
            cut.CutAfter(0);
            cut.afterRequest = nullptr;
        }
    };
    // Page 0x8000 lies outside the image, so whatever part of it was programmed does not disturb
    // the comparison at the end.
    const ByteVector data(256, 0x00);
    EXPECT_NE(layer.Program(0x8000, data.data(), data.size()), SUCCESS);
    ASSERT_TRUE(cut.Cut());
    cut.Mend();
    SpiFlashInfo info;
    // The right ID shows that the probe's bytes were not taken as further data of the interrupted
    // page program.
    ASSERT_EQ(layer.Probe(&info), SUCCESS);
    EXPECT_EQ(info.jedecId, flash->Settings().jedecId);
    SpiFlashOptions options = journaled;
    ASSERT_EQ(Write(options), SUCCESS);
    EXPECT_EQ(Memory(kOffset, kLength), image);
}

TEST_F(FlashTrouble, ARunStartedWhileTheFlashErasesWaitsForIt) {
    // Write enable has to be a transaction of its own before the erase, or the flash ignores the
    // erase command.
    Transact({0x06});
    Transact({0x20, 0x00, 0x40, 0x00});  // a sector erase of 45 ms on the virtual clock
    const std::uint64_t start = sim.NowMs();
    SpiFlashInfo info;
    ASSERT_EQ(layer.Probe(&info), SUCCESS);
    // The bound is a little below 45 ms because the start time is read only after the erase has
    // been sent.
    EXPECT_GE(sim.NowMs() - start, 40u);
    EXPECT_EQ(Memory(0x4000, 16), ByteVector(16, 0xFF));
}

TEST_F(FlashTrouble, AFlashThatStaysBusyAtTheStartTimesOutAndTheSettingsStay) {
    Flash::Config config = Config(kFlashSize);
    // The flash reports busy for a million status reads, so the layer has to give up by its own
    // limit.
    config.busyStatusReads = 1000000;
    Use(config, chip);
    State().spiCurrent.txferSize = 9;
    State().spiCurrent.spiMd = 2;
    ByteVector erase{0x20, 0x00, 0x40, 0x00};
    Transact({0x06});
    Transact(erase);
    // Transact() left the transfer size at 4, the length of the erase command, so the value the
    // probe should find and give back is set again.
    State().spiCurrent.txferSize = 9;
    SpiFlashInfo info;
    EXPECT_EQ(layer.Probe(&info), ERR_FLASH_TIMEOUT);
    EXPECT_EQ(State().spiCurrent.txferSize, 9);
    EXPECT_EQ(State().spiCurrent.spiMd, 2);
}

TEST_F(FlashTrouble, ABusThatFloatsHighIsNoFlashAtOnce) {
    struct Floating final : Sim::SpiPeripheral {
        // With every bit high, a status read looks busy for good and an ID read gives FF FF FF.
        // Waiting for the busy bit first would end in a timeout instead of the answer that there
        // is no flash.
        std::uint8_t Exchange(std::uint8_t) override { return 0xFF; }
    };
    sim.Chip(chip).Attach(std::make_shared<Floating>());
    const std::uint64_t start = sim.NowMs();
    SpiFlashInfo info;
    EXPECT_EQ(layer.Probe(&info), ERR_FLASH_NOT_FOUND);
    EXPECT_LT(sim.NowMs() - start, 100u);  // no wait for a busy bit that nothing clears
}

// ---- settings given back after lost answers ------------------------------------------------

struct LostAnswer {
    const char* name;
    std::uint8_t mode;  // the chip's mode before the operation
    int which;          // the settings write whose answer is lost: 1 the first, -1 the last
};

void PrintTo(const LostAnswer& c, std::ostream* os) { *os << c.name; }

const LostAnswer kLostAnswers[] = {
    {"ModeChange", 1, 1},      // the change to mode 0
    {"SizeChange", 3, 1},      // the first transfer size
    {"RestoreItself", 3, -1},  // the restore of the transfer size
    {"ModeRestore", 2, -1},    // the restore of the mode
};

class FlashLostAnswer : public FlashTrouble, public ::testing::WithParamInterface<LostAnswer> {};

TEST_P(FlashLostAnswer, TheSettingsFoundAreGivenBack) {
    const LostAnswer& c = GetParam();
    // Puts the same settings in place before both runs, so that the second one sends the same
    // settings writes as the first up to the lost answer.
    const auto run = [&] {
        State().spiCurrent.txferSize = 7;
        State().spiCurrent.spiMd = c.mode;
        ByteVector back(300);
        return layer.Read(0x100, back.data(), back.size());
    };
    int writes = 0;
    // The first run loses nothing and only counts the settings writes. Byte 1 of the report holds
    // the command.
    cut.beforeRequest = [&](const HidHost::Report& report) {
        writes += report[1] == CMD_SET_SPI_SETTINGS ? 1 : 0;
    };
    ASSERT_EQ(run(), SUCCESS);
    // A positive number is used as it stands, while -1 becomes the count of the first run: with
    // four writes counted, the fourth would lose its answer.
    const int target = c.which > 0 ? c.which : writes;
    int seen = 0;
    cut.beforeRequest = [&](const HidHost::Report& report) {
        // The hook runs before the request goes out, so the drop is in place when the chip
        // answers. The chip still receives the command, which means a setting may have changed
        // although the caller sees an error.
        if (report[1] == CMD_SET_SPI_SETTINGS && ++seen == target) {
            sim.DropNextAnswers(chip);
        }
    };
    // A lost answer to a change fails the operation; a restore whose answer is lost is tried
    // again, and the operation succeeds.
    EXPECT_EQ(run(), c.which > 0 ? ERR_REPORT_READ : SUCCESS);
    // More writes than the target are fine, because a failed change is followed by the restore and
    // a lost restore by another try.
    EXPECT_GE(seen, target);
    EXPECT_EQ(State().spiCurrent.txferSize, 7);
    EXPECT_EQ(State().spiCurrent.spiMd, c.mode);
}

// The row names become test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Answers, FlashLostAnswer, ::testing::ValuesIn(kLostAnswers),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- the size ------------------------------------------------------------------------------

struct SizeCase {
    const char* name;
    // Whether the flash offers the SFDP table, from which the layer can read its size.
    bool sfdp;
    std::array<std::uint8_t, 3> id;
    // The size the simulated flash really has. Addresses beyond it wrap around to its start.
    std::size_t real;
    bool erased;  // the flash holds only 0xFF
    // The size passed in the options, with the next field as their permission to use less than the
    // flash has.
    std::uint64_t given;
    bool smaller;
    // What Probe must return. For a refusal, Write and Erase must return the same code.
    int result;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// The last byte equals the known ID's, yet the row NoSizeFoundRight expects 128 KiB to be accepted
// with it, so the layer must not draw a size from an ID it does not know.
constexpr std::array<std::uint8_t, 3> kUnknownId{0xA5, 0x40, 0x10};
constexpr std::array<std::uint8_t, 3> kKnownId{0xEF, 0x40, 0x10};  // 64 KiB by its ID

// Without SFDP or a known ID only the content can contradict the size. With 64 KiB real and 128
// KiB given, address 0x10000 reads the same bytes as address 0, which random data gives away and
// an erased flash does not.
const SizeCase kSizeCases[] = {
    {"SfdpLargerRefused", true, kUnknownId, 64 * 1024, false, 128 * 1024, false, ERR_FLASH_SIZE},
    {"SfdpLargerRefusedAlsoWhenSmallerAllowed", true, kUnknownId, 64 * 1024, false, 128 * 1024,
     true, ERR_FLASH_SIZE},
    {"SfdpSmallerRefused", true, kUnknownId, 64 * 1024, false, 32 * 1024, false, ERR_FLASH_SIZE},
    {"SfdpSmallerAllowed", true, kUnknownId, 64 * 1024, false, 32 * 1024, true, SUCCESS},
    {"SfdpSame", true, kUnknownId, 64 * 1024, false, 64 * 1024, false, SUCCESS},
    {"KnownIdLargerRefused", false, kKnownId, 64 * 1024, false, 128 * 1024, false, ERR_FLASH_SIZE},
    {"NoSizeFoundWrapsRefused", false, kUnknownId, 64 * 1024, false, 128 * 1024, false,
     ERR_FLASH_SIZE},
    {"NoSizeFoundWrapsFourTimesRefused", false, kUnknownId, 64 * 1024, false, 256 * 1024, false,
     ERR_FLASH_SIZE},
    {"NoSizeFoundErasedCannotTell", false, kUnknownId, 64 * 1024, true, 128 * 1024, false, SUCCESS},
    {"NoSizeFoundRight", false, kUnknownId, 128 * 1024, false, 128 * 1024, false, SUCCESS},
};

class FlashSize : public FlashTrouble, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FlashSize, AContradictedSizeIsRefusedBeforeAnythingChanges) {
    const SizeCase& c = GetParam();
    Flash::Config config = Config(c.real);
    config.sfdp = c.sfdp;
    config.jedecId = c.id;
    Use(config, chip);
    const ByteVector content = c.erased ? ByteVector(c.real, 0xFF) : RandomBytes(c.real, 23);
    flash->Memory() = Sim::FlashMemory(content);
    SpiFlashOptions options;
    options.size = c.given;
    options.smallerSize = c.smaller;
    SpiFlashInfo info;
    ASSERT_EQ(layer.Probe(&info, options), c.result);
    if (c.result == SUCCESS) {
        EXPECT_EQ(info.size, c.given);
    }
    // A write into the second half of the size given, and an erase there.
    const ByteVector data = RandomBytes(100, 24);
    // For 128 KiB given this is 0x10010, which a 64 KiB flash would take as 0x10. A refusal that
    // came too late would thus damage data at the start of the flash.
    const std::uint64_t high = c.given / 2 + 0x10;
    const int wrote = layer.Write(high, data.data(), data.size(), options);
    if (c.result != SUCCESS) {
        EXPECT_EQ(wrote, c.result);
        EXPECT_EQ(layer.Erase(c.given - 4096, 4096, options), c.result);
        // The counters catch an erase or a program even where it would have left the content as it
        // was.
        EXPECT_EQ(flash->Erases() + flash->Programs(), 0u);
        EXPECT_EQ(Memory(0, c.real), content);
        return;
    }
    EXPECT_EQ(wrote, SUCCESS);
    // Reached only by the erased flash with too large a size. Its write succeeded because the
    // read-back wraps in the same way as the programming.
    if (c.real < c.given) {
        // An erased flash could not tell; once it holds data, the wrap-around shows.
        EXPECT_EQ(layer.Probe(&info, options), ERR_FLASH_SIZE);
    } else {
        EXPECT_EQ(layer.Erase(c.given - 4096, 4096, options), SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlashSize, ::testing::ValuesIn(kSizeCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(FlashTrouble, ASmallerSizeKeepsTheOperationsInside) {
    SpiFlashOptions options;
    options.size = 32 * 1024;
    options.smallerSize = true;
    // The address exists in the 64 KiB flash but is the first one past the 32 KiB given. The next
    // erase takes the last sector inside, at 0x7000.
    EXPECT_EQ(layer.Erase(32 * 1024, 4096, options), ERR_FLASH_RANGE);
    EXPECT_EQ(layer.Erase(28 * 1024, 4096, options), SUCCESS);
    EXPECT_EQ(Memory(28 * 1024, 4096), ByteVector(4096, 0xFF));
    EXPECT_EQ(Memory(32 * 1024, 32 * 1024),
              ByteVector(before.begin() + 32 * 1024, before.begin() + 64 * 1024));
}

// ---- the difference a failed write names ---------------------------------------------------

TEST_F(FlashTrouble, AFailedVerifyNamesTheAddressAndTheBytes) {
    SpiFlashOptions options;
    std::uint8_t corrupted = 0;
    options.progress = [&](SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) {
        if (phase == SpiFlashPhase::Program && done == total) {
            // Inverting the byte makes it differ from the image whatever random value stands
            // there. It happens at the last program report, after the data is written and before
            // it is verified.
            corrupted = static_cast<std::uint8_t>(~image[0x123]);
            flash->Memory()[kOffset + 0x123] = corrupted;
        }
        return true;
    };
    SpiFlashWriteResult result;
    EXPECT_EQ(Write(options, &result), ERR_FLASH_VERIFY);
    EXPECT_FALSE(result.verified);
    // The difference is named by its flash address, here 0x1A30 + 0x123 = 0x1B53, not by its
    // offset in the image.
    EXPECT_EQ(result.difference.address, kOffset + 0x123);
    EXPECT_EQ(result.difference.expected, image[0x123]);
    EXPECT_EQ(result.difference.found, corrupted);
}

// ---- the journal ---------------------------------------------------------------------------

TEST_F(FlashTrouble, KeptBytesAreInTheJournalBeforeTheEraseAndLeaveItOnceBack) {
    std::vector<SpiFlashJournalEntry> stored;
    // Runs before the journal takes the record, so the new bytes are parsed through a second
    // journal made for the purpose.
    journal.onStore = [&](const std::vector<std::uint8_t>& record) {
        MemoryJournal look;
        look.record = record;
        SpiFlashJournalEntry entry;
        ASSERT_EQ(SpiFlashReadJournal(look.Sink(), &entry), SUCCESS);
        stored.push_back(entry);
        // Before the erase: the block still holds what it held.
        EXPECT_EQ(
            Memory(entry.address, entry.length),
            ByteVector(before.begin() + static_cast<std::ptrdiff_t>(entry.address),
                       before.begin() + static_cast<std::ptrdiff_t>(entry.address + entry.length)));
    };
    // Runs while the record still exists: the kept bytes must be back in the flash before their
    // only other copy is dropped.
    journal.onRemove = [&] { EXPECT_TRUE(KeptAsBefore()); };
    ASSERT_EQ(Write(journaled), SUCCESS);
    EXPECT_EQ(Memory(0, kFlashSize), Expected());
    ASSERT_EQ(stored.size(), 2u);  // the two blocks the image covers in part
    EXPECT_EQ(stored[0].address, 0x1000u);
    EXPECT_EQ(stored[0].length, 4096u);
    // 0xA30 bytes are kept in the first block and, below, 0x4000 - 0x3A30 = 0x5D0 in the last.
    EXPECT_EQ(stored[0].keptBytes, kOffset - 0x1000);
    EXPECT_EQ(stored[1].address, 0x3000u);
    EXPECT_EQ(stored[1].keptBytes, 0x4000 - (kOffset + kLength));
    EXPECT_EQ(stored[0].serial, u"TV000001");
    EXPECT_EQ(stored[0].jedecId, flash->Settings().jedecId);
    EXPECT_EQ(journal.removes, 2);
    EXPECT_TRUE(journal.record.empty());
    // The restored callback is for records an earlier run left behind, not for those a write
    // stores and removes itself.
    EXPECT_TRUE(journal.restored.empty());
}

TEST_F(FlashTrouble, AWriteCutBetweenEraseAndProgramIsCompletedAndSaysSo) {
    CutAWriteAtItsFirstErase();
    EXPECT_FALSE(KeptAsBefore());  // the kept bytes are in the journal only
    SpiFlashWriteResult result;
    ASSERT_EQ(Write(journaled, &result), SUCCESS);
    ASSERT_EQ(journal.restored.size(), 1u);
    EXPECT_EQ(journal.restored[0].address, 0x1000u);
    EXPECT_EQ(journal.restored[0].keptBytes, kOffset - 0x1000);
    EXPECT_EQ(Memory(0, kFlashSize), Expected());
    EXPECT_TRUE(journal.record.empty());
}

TEST_F(FlashTrouble, RecoverRestoresAloneAndTwiceIsHarmless) {
    CutAWriteAtItsFirstErase();
    const SpiFlashOptions& options = journaled;
    // Recover removes the record, so a copy is needed to offer it a second time.
    const std::vector<std::uint8_t> record = journal.record;
    SpiFlashJournalEntry entry;
    ASSERT_EQ(layer.Recover(options, &entry), SUCCESS);
    EXPECT_EQ(entry.address, 0x1000u);
    EXPECT_EQ(entry.length, 4096u);
    EXPECT_TRUE(journal.record.empty());
    EXPECT_EQ(Memory(0x1000, kOffset - 0x1000),
              ByteVector(before.begin() + 0x1000, before.begin() + kOffset));

    // The same record again: nothing to do, and it goes.
    journal.record = record;
    const unsigned programs = flash->Programs();
    const unsigned erases = flash->Erases();
    ASSERT_EQ(layer.Recover(options, &entry), SUCCESS);
    // Unchanged counters show that the layer compared the flash with the record and found the kept
    // bytes already there.
    EXPECT_EQ(flash->Programs(), programs);
    EXPECT_EQ(flash->Erases(), erases);
    EXPECT_TRUE(journal.record.empty());
    // Nothing held: nothing restored.
    ASSERT_EQ(layer.Recover(options, &entry), SUCCESS);
    // A zero length is how Recover says that no record was held.
    EXPECT_EQ(entry.length, 0u);
    EXPECT_EQ(layer.Recover({}, &entry), ERR_PARAM_1);  // no journal
    ASSERT_EQ(Write(options), SUCCESS);
    EXPECT_EQ(Memory(0, kFlashSize), Expected());
}

TEST_F(FlashTrouble, KeptBytesThatProgrammingCannotReachAreRestoredByAnErase) {
    CutAWriteAtItsFirstErase();
    const SpiFlashOptions& options = journaled;
    // Programming only turns ones into zeros, so from cleared bits the kept bytes cannot be
    // reached without another erase. In the tests above the block was left erased and could simply
    // be programmed.
    flash->Memory().Fill(0x1000, 0x2000, 0x00);  // the block's bits cleared: a power cut mid-erase
    ASSERT_EQ(layer.Recover(options), SUCCESS);
    EXPECT_EQ(Memory(0x1000, kOffset - 0x1000),
              ByteVector(before.begin() + 0x1000, before.begin() + kOffset));
    ASSERT_EQ(Write(options), SUCCESS);
    EXPECT_EQ(Memory(0, kFlashSize), Expected());
}

TEST_F(FlashTrouble, AJournalOfAnotherChipOrFlashIsRefusedAndKept) {
    CutAWriteAtItsFirstErase();
    const SpiFlashOptions& options = journaled;
    const std::vector<std::uint8_t> record = journal.record;
    // The reference is the flash as the cut left it, with one block erased, because a refused call
    // must not even repair that block.
    const ByteVector left = Memory(0, kFlashSize);

    State().serial = u"TV000002";
    EXPECT_EQ(Write(options), ERR_FLASH_JOURNAL_CHIP);
    EXPECT_EQ(layer.Recover(options), ERR_FLASH_JOURNAL_CHIP);
    // Erasing the whole chip is refused as well, although it keeps no bytes, so the pending record
    // is not passed over.
    EXPECT_EQ(layer.EraseChip(options), ERR_FLASH_JOURNAL_CHIP);
    EXPECT_EQ(Memory(0, kFlashSize), left);
    EXPECT_EQ(journal.record, record);

    // With the right serial back, only the flash's ID differs in the second half.
    State().serial = u"TV000001";
    Flash::Config other = Config(kFlashSize);
    other.jedecId = {0xC2, 0x20, 0x10};
    Use(other, chip);
    // The other flash gets the same content, so the refusal cannot come from a difference in the
    // data.
    flash->Memory() = Sim::FlashMemory(left);
    EXPECT_EQ(Write(options), ERR_FLASH_JOURNAL_CHIP);
    EXPECT_EQ(Memory(0, kFlashSize), left);
    EXPECT_EQ(journal.record, record);
    EXPECT_NE(DescribeReturnCode(ERR_FLASH_JOURNAL_CHIP), nullptr);
}

TEST_F(FlashTrouble, ADamagedJournalIsFoundByItsChecksum) {
    CutAWriteAtItsFirstErase();
    const SpiFlashOptions& options = journaled;
    const std::vector<std::uint8_t> record = journal.record;
    const ByteVector left = Memory(0, kFlashSize);
    std::vector<std::vector<std::uint8_t>> damaged;
    for (std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{20}, std::size_t{30},
                           record.size() / 2, record.size() - 1}) {
        // One flipped bit per copy, at places from the first byte to the last. The expected code
        // is the checksum's wherever the bit lies, so the checksum has to be judged before the
        // fields are compared with the chip.
        damaged.push_back(record);
        damaged.back()[at] ^= 0x01;
    }
    damaged.emplace_back(record.begin(), record.end() - 1);
    damaged.push_back({'h', 'e', 'l', 'l', 'o'});
    for (const std::vector<std::uint8_t>& bad : damaged) {
        // The options hold the sink, whose functions read this member, so the bad record is what
        // the layer loads.
        journal.record = bad;
        EXPECT_EQ(Write(options), ERR_FLASH_JOURNAL_CRC);
        SpiFlashJournalEntry entry;
        EXPECT_EQ(SpiFlashReadJournal(options.journal, &entry), ERR_FLASH_JOURNAL_CRC);
        EXPECT_EQ(Memory(0, kFlashSize), left);
        EXPECT_EQ(journal.record, bad);
    }
    // The untouched record still reads well, which ties the refusals above to the damage.
    journal.record = record;
    SpiFlashJournalEntry entry;
    ASSERT_EQ(SpiFlashReadJournal(options.journal, &entry), SUCCESS);
    EXPECT_EQ(entry.address, 0x1000u);
    EXPECT_EQ(entry.keptBytes, kOffset - 0x1000);
}

TEST_F(FlashTrouble, AJournalThatCannotBeWrittenStopsBeforeTheErase) {
    // Only one store fails, so the second write with the same options can go through.
    journal.failStores = 1;
    SpiFlashOptions options = journaled;
    State().spiCurrent.txferSize = 11;
    EXPECT_EQ(Write(options), ERR_FLASH_JOURNAL_IO);
    EXPECT_EQ(flash->Erases(), 0u);
    EXPECT_EQ(Memory(0, kFlashSize), before);
    EXPECT_EQ(State().spiCurrent.txferSize, 11);
    ASSERT_EQ(Write(options), SUCCESS);
    EXPECT_EQ(Memory(0, kFlashSize), Expected());
}

TEST_F(FlashTrouble, ACancelInAnErasedBlockProgramsItsKeptBytesBackFirst) {
    SpiFlashOptions options = journaled;
    // -1 means not cancelled yet. The cancel sets it to 0 and a later call would raise it, so 0 at
    // the end proves that the callback stayed silent while the kept bytes were put back.
    int callsAfter = -1;
    options.progress = [&](SpiFlashPhase phase, std::uint64_t, std::uint64_t) {
        if (callsAfter >= 0) {
            ++callsAfter;
        }
        if (phase == SpiFlashPhase::Erase && callsAfter < 0) {
            callsAfter = 0;
            return false;
        }
        return true;
    };
    State().spiCurrent.txferSize = 5;
    State().spiCurrent.spiMd = 1;
    EXPECT_EQ(Write(options), ERR_FLASH_CANCELLED);
    EXPECT_EQ(callsAfter, 0);  // not asked again
    EXPECT_TRUE(KeptAsBefore());
    EXPECT_TRUE(journal.record.empty());
    // Equal counts mean that no record was left behind, whichever block the cancel fell in.
    EXPECT_EQ(journal.stores, journal.removes);
    EXPECT_EQ(State().spiCurrent.txferSize, 5);
    EXPECT_EQ(State().spiCurrent.spiMd, 1);
    options.progress = nullptr;
    SpiFlashWriteResult result;
    ASSERT_EQ(Write(options, &result), SUCCESS);
    EXPECT_EQ(Memory(0, kFlashSize), Expected());
}

TEST_F(FlashTrouble, WithoutAJournalAFailureInAnErasedBlockStillProgramsItsKeptBytesBack) {
    cut.afterRequest = [this](std::uint64_t) {
        if (flash->Erases() > 0) {
            // Two answers are lost but the link stays up, so the write fails while the layer can
            // still reach the flash. With no journal, its own clean-up is the only way the kept
            // bytes come back.
            sim.DropNextAnswers(chip, 2);
            cut.afterRequest = nullptr;
        }
    };
    EXPECT_EQ(Write(), ERR_REPORT_READ);
    EXPECT_TRUE(KeptAsBefore());
    ASSERT_EQ(Write(), SUCCESS);
    EXPECT_EQ(Memory(0, kFlashSize), Expected());
}

TEST_F(FlashTrouble, ARangeEraseKeepsTheBytesBesideItTheSameWay) {
    SpiFlashOptions options = journaled;
    CutAtTheFirstErase();
    EXPECT_NE(layer.Erase(kOffset, kLength, options), SUCCESS);
    cut.Mend();
    ASSERT_EQ(layer.Erase(kOffset, kLength, options), SUCCESS);
    EXPECT_EQ(journal.restored.size(), 1u);
    // An erased range reads as 0xFF, so with this image Expected() describes the flash after the
    // erase.
    image.assign(kLength, 0xFF);
    EXPECT_EQ(Memory(0, kFlashSize), Expected());
}

// ---- the file journal ----------------------------------------------------------------------

class FileJournal : public FlashTrouble {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        FlashTrouble::SetUp();
        std::random_device random;
        dir = std::filesystem::temp_directory_path() /
              ("tarvik-journal-test-" + std::to_string(random()));
        // create_directory returns false for a folder that already exists, so the test never works
        // in, or later deletes, one it did not make.
        ASSERT_TRUE(std::filesystem::create_directory(dir));
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        FlashTrouble::TearDown();
    }
    std::string Path(const std::string& name) const { return (dir / name).generic_string(); }
};

TEST_F(FileJournal, StoresLoadsAndRemovesWholeRecords) {
    SpiFlashJournal journal = SpiFlashFileJournal(Path("journal"));
    // Starts with a byte in it, so that the empty result proves load cleared it.
    std::vector<std::uint8_t> back{1};
    ASSERT_EQ(journal.load(back), 0);
    EXPECT_TRUE(back.empty());  // no file: no record
    ASSERT_EQ(journal.remove(), 0);
    // A temporary file that a killed store left behind goes.
    std::ofstream(Path(".journal.00112233aabbccdd.tmp")) << "left over";
    // The zero and the 0xFF show that the record is handled as bytes with a length, not as text.
    const std::vector<std::uint8_t> record{'r', 'e', 'c', 0, 0xFF};
    ASSERT_EQ(journal.store(record), 0);
    EXPECT_FALSE(std::filesystem::exists(Path(".journal.00112233aabbccdd.tmp")));
    ASSERT_EQ(journal.load(back), 0);
    EXPECT_EQ(back, record);
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat(Path("journal").c_str(), &info), 0);
    // Only the owner may read or write the file. The mask removes the file type bits from the
    // mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    ASSERT_EQ(journal.remove(), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("journal")));
    // A folder that is not there.
    EXPECT_NE(SpiFlashFileJournal(Path("none/journal")).store(record), 0);
}

#ifndef _WIN32
TEST_F(FileJournal, ALinkIsNotFollowed) {
    std::ofstream(Path("target")) << "precious";
    ASSERT_EQ(::symlink(Path("target").c_str(), Path("journal").c_str()), 0);
    SpiFlashJournal journal = SpiFlashFileJournal(Path("journal"));
    std::vector<std::uint8_t> back;
    // Load must report an error instead of handing the target's content over as a record.
    EXPECT_NE(journal.load(back), 0);
    std::ifstream target(Path("target"));
    std::string text;
    target >> text;
    EXPECT_EQ(text, "precious");
}
#endif

TEST_F(FileJournal, TheLayerStopsBeforeTheEraseWhenTheJournalCannotBeWritten) {
    SpiFlashOptions options;
    // The folder is missing and the journal does not create it, so the store fails, and the erase
    // must not follow without a stored record.
    options.journal = SpiFlashFileJournal(Path("missing/journal"));
    EXPECT_EQ(Write(options), ERR_FLASH_JOURNAL_IO);
    EXPECT_EQ(flash->Erases(), 0u);
    EXPECT_EQ(Memory(0, kFlashSize), before);
}

TEST_F(FileJournal, ACutWriteCompletesFromTheFile) {
    SpiFlashOptions options;
    options.journal = SpiFlashFileJournal(Path("journal"));
    CutAtTheFirstErase();
    EXPECT_NE(Write(options), SUCCESS);
    // The file is what outlives the interrupted run, and the second write restores the first block
    // from it before going on.
    EXPECT_TRUE(std::filesystem::exists(Path("journal")));
    cut.Mend();
    ASSERT_EQ(Write(options), SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Path("journal")));
    EXPECT_EQ(Memory(0, kFlashSize), Expected());
}

}  // namespace
}  // namespace Tarvik::Test

namespace Tarvik::Test {
namespace {

// ---- the caller's stop check ---------------------------------------------------------------

// A stop check that says stop once, at its `at`th question, then lets everything run.
int stopQuestions = 0;
// 0 stands for never, because the count is raised before the comparison and so starts at 1.
int stopAt = 0;
// Compares for equality, so questions after the stop are answered with no and the clean-up that
// follows can use the link. The counters are global, which is why the fixture resets them for each
// test.
bool StopOnce() { return ++stopQuestions == stopAt; }

class FlashStopCheck : public FlashTrouble {
protected:
    void SetUp() override {
        FlashTrouble::SetUp();
        stopQuestions = 0;
        stopAt = 0;
        // Installed last, so that questions asked while the base fixture connects are not counted.
        Ext::SetStopCheck(&StopOnce);
    }
    void TearDown() override {
        // The check is global and would otherwise stay in force for the tests that follow.
        Ext::SetStopCheck(nullptr);
        FlashTrouble::TearDown();
    }
};

TEST_F(FlashStopCheck, AStoppedTransferCancelsTheChipsTransaction) {
    State().spiCurrent.txferSize = 200;  // four chunks
    stopAt = 3;                          // before the second chunk's first poll
    ByteVector tx(200, 0x03);
    // Opcode 0x03 with address 0 is a plain read, so stopping it half-way cannot change the flash.
    tx[1] = tx[2] = tx[3] = 0;
    ByteVector rx(200);
    EXPECT_EQ(functions.TxferSpiData(tx.data(), rx.data()), ERR_SPI_STOPPED);
    const std::vector<int> commands = Commands(Sent());
    // The cancel has to be the last command sent. Without it the chip would still be waiting for
    // the rest of the 200 bytes when the next transfer begins.
    EXPECT_EQ(commands.back(), CMD_CANCEL_SPI_TXFER);
    // The next transaction is a transaction of its own.
    Transact({0x9F, 0, 0, 0});
    SpiFlashInfo info;
    ASSERT_EQ(layer.Probe(&info), SUCCESS);
    EXPECT_EQ(info.jedecId, flash->Settings().jedecId);
    EXPECT_NE(DescribeReturnCode(ERR_SPI_STOPPED), nullptr);
}

TEST_F(FlashStopCheck, AStopInAnErasedBlockIsACancelThatKeepsEveryByte) {
    // The first question after the first erase stops the write.
    cut.afterRequest = [this](std::uint64_t) {
        if (flash->Erases() > 0 && stopAt == 0) {
            // With 40 questions asked so far, the 41st is the one that stops. The test for 0 arms
            // this only once, so the second write, which erases too, runs to its end.
            stopAt = stopQuestions + 1;
        }
    };
    State().spiCurrent.txferSize = 5;
    // Inside the layer a stop is reported as a cancel, not as the ERR_SPI_STOPPED that a direct
    // transfer returns.
    EXPECT_EQ(Write(journaled), ERR_FLASH_CANCELLED);
    EXPECT_TRUE(KeptAsBefore());
    EXPECT_TRUE(journal.record.empty());
    EXPECT_EQ(State().spiCurrent.txferSize, 5);
    ASSERT_EQ(Write(journaled), SUCCESS);
    EXPECT_EQ(Memory(0, kFlashSize), Expected());
}

}  // namespace
}  // namespace Tarvik::Test
