// How the tool ends when it is cut short: Ctrl-C and SIGTERM stop a flash operation at a safe
// point (what was done, what is left, exit 130 or 143) and a second one at once; a process
// killed in the middle of an erase leaves the bytes beside the image in the journal, which the
// next command restores (and says so); output files are replaced whole or not at all.
#include "ToolProcess.h"

#include <filesystem>

namespace Tarvik::Test {
namespace {

constexpr std::size_t kFlashSize = 64 * 1024;
constexpr std::size_t kOffset = 0x1A30;
constexpr std::size_t kImageSize = 48 * 1024;
// The request of the first erase the write sends: the block at 0x1000, which it covers in part.
constexpr const char* kFirstErase = "> [00] 42 04 00 00 20 00 10";

std::string RandomText(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(n, '\0');
    for (char& c : text) {
        c = static_cast<char>(random());
    }
    return text;
}

class ToolStop : public ToolProcessTest {
protected:
    std::string before = RandomText(kFlashSize, 41);
    std::string image = RandomText(kImageSize, 42);

    void SetUp() override {
        ToolProcessTest::SetUp();
        // A 64 KiB part, so that the image covers most of it.
        Spit(State(), R"({"chips": [{"flash": {"size": 65536, "jedecId": "a54010"}}]})");
        Spit(File("before.bin"), before);
        Spit(File("image.bin"), image);
        ASSERT_TRUE(RunWith(SimArgs({"flash", "write", File("before.bin")})).status == 0);
    }
    std::string Journal() const { return State() + ".flash-journal-TV000001"; }
    std::vector<std::string> SimArgs(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--simulate", "--sim-state", State()});
        return args;
    }
    std::vector<std::string> WriteImage(std::vector<std::string> more = {}) const {
        std::vector<std::string> args =
            SimArgs({"flash", "write", File("image.bin"), "--offset", std::to_string(kOffset)});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string Expected() const {
        std::string expected = before;
        expected.replace(kOffset, kImageSize, image);
        return expected;
    }
    std::string Flash() {
        const Result read = RunWith(SimArgs({"flash", "read", File("back.bin")}));
        EXPECT_EQ(read.status, 0) << read.err;
        return Slurp(File("back.bin"));
    }
    // The names of the temporary files in the test's folder.
    std::string TemporaryFiles() const {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                names += name + " ";
            }
        }
        return names;
    }
    // The image write killed (SIGKILL) while it erases its first block: its bytes outside the
    // image are in the journal.
    void KillTheWriteInItsFirstErase() {
        std::unique_ptr<ToolProcess> tool = WriteUntil(kFirstErase, true);
        tool->Signal(SIGKILL);
        tool->Wait();
        ASSERT_TRUE(std::filesystem::exists(Journal()));
    }
    // The image write with the trace on, started and let run until standard error shows `text`.
    std::unique_ptr<ToolProcess> WriteUntil(const std::string& text, bool smallPipe = false,
                                            std::vector<std::string> more = {}) {
        ToolProcess::Setup setup = Setup(WriteImage(std::move(more)));
        setup.args.insert(setup.args.begin(), "--trace");
        setup.smallPipe = smallPipe;
        auto tool = std::make_unique<ToolProcess>(setup);
        EXPECT_TRUE(tool->WaitForText(text)) << "the write ended first";
        return tool;
    }
};

struct StopCase {
    const char* name;
    int signal;
    int status;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ToolSafeStop : public ToolStop, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ToolSafeStop, AFlashWriteStopsAtASafePointAndTheSameCommandCompletesIt) {
    const StopCase& c = GetParam();
    std::unique_ptr<ToolProcess> tool = WriteUntil(kFirstErase);
    tool->Signal(c.signal);
    const int status = tool->Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << tool->Err();
    const std::string& err = tool->Err();
    EXPECT_NE(err.find(std::string("stopped at a safe point by ") + c.name), std::string::npos)
        << err;
    EXPECT_NE(err.find("bytes erased"), std::string::npos) << err;  // what was done
    EXPECT_NE(err.find("the rest of the image is not written"), std::string::npos) << err;
    EXPECT_NE(err.find("run the same command again to complete it"), std::string::npos) << err;
    // A safe point is outside an erased block: nothing of it is left in the journal.
    EXPECT_FALSE(std::filesystem::exists(Journal()));
    const std::string flash = Flash();
    EXPECT_EQ(flash.substr(0, kOffset), before.substr(0, kOffset));
    EXPECT_EQ(flash.substr(kOffset + kImageSize), before.substr(kOffset + kImageSize));
    EXPECT_NE(flash, Expected());

    const Result again = RunWith(WriteImage());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Flash(), Expected());
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolSafeStop,
                         ::testing::Values(StopCase{"SIGINT", SIGINT, 130},
                                           StopCase{"SIGTERM", SIGTERM, 143}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ToolStop, AnInterruptedWriteWithUnprotectSetsTheProtectionBackAndSaysSo) {
    // BP0 to BP2 set on a part of no known layout: every change meets them.
    const auto status = [this] {
        return nlohmann::json::parse(Slurp(State()))["chips"][0]["flash"].value("status", 0);
    };
    nlohmann::json state = nlohmann::json::parse(Slurp(State()));
    state["chips"][0]["flash"]["status"] = 0x1C;
    const std::string protectedState = state.dump();
    struct Case {
        std::vector<std::string> more;
        const char* said;
        int left;
    };
    const Case cases[] = {
        {{"--unprotect"}, "the protection of the flash (its range unknown) is as it was", 0x1C},
        {{"--unprotect", "--leave-unprotected"},
         "the protection of the flash (its range unknown) is cleared (--leave-unprotected)",
         0x00},
    };
    for (const Case& c : cases) {
        Spit(State(), protectedState);
        std::unique_ptr<ToolProcess> tool = WriteUntil(kFirstErase, false, c.more);
        tool->Signal(SIGINT);
        const int exit = tool->Wait();
        ASSERT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 130) << tool->Err();
        EXPECT_NE(tool->Err().find("stopped at a safe point by SIGINT"), std::string::npos)
            << tool->Err();
        EXPECT_NE(tool->Err().find(c.said), std::string::npos) << tool->Err();
        EXPECT_EQ(status(), c.left) << c.said;
    }
    // Refused without --unprotect, before anything changes.
    Spit(State(), protectedState);
    const Result refused = RunWith(WriteImage());
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("ERR_FLASH_PROTECTED"), std::string::npos) << refused.err;
    EXPECT_EQ(Slurp(State()), protectedState);
}

