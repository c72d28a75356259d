// The tracing host: every report that crosses the seam is traced once, byte for byte, with the
// password bytes masked, and the host it wraps sees exactly what it would see untraced.
#include "SimFixture.h"

#include <tarvik/TracingHidHost.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace Tarvik::Test {
namespace {

// Member order matters here. The trace wraps sim and appends to lines, and use makes the trace the
// library's host before settings is built. Destruction runs backwards, so settings goes while its
// host still exists, and the trace goes before the lines its callback fills.
class TraceTest : public ::testing::Test {
protected:
    Sim::SimHost sim;
    Sim::SimHost::DeviceId chip = sim.AddChip(kVid, kPid);
    std::vector<std::string> lines;
    TracingHidHost trace{sim, [this](std::string_view line) { lines.emplace_back(line); }};
    Sim::ScopedHost use{trace};
    DevSettings settings{kVid, kPid};
    DevFunctions functions;

    // The lines that contain `part`.
    std::vector<std::string> With(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    // Runs after each test body while the members are still alive. The trace passes calls on to
    // sim, so misuse brought in by the wrapper shows up here as well as misuse by the library.
    void TearDown() override {
        for (const std::string& problem : sim.Problems()) {
            ADD_FAILURE() << "host misuse: " << problem;
        }
    }
};

// Bytes not given stay zero. Index 0 is the report ID and index 1 the command, so the list must
// start with the ID and fit in one report.
HidHost::Report Wire(std::initializer_list<std::uint8_t> bytes) {
    HidHost::Report report{};
    std::size_t i = 0;
    for (std::uint8_t b : bytes) {
        report[i++] = b;
    }
    return report;
}

// Zeros between other bytes stay and only the zero tail is cut: 31 00 00 2a keeps its two inner
// zeros. The ID is printed even when nothing follows it.
TEST(TraceFormat, ReportsShowTheIdAndTheBytesUpToTheLastThatIsNotZero) {
    const std::vector<std::pair<HidHost::Report, std::string>> cases{
        {Wire({0x00, 0x10}), "[00] 10"},
        {Wire({0x00, 0x31, 0x00, 0x00, 0x2a}), "[00] 31 00 00 2a"},
        {Wire({0x00}), "[00]"},
        {Wire({0x05, 0xff}), "[05] ff"},
    };
    for (const auto& [report, text] : cases) {
        EXPECT_EQ(TracingHidHost::FormatReport(report, true), text);
    }
    HidHost::Report full{};
    full.fill(0xAB);
    // Four characters for "[AB]" and three for each of the 64 bytes after the ID, 196 in all: a
    // report with no zero tail is not shortened.
    EXPECT_EQ(TracingHidHost::FormatReport(full, false).size(), 4 + 64 * 3);
}

TEST(TraceFormat, PasswordBytesAreMaskedInRequestsOnly) {
    // Password entry: 8 bytes from offset 4 of the command; the chip-settings power-up write:
    // 8 bytes from offset 19, the access byte before them shown.
    HidHost::Report entry =
        Wire({0x00, CMD_SEND_PASSWD, 0, 0, 0, 's', 'e', 'c', 'r', 'e', 't', '1', '2'});
    // Offset 4 of the command is index 5 of the report, because index 0 holds the ID; the 's'
    // there is the first byte masked.
    EXPECT_EQ(TracingHidHost::FormatReport(entry, true),
              "[00] 70 00 00 00 ** ** ** ** ** ** ** **");
    // The same bytes formatted as a response (false) stay readable, since masking goes by
    // direction as well as by command.
    EXPECT_EQ(TracingHidHost::FormatReport(entry, false),
              "[00] 70 00 00 00 73 65 63 72 65 74 31 32");

    HidHost::Report write{};
    write[1] = CMD_SET_NVRAM_PARAM;
    write[2] = NVRAM_CHIP_SETTINGS;
    write[19] = 0x01;  // access control
    for (std::size_t i = 0; i < 8; ++i) {
        write[20 + i] = static_cast<std::uint8_t>('a' + i);
    }
    const std::string text = TracingHidHost::FormatReport(write, true);
    EXPECT_NE(text.find(" 01 ** ** ** ** ** ** ** **"), std::string::npos) << text;
    // 0x61 is the 'a' that starts the password and occurs nowhere else in this report, so finding
    // it would mean a leaked byte.
    EXPECT_EQ(text.find("61"), std::string::npos) << text;
    // An all-zero password (protection off) is masked too: the field is shown, its bytes not.
    write.fill(0);
    write[1] = CMD_SET_NVRAM_PARAM;
    write[2] = NVRAM_CHIP_SETTINGS;
    // Skips "[00]" and the 19 bytes before the password, 61 characters. Comparing the whole rest
    // also shows that nothing follows the masked field.
    EXPECT_EQ(TracingHidHost::FormatReport(write, true).substr(4 + 19 * 3),
              " ** ** ** ** ** ** ** **");
    // Other NVRAM blocks carry no password.
    write[2] = NVRAM_SPI_SETTINGS;
    write[20] = 0x61;
    EXPECT_EQ(TracingHidHost::FormatReport(write, true).find("**"), std::string::npos);
}

// Takes the simulator's own event log as the reference: each read or write it saw must have its
// line in the trace, in the same order.
TEST_F(TraceTest, EveryReportSentAndReceivedIsOneLineWithATimeStamp) {
    ASSERT_TRUE(settings.GetConnectionStatus());
    // Connecting has already produced lines and events. Marking the one and clearing the other
    // starts both records at the same point.
    const std::size_t before = lines.size();
    sim.ClearEvents();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);

