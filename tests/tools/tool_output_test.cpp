// What the tool says, and that it never claims what it did not do: a failed write to standard
// output fails the command, text that is not UTF-8 never breaks --json and shows escaped to a
// person, and the messages name the option that mends the failure.
#include "ToolProcess.h"

#include <nlohmann/json.hpp>

namespace Tarvik::Test {
namespace {

class ToolOutput : public ToolProcessTest {
protected:
    // The run's standard output as JSON, which must parse (as UTF-8).
    static Json Parsed(const Result& ran) {
        Json json = Json::parse(ran.out, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << "not JSON:\n" << ran.out;
        return json.is_discarded() ? Json::object() : json;
    }
};

TEST_F(ToolOutput, AFailedWriteToStandardOutputFailsTheCommand) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--simulate", "status"},
          std::vector<std::string>{"--simulate", "--json", "status"},
          std::vector<std::string>{"--simulate", "spi", "transfer", "9f", "00", "00", "00"},
          std::vector<std::string>{"--simulate", "flash", "read", "-", "--length", "16"},
          std::vector<std::string>{"--simulate", "--help"}}) {
        ToolProcess::Setup setup = Setup(args);
        setup.out = "/dev/full";
        const Result ran = RunWith(setup);
        EXPECT_EQ(ran.status, 1) << args.back() << ": " << ran.err;
        EXPECT_NE(ran.err.find("cannot write standard output: No space left on device"),
                  std::string::npos)
            << ran.err;
    }
}

// The watch, which runs until interrupted, ends when standard output cannot take its lines.
TEST_F(ToolOutput, AWatchWhoseOutputFailsEndsWithAFailure) {
    for (const char* format : {"--text", "--json"}) {
        std::vector<std::string> args{"--simulate", "watch"};
        if (std::string(format) == "--json") {
            args.insert(args.begin() + 1, "--json");
        }
        ToolProcess::Setup setup = Setup(args);
        setup.out = "/dev/full";
        const Result ran = RunWith(setup);
        EXPECT_EQ(ran.status, 1) << format << ": " << ran.err;
        EXPECT_NE(ran.err.find("cannot write standard output"), std::string::npos) << ran.err;
    }
}

TEST_F(ToolOutput, TextThatIsNotUtf8IsReplacedInJsonAndEscapedForPeople) {
    const std::string odd = File("\xff\xfe.bin");
    const Result json = RunWith({"--simulate", "--json", "flash", "write", odd});
    EXPECT_EQ(json.status, 1) << json.err;
    const Json result = Parsed(json);
    EXPECT_EQ(result.value("ok", true), false);
    EXPECT_NE(result["error"]["message"].get<std::string>().find("\xef\xbf\xbd\xef\xbf\xbd.bin"),
              std::string::npos);
    EXPECT_NE(json.err.find("\\xff\\xfe.bin"), std::string::npos) << json.err;

    const Result usage =
        RunWith({"--simulate", "--json", "flash", "write", "x", "--offset", "\xff"});
    EXPECT_EQ(usage.status, 2) << usage.err;
    EXPECT_EQ(Parsed(usage).value("ok", true), false);

    const Result read = RunWith({"--simulate", "--json", "flash", "read", odd, "--length", "16"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(Parsed(read)["out"], File("\xef\xbf\xbd\xef\xbf\xbd.bin"));
    EXPECT_EQ(Slurp(odd).size(), 16u);
    const Result text = RunWith({"--simulate", "flash", "read", odd, "--length", "16"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("into " + File("\\xff\\xfe.bin")), std::string::npos) << text.out;
}

struct MessageCase {
    const char* name;
    const char* flash;  // the state file's flash object
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;  // on standard error
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

const MessageCase kMessages[] = {
    {"UnknownSizeNamesTheOption",
     R"({"sfdp": false, "jedecId": "a54010"})",
     {"flash", "probe"},
     1,
     {"ERR_FLASH_UNKNOWN_SIZE", "--size N"}},
    {"ProtectionNamesTheOption",
     R"({"status": 12})",
     {"flash", "erase", "--offset", "0", "--length", "16"},
     1,
     {"ERR_FLASH_PROTECTED", "--unprotect"}},
    {"AContradictedSizeNamesTheWayOut",
     "{}",
     {"flash", "probe", "--size", "131072"},
     1,
     {"ERR_FLASH_SIZE", "--smaller"}},
    {"AFailedVerifyNamesTheBytes",
     "{}",
     {"flash", "verify", "@image"},
     1,
     {"first at address 0x00000000 (0x41 expected, 0xFF found)"}},
    {"WaitTakesSecondsOnly",
     "{}",
     {"wait", "--timeout", "nan"},
     2,
     {"--timeout: 'nan' is not a number of seconds: give one from 0 up"}},
    {"WaitRefusesNegativeSeconds",
     "{}",
     {"wait", "--timeout", "-1"},
     2,
     {"'-1' is not a number of seconds"}},
    {"SimChipsAgainstAnotherCount",
     "{}",
     {"--sim-chips", "2", "status"},
     2,
     {"--sim-chips 2: the simulator state", "holds 1 chip"}},
};

class ToolMessage : public ToolOutput, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ToolMessage, NamesWhatMendsIt) {
    const MessageCase& c = GetParam();
    Spit(File("chip.json"), std::string(R"({"chips": [{"flash": )") + c.flash + "}]}");
    Spit(File("image"), "A");
    std::vector<std::string> args{"--simulate", "--sim-state", File("chip.json")};
    for (const std::string& arg : c.args) {
        args.push_back(arg == "@image" ? File("image") : arg);
    }
    const Result ran = RunWith(args);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    for (const std::string& text : c.said) {
        EXPECT_NE(ran.err.find(text), std::string::npos) << text << "\n" << ran.err;
    }
    EXPECT_EQ(ran.err.find("179769"), std::string::npos) << ran.err;  // no double's range
}

INSTANTIATE_TEST_SUITE_P(Messages, ToolMessage, ::testing::ValuesIn(kMessages),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace Tarvik::Test