TEST_F(ToolStop, AnInterruptInACallWithNoSafePointLetsItEndAndSaysNothingIsLeft) {
    // A probe has no transaction to stop at: it ends, prints its result, and says so. A part
    // without SFDP tables and its size given is read twice for the size check, so that the trace
    // after the cancel is far longer than the small pipe holds and the probe waits for the test.
    Spit(State(), R"({"chips": [{"flash": {"size": 65536, "jedecId": "a54010", "sfdp": false}}]})");
    ToolProcess::Setup setup = Setup(SimArgs({"--trace", "flash", "probe", "--size", "65536"}));
    setup.smallPipe = true;
    ToolProcess tool(setup);
    ASSERT_TRUE(tool.WaitForText("> [00] 11"));  // the cancel that starts every flash operation
    tool.Signal(SIGINT);
    const int status = tool.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << tool.Err();
    EXPECT_NE(tool.Err().find("SIGINT came when the work was complete: nothing is left to do"),
              std::string::npos)
        << tool.Err();
    EXPECT_NE(Slurp(File("stdout")).find("JEDEC ID"), std::string::npos);
}

TEST_F(ToolStop, ASecondInterruptStopsAtOnceAndSaysSo) {
    std::unique_ptr<ToolProcess> tool = WriteUntil(kFirstErase);
    tool->SignalsTogether(SIGINT, SIGTERM);
    const int status = tool->Wait();
    EXPECT_TRUE(WIFSIGNALED(status)) << tool->Err();
    EXPECT_NE(tool->Err().find("stopped at once by a second interrupt"), std::string::npos)
        << tool->Err();
    const Result again = RunWith(WriteImage());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Flash(), Expected());
}

TEST_F(ToolStop, AKillInAnEraseLeavesTheJournalWhichTheNextWriteRestores) {
    KillTheWriteInItsFirstErase();
    const Result again = RunWith(WriteImage());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("note: restored 2608 bytes kept from an interrupted flash change in "
                             "the block at 0x00001000"),
              std::string::npos)
        << again.err;
    EXPECT_FALSE(std::filesystem::exists(Journal()));
    EXPECT_EQ(Flash(), Expected());
}