    std::vector<std::string> expected;
    for (const Sim::SimHost::Event& e : sim.Events()) {
        if (e.kind == Sim::SimHost::Event::Kind::Write) {
            expected.push_back("> " + TracingHidHost::FormatReport(e.wire, true));
        } else if (e.kind == Sim::SimHost::Event::Kind::Read) {
            expected.push_back("< " + TracingHidHost::FormatReport(e.wire, false));
        }
    }
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(lines.size() - before, expected.size());
    const std::regex form(R"(\[ *\d+\.\d{6}\] #\d+ ([<>] .*))");
    double previous = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::smatch m;
        const std::string& line = lines[before + i];
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        EXPECT_EQ(m[1].str(), expected[i]);
        // Drops the "["; stod skips the padding blanks and stops at "]".
        const double at = std::stod(line.substr(1));
        // Two lines may carry the same time, so equality is accepted.
        EXPECT_GE(at, previous);
        previous = at;
    }
    EXPECT_EQ(expected[0], "> [00] 10");
}

TEST_F(TraceTest, ThePasswordNeverAppearsInTheTrace) {
    ASSERT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(settings.SetPasswdEnStatus(true, "hunter22"), 0);
    EXPECT_EQ(functions.EnterAccessPasswd("hunter22"), 0);
    // The chip got the password: tracing changed nothing on the wire.
    EXPECT_EQ(sim.Chip(chip).State().password,
              (std::array<std::uint8_t, 8>{'h', 'u', 'n', 't', 'e', 'r', '2', '2'}));
    // Exactly one line each for password entry and for the chip-settings write. This keeps the
    // search below from passing merely because nothing was traced, and makes the [0] further down
    // valid.
    ASSERT_EQ(With("> [00] 70").size(), 1u);
    ASSERT_EQ(With("> [00] 60 20").size(), 1u);
    // Covers responses too, which are traced unmasked, so the chip must not echo the password
    // either.
    for (const std::string& line : lines) {
        // 'h' 'u' 'n' 't' in hex, in a row.
        EXPECT_EQ(line.find("68 75 6e 74"), std::string::npos) << line;
    }
    EXPECT_NE(With("> [00] 70")[0].find("** ** ** ** ** ** ** **"), std::string::npos);
}

TEST_F(TraceTest, OpensClosesSleepsAndFailuresAreTraced) {
    ASSERT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(With("list: 1 HID interfaces").size(), 1u);
    EXPECT_FALSE(With("open ").empty());
    sim.FailNext(chip, HidHost::Access::Read, HidHost::Outcome::TimedOut);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);
    EXPECT_EQ(With("< timed out after 1000 ms").size(), 1u);
    EXPECT_FALSE(With("close #").empty());
    // An SPI transfer polls the engine with pauses between.
    ASSERT_TRUE(settings.GetConnectionStatus());
    // TxferSpiData takes no length, so the size set here has to match the one-byte buffers.
    EXPECT_EQ(settings.SetSpiTxferSize(CURRENT_SETTINGS_ONLY, 1), 0);
    std::uint8_t tx[1] = {0x9f}, rx[1] = {};
    EXPECT_EQ(functions.TxferSpiData(tx, rx), 0);
    EXPECT_FALSE(With("sleep ").empty());
}

// Without a callback the trace writes to standard error and ends each line itself. The inner scope
// destroys the settings and the trace before the captured text is fetched.
TEST(TraceDefaultSink, LinesGoToStandardError) {
    Sim::SimHost sim;
    sim.AddChip(kVid, kPid);
    testing::internal::CaptureStderr();
    {
        TracingHidHost trace(sim);
        Sim::ScopedHost use(trace);
        DevSettings settings(kVid, kPid);
        EXPECT_TRUE(settings.GetConnectionStatus());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("list: 1 HID interfaces\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace Tarvik::Test