TEST_F(ToolStop, RecoverRestoresAJournalAloneAndRefusesAnotherChipsOrADamagedOne) {
    KillTheWriteInItsFirstErase();
    const std::string record = Slurp(Journal());

    // Another chip: the second of two, serial number TV000002.
    Spit(File("other.journal"), record);
    const std::vector<std::string> other{
        "--simulate", "--sim-state", File("two.json"), "--sim-chips", "2", "--device", "1"};
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"flash", "recover"},
          std::vector<std::string>{"flash", "erase", "--offset", "0", "--length", "4096"}}) {
        std::vector<std::string> args = other;
        args.insert(args.end(), command.begin(), command.end());
        args.insert(args.end(), {"--journal", File("other.journal")});
        const Result refused = RunWith(args);
        EXPECT_EQ(refused.status, 1) << refused.err;
        EXPECT_NE(refused.err.find("ERR_FLASH_JOURNAL_CHIP"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("chip TV000001 with flash a54010"), std::string::npos)
            << refused.err;
        EXPECT_EQ(Slurp(File("other.journal")), record);
    }

    // A damaged record.
    std::string damaged = record;
    damaged[damaged.size() / 2] ^= 0x20;
    Spit(File("damaged.journal"), damaged);
    const Result corrupt =
        RunWith(SimArgs({"flash", "recover", "--journal", File("damaged.journal")}));
    EXPECT_EQ(corrupt.status, 1) << corrupt.err;
    EXPECT_NE(corrupt.err.find("ERR_FLASH_JOURNAL_CRC"), std::string::npos) << corrupt.err;

    const Result recovered = RunWith(SimArgs({"--json", "flash", "recover"}));
    ASSERT_EQ(recovered.status, 0) << recovered.err;
    EXPECT_NE(recovered.out.find("\"restored\": true"), std::string::npos) << recovered.out;
    EXPECT_NE(recovered.out.find("\"keptBytes\": 2608"), std::string::npos) << recovered.out;
    EXPECT_FALSE(std::filesystem::exists(Journal()));
    EXPECT_EQ(Flash().substr(0, kOffset), before.substr(0, kOffset));
    const Result nothing = RunWith(SimArgs({"flash", "recover"}));
    ASSERT_EQ(nothing.status, 0) << nothing.err;
    EXPECT_NE(nothing.out.find("holds nothing to restore"), std::string::npos) << nothing.out;
}

TEST_F(ToolStop, AJournalThatCannotBeWrittenStopsTheWriteBeforeAnyErase) {
    const Result ran = RunWith(WriteImage({"--journal", File("missing/journal")}));
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("ERR_FLASH_JOURNAL_IO"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find(File("missing/journal") + ": No such file or directory"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(Flash(), before);
}

TEST_F(ToolStop, WithoutAKeptStateTheJournalIsHeldInMemory) {
    // Without --sim-state nothing outlives the run: its journal is held in memory.
    const Result ran =
        RunWith({"--simulate", "flash", "write", File("image.bin"), "--offset", "0x1A30"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(std::filesystem::is_empty(File("state")));
    const Result json = RunWith({"--simulate", "--json", "flash", "erase", "--offset", "0x100",
                                 "--length", "16", "--journal", File("j")});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"journal\": \"" + File("j") + "\""), std::string::npos) << json.out;
}

// ---- output files --------------------------------------------------------------------------

TEST_F(ToolStop, AnInterruptedReadLeavesTheOldFileAsItWas) {
    Spit(File("out.bin"), "the old contents");
    ToolProcess::Setup setup = Setup(SimArgs({"--trace", "flash", "read", File("out.bin")}));
    ToolProcess tool(setup);
    ASSERT_TRUE(tool.WaitForLines(200));
    tool.Signal(SIGINT);
    const int status = tool.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << tool.Err();
    EXPECT_NE(tool.Err().find(File("out.bin") + " was not written"), std::string::npos)
        << tool.Err();
    EXPECT_EQ(Slurp(File("out.bin")), "the old contents");
    EXPECT_EQ(TemporaryFiles(), "");
}

TEST_F(ToolStop, AnOutputThatDoesNotFitLeavesTheOldFileAndNoTemporaryOne) {
    Spit(File("out.bin"), "the old contents");
    Spit(File("dump.bin"), "the old dump");
    for (const std::vector<std::string>& args :
         {SimArgs({"flash", "read", File("out.bin")}),
          SimArgs({"eeprom", "dump", "--out", File("dump.bin")})}) {
        ToolProcess::Setup setup = Setup(args);
        setup.fileSizeLimit = 100;  // as a full disk: a write beyond 100 bytes fails
        const Result ran = RunWith(setup);
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_NE(ran.err.find("File too large"), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find("the file is as it was before"), std::string::npos) << ran.err;
    }
    EXPECT_EQ(Slurp(File("out.bin")), "the old contents");
    EXPECT_EQ(Slurp(File("dump.bin")), "the old dump");
    EXPECT_EQ(TemporaryFiles(), "");
    // Standard output still takes the bytes, and a link leads to the file it names.
    ToolProcess::Setup setup = Setup(SimArgs({"flash", "read", "-"}));
    setup.out = File("piped.bin");
    ASSERT_EQ(RunWith(setup).status, 0);
    EXPECT_EQ(Slurp(File("piped.bin")), before);
    std::filesystem::create_symlink(File("out.bin"), File("link.bin"));
    ASSERT_TRUE(RunWith(SimArgs({"flash", "read", File("link.bin"), "--length", "16"})).status ==
                0);
    EXPECT_TRUE(std::filesystem::is_symlink(File("link.bin")));
    EXPECT_EQ(Slurp(File("out.bin")), before.substr(0, 16));
}

}  // namespace
}  // namespace Tarvik::Test
