// The tarvik tool end to end: each test runs the built program against its simulated chips, with
// a state file of its own, and checks exit statuses, text and JSON output, and what a later
// invocation sees.
#include <tarvik/Version.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

struct Result {
    int status = -1;
    std::string out;
    std::string err;

    Json Parsed() const {
        Json json = Json::parse(out, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << "not JSON:\n" << out;
        return json.is_discarded() ? Json::object() : json;
    }
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of this test's own in the system's temporary folder.
        const auto base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const auto dir = base / ("tarvik-tool-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(dir)) {
                dir_ = dir.generic_string();
            }
        }
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string File(const std::string& name) const { return dir_ + "/" + name; }
    std::string State() const { return File("state.json"); }

    // Runs the tool with `args` and `input` on standard input, without a terminal or console
    // (so that it has none to ask for passwords).
    Result Run(const std::vector<std::string>& args, const std::string& input = "") {
        const std::string in = File("stdin"), out = File("stdout"), err = File("stderr");
        Spit(in, input);
        Result result;
        result.status = Spawn(args, in, out, err);
        result.out = Slurp(out);
        result.err = Slurp(err);
#ifdef _WIN32
        // Text on Windows ends its lines with CR LF.
        for (std::string* text : {&result.out, &result.err}) {
            std::string lf;
            for (std::size_t i = 0; i < text->size(); ++i) {
                if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) {
                    lf += (*text)[i];
                }
            }
            *text = lf;
        }
#endif
        return result;
    }

#ifdef _WIN32
    // One argument as the C runtime's command-line parser takes it back.
    static std::string Quote(const std::string& arg) {
        std::string quoted = "\"";
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            quoted += c;
        }
        quoted.append(backslashes * 2, '\\');
        return quoted + "\"";
    }

    int Spawn(const std::vector<std::string>& args, const std::string& in, const std::string& out,
              const std::string& err) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
            return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = open(in, GENERIC_READ, OPEN_EXISTING);
        startup.hStdOutput = open(out, GENERIC_WRITE, CREATE_ALWAYS);
        startup.hStdError = open(err, GENERIC_WRITE, CREATE_ALWAYS);
        std::string command = Quote(TARVIK_TOOL_PATH);
        for (const std::string& a : args) {
            command += " " + Quote(a);
        }
        // The arguments are UTF-8; the tool gets them as the system's UTF-16 command line.
        std::wstring wide(command.size() + 1, L'\0');
        wide.resize(static_cast<std::size_t>(
            ::MultiByteToWideChar(CP_UTF8, 0, command.data(), static_cast<int>(command.size()),
                                  wide.data(), static_cast<int>(wide.size()))));
        PROCESS_INFORMATION process{};
        DWORD status = 255;
        if (::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                             nullptr, nullptr, &startup, &process)) {
            ::WaitForSingleObject(process.hProcess, INFINITE);
            ::GetExitCodeProcess(process.hProcess, &status);
            ::CloseHandle(process.hProcess);
            ::CloseHandle(process.hThread);
        }
        for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
            ::CloseHandle(h);
        }
        return static_cast<int>(status);
    }
#else
    int Spawn(const std::vector<std::string>& args, const std::string& in, const std::string& out,
              const std::string& err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        std::vector<std::string> argv{TARVIK_TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        pid_t pid = 0;
        int result = -1;
        if (posix_spawn(&pid, TARVIK_TOOL_PATH, &actions, &attr, cargv.data(), environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        return result;
    }
#endif

    // The tool against the simulated chip whose state this test keeps.
    Result Sim(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--simulate", "--sim-state", State()});
        return Run(args, input);
    }

    // As Sim with --json; expects success and returns the parsed output.
    Json SimJson(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), "--json");
        const Result r = Sim(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        Json json = r.Parsed();
        EXPECT_EQ(json.value("ok", false), true) << r.out;
        return json;
    }

    // Expects success with nothing on standard output (what scripts expect of a change).
    void Quiet(const std::vector<std::string>& args, const std::string& input = "") {
        const Result r = Sim(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // The chip state the last invocation kept.
    Json KeptChip(int index = 0) {
        return Json::parse(Slurp(State())).at("chips").at(index).at("state");
    }

    std::string dir_;
};

// --- help, command line, udev rule --------------------------------------------------------

TEST_F(ToolTest, HelpOfEveryCommandNamesItsOptions) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
        {{"--help"}, {"--vid",       "--pid",   "--device",  "--serial",   "--json", "--simulate",
                      "--sim-state", "list",    "status",    "info",       "spi",    "gpio",
                      "eeprom",      "usb",     "events",    "password",   "lock",   "udev-rule",
                      "wait",        "--trace", "--version", "Exit status"}},
        {{"wait", "--help"}, {"--timeout", "--serial"}},
        {{"gpio", "get", "--help"}, {"PIN..."}},
        {{"list", "--help"}, {"index", "serial"}},
        {{"status", "--help"}, {"bus"}},
        {{"info", "--help"}, {"both copies"}},
        {{"events", "--help"}, {"interrupt pin"}},
        {{"udev-rule", "--help"}, {"udev"}},
        {{"spi", "--help"}, {"transfer", "config", "cancel", "release"}},
        {{"spi", "transfer", "--help"}, {"--in", "--out", "transfer size"}},
        {{"spi", "config", "--help"},
         {"--current", "--power-up", "--both", "--bit-rate", "--idle-cs", "--active-cs",
          "--cs-to-data-delay", "--data-to-data-delay", "--data-to-cs-delay", "--txfer-size",
          "--mode"}},
        {{"spi", "cancel", "--help"}, {"Cancel"}},
        {{"spi", "release", "--help"}, {"release"}},
        {{"gpio", "--help"}, {"get", "set", "config"}},
        {{"gpio", "set", "--help"}, {"--dir", "--val", "PIN=VALUE..."}},
        {{"gpio", "config", "--help"},
         {"--designations", "--pin", "--default-output", "--default-dir", "--interrupt-mode",
          "--wakeup", "--bus-release", "--both"}},
        {{"eeprom", "--help"}, {"read", "write", "dump", "load"}},
        {{"eeprom", "dump", "--help"}, {"--out"}},
        {{"eeprom", "load", "--help"}, {"--offset"}},
        {{"usb", "--help"},
         {"--new-vid", "--new-pid", "--power", "--remote-wakeup", "--current", "--manufacturer",
          "--product"}},
        {{"password", "--help"}, {"enter", "set", "change", "disable"}},
        {{"password", "enter", "--help"}, {"--password-stdin"}},
        {{"password", "change", "--help"}, {"--password-stdin"}},
        {{"lock", "--help"}, {"--confirm-permanent-lock"}},
    };
    for (const auto& [args, words] : cases) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << args.front();
        for (const std::string& word : words) {
            EXPECT_NE(r.out.find(word), std::string::npos) << args.front() << ": " << word;
        }
    }
}

TEST_F(ToolTest, WrongCommandLinesExitWithTwoAndSayWhy) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "give one of the commands list, status"},
        {{"spi"}, "give one of the commands transfer, config, cancel, release"},
        {{"spi", "frob"}, "frob"},
        {{"frobnicate"}, "frobnicate"},
        {{"list"}, "--vid and --pid are required for real devices"},
        {{"--vid", "04d8", "--pid", "0x00de", "status"}, "0x04d8"},
        {{"--vid", "0x10000", "--pid", "1", "status"}, "out of range"},
        {{"--device", "0", "--serial", "X", "--simulate", "status"}, "excludes"},
        {{"--sim-state", "x.json", "status"}, "--simulate"},
        {{"--simulate", "spi", "config", "--mode", "4"}, "--mode"},
        {{"--simulate", "spi", "config", "--current", "--both"}, "excludes"},
        {{"--simulate", "gpio", "config", "--interrupt-mode", "5"}, "--interrupt-mode"},
        {{"--simulate", "gpio", "set"}, "--dir"},
        {{"--simulate", "eeprom", "read", "256"}, "out of range"},
        {{"--simulate", "eeprom", "write", "0xff", "01", "02"}, "past the end"},
        {{"--simulate", "usb", "--current", "99"}, "--current"},
        {{"--simulate", "usb", "--product", std::string(30, 'x')}, "at most 29"},
        {{"--simulate", "spi", "transfer", "zz"}, "not hexadecimal"},
    };
    for (const auto& [args, words] : cases) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args.back()) << r.err;
        EXPECT_NE(r.err.find(words), std::string::npos) << words << " in:\n" << r.err;
    }
}

TEST_F(ToolTest, VersionIsTheProjectVersion) {
    const Result r = Run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("tarvik ") + TARVIK_VERSION_STRING + "\n");
}

TEST_F(ToolTest, TraceShowsEveryReportOnStandardErrorWithThePasswordMasked) {
    const Result plain = Sim({"status"});
    const Result traced = Sim({"--trace", "status"});
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, plain.out);  // standard output stays as it is
    EXPECT_EQ(plain.err, "");
    // Four status reads: four requests and four answers, each with a time stamp.
    std::istringstream lines(traced.err);
    int sent = 0, received = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.front(), '[') << line;
        sent += line.find("> [00] 10") != std::string::npos;
        received += line.find("< [00] 10") != std::string::npos;
    }
    EXPECT_EQ(sent, 4) << traced.err;
    EXPECT_EQ(received, 4) << traced.err;

    EXPECT_EQ(Sim({"password", "set", "--password-stdin"}, "s3cret!!\n").status, 0);
    const Result entered = Sim({"--trace", "password", "enter", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(entered.status, 0) << entered.err;
    EXPECT_NE(entered.err.find("> [00] 70 00 00 00 ** ** ** ** ** ** ** **\n"), std::string::npos)
        << entered.err;
    EXPECT_EQ(entered.err.find("73 33 63 72"), std::string::npos) << entered.err;  // "s3cr"
}

TEST_F(ToolTest, UdevRuleIsExactlyTheTemplate) {
    const Result r = Run({"--vid", "0x04D8", "--pid", "222", "udev-rule"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "# Tarvik chip 04d8:00de: access for the logged-in user\n"
              "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"04d8\", ATTRS{idProduct}==\"00de\", "
              "TAG+=\"uaccess\"\n");
    const Result simulated = Run({"--simulate", "udev-rule"});
    EXPECT_NE(simulated.out.find("ATTRS{idVendor}==\"1234\", ATTRS{idProduct}==\"5678\""),
              std::string::npos);
}

// --- devices ----------------------------------------------------------------------------

TEST_F(ToolTest, ListShowsEverySimulatedChipAndTheSelection) {
    Json list = SimJson({"--sim-chips", "3", "list"});
    ASSERT_EQ(list["devices"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const Json& d = list["devices"][i];
        EXPECT_EQ(d["index"], i);
        EXPECT_EQ(d["serial"], "TV00000" + std::to_string(i + 1));
        EXPECT_EQ(d["connected"], true);
        EXPECT_EQ(d["selected"], i == 0);
        EXPECT_FALSE(d["path"].get<std::string>().empty());
    }
    EXPECT_EQ(list["vid"], 0x1234);
    EXPECT_EQ(list["pid"], 0x5678);

    // The state file now holds three chips; selection by serial number.
    list = SimJson({"--serial", "TV000003", "list"});
    EXPECT_EQ(list["devices"][2]["selected"], true);
    EXPECT_EQ(list["devices"][0]["selected"], false);

    const Result text = Sim({"--device", "1", "list"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("index"), std::string::npos);
    EXPECT_NE(text.out.find("TV000002  *"), std::string::npos) << text.out;
}

TEST_F(ToolTest, CommandsWorkOnTheDeviceSelectedBySerialOrIndex) {
    Quiet({"--sim-chips", "2", "--serial", "TV000002", "eeprom", "write", "0", "5a"});
    EXPECT_EQ(KeptChip(0)["eeprom"].get<std::string>().substr(0, 2), "00");
    EXPECT_EQ(KeptChip(1)["eeprom"].get<std::string>().substr(0, 2), "5a");
    EXPECT_EQ(SimJson({"--device", "1", "eeprom", "read", "0"})["bytes"], "5a");

    Result r = Sim({"--serial", "NOPE", "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("serial number NOPE"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("TV000001, TV000002"), std::string::npos) << r.err;

    r = Sim({"--device", "7", "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-102 ERR_DEV_INDEX: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tarvik list"), std::string::npos) << r.err;
}

TEST_F(ToolTest, WaitEndsWithZeroOnceTheChipIsThereAndOneOnTimeOut) {
    // The simulated host's clock is virtual: a time-out costs the test no real time.
    const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases{
        {{"wait", "--timeout", "1"}, 0, "device 0 (sim://tarvik/0) attached\n"},
        {{"wait"}, 0, "device 0 (sim://tarvik/0) attached\n"},
        {{"--sim-chips", "2", "wait", "--serial", "TV000002", "--timeout", "5"},
         0,
         "device 1 (sim://tarvik/1) attached\n"},
        {{"--sim-chips", "2", "wait", "--serial", "NOPE", "--timeout", "5"}, 1, ""},
        {{"--vid", "0x1111", "wait", "--timeout", "2.5"}, 1, ""},
        {{"--vid", "0x1111", "wait", "--timeout", "0"}, 1, ""},
    };
    for (const auto& [args, status, out] : cases) {
        std::vector<std::string> all{"--simulate"};
        all.insert(all.end(), args.begin(), args.end());
        const Result r = Run(all);
        EXPECT_EQ(r.status, status) << args.back() << r.err;
        EXPECT_EQ(r.out, out);
        if (status == 1) {
            EXPECT_NE(r.err.find("attached within"), std::string::npos) << r.err;
        }
    }
    const Result named =
        Run({"--simulate", "--vid", "0x1111", "--json", "wait", "--timeout", "2.5"});
    EXPECT_EQ(named.Parsed()["error"]["message"],
              "no Tarvik device with ID 1111:5678 attached within 2.5 s");
    EXPECT_EQ(Run({"--simulate", "wait", "--timeout", "-1"}).status, 2);
}

TEST_F(ToolTest, NoDeviceWithTheIdsIsAFailure) {
    const Result r = Sim({"--vid", "0x1111", "--pid", "0x2222", "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no Tarvik device with ID 1111:2222 found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1234:5678"), std::string::npos) << r.err;

    const Result list = Sim({"--json", "--vid", "0x1111", "--pid", "0x2222", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(list.Parsed()["devices"].empty());
}

TEST_F(ToolTest, StatusReportsTheChipStatus) {
    const Json status = SimJson({"status"});
    EXPECT_EQ(status["spiBusOwner"], 0);
    EXPECT_EQ(status["busReleaseRequest"], 0);
    EXPECT_EQ(status["passwdAttempts"], 0);
    EXPECT_EQ(status["passwdAccessGranted"], false);
    EXPECT_EQ(status["device"]["index"], 0);

    const Result text = Sim({"status"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("password access      not granted"), std::string::npos) << text.out;
}

TEST_F(ToolTest, InfoShowsEverythingInAlignedTablesAndJson) {
    const Json info = SimJson({"info"});
    EXPECT_EQ(info["usb"]["vid"], 0x1234);
    EXPECT_EQ(info["usb"]["pid"], 0x5678);
    EXPECT_EQ(info["usb"]["power"], "bus");
    EXPECT_EQ(info["usb"]["currentMa"], 100);
    EXPECT_EQ(info["usb"]["manufacturer"], "Tarvik");
    EXPECT_EQ(info["usb"]["product"], "Tarvik USB-SPI bridge");
    EXPECT_EQ(info["usb"]["serial"], "TV000001");
    EXPECT_EQ(info["spiSettings"]["current"]["bitRate"], 1000000);
    EXPECT_EQ(info["spiSettings"]["powerUp"]["txferSize"], 4);
    EXPECT_EQ(info["chipSettings"]["current"]["defaultDirection"], 0x01FF);
    EXPECT_EQ(info["chipSettings"]["powerUp"]["pinDesignations"].size(), 9u);
    EXPECT_EQ(info["gpio"]["direction"], 0x01FF);
    EXPECT_EQ(info["eventCount"], 0);
    EXPECT_EQ(info["protection"], "open");
    EXPECT_EQ(info["status"]["passwdAttempts"], 0);

    const Result text = Sim({"info"});
    EXPECT_EQ(text.status, 0) << text.err;
    for (const char* line : {
             "SPI settings           current  power-up",
             "bit rate (bit/s)       1000000  1000000",
             "transfer size (bytes)  4        4",
             "chip settings            current            power-up",
             "pin designations (0..8)  0,0,0,0,0,0,0,0,0  0,0,0,0,0,0,0,0,0",
             "default direction        0x01FF             0x01FF",
             "serial number           TV000001",
             "protection           open",
             "GPIO direction       0x01FF (pins 8..0: 111111111)",
         }) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in:\n" << text.out;
    }
}

// --- SPI ---------------------------------------------------------------------------------

TEST_F(ToolTest, SpiConfigChangesTheCopiesAskedForAndSaysWhichPowerUpCopy) {
    Quiet({"spi", "config", "--txfer-size", "8", "--mode", "1"});
    Json shown = SimJson({"spi", "config", "--both"});
    EXPECT_EQ(shown["current"]["txferSize"], 8);
    EXPECT_EQ(shown["current"]["mode"], 1);
    EXPECT_EQ(shown["current"]["bitRate"], 1000000);  // untouched
    EXPECT_EQ(shown["powerUp"]["txferSize"], 4);

    Result r = Sim({"spi", "config", "--power-up", "--bit-rate", "0x7A120"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("SPI settings: changed the power-up copy"), std::string::npos) << r.out;
    shown = SimJson({"spi", "config", "--power-up"});
    EXPECT_EQ(shown["powerUp"]["bitRate"], 500000);
    EXPECT_EQ(shown["powerUp"]["txferSize"], 4);
    EXPECT_FALSE(shown.contains("current"));

    // Both copies: each keeps its own other fields.
    const Json both =
        SimJson({"spi", "config", "--both", "--idle-cs", "0x00FF", "--cs-to-data-delay", "3",
                 "--data-to-data-delay", "4", "--data-to-cs-delay", "5", "--active-cs", "0x00FE"});
    EXPECT_EQ(both["changed"], Json::array({"current", "power-up"}));
    shown = SimJson({"spi", "config", "--both"});
    for (const char* copy : {"current", "powerUp"}) {
        EXPECT_EQ(shown[copy]["idleCs"], 0xFF);
        EXPECT_EQ(shown[copy]["activeCs"], 0xFE);
        EXPECT_EQ(shown[copy]["csToDataDelay"], 3);
        EXPECT_EQ(shown[copy]["dataToDataDelay"], 4);
        EXPECT_EQ(shown[copy]["dataToCsDelay"], 5);
    }
    EXPECT_EQ(shown["current"]["txferSize"], 8);
    EXPECT_EQ(shown["powerUp"]["bitRate"], 500000);
    EXPECT_EQ(KeptChip()["spiPowerUp"]["dataToCsDly"], 5);
}

// The simulated chip has a NOR flash on its SPI bus; each transaction is one flash command.
TEST_F(ToolTest, SpiTransferOfHexBytes) {
    const Result r = Sim({"spi", "transfer", "9f", "0x00", "00:00"});  // read identification
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ff a5 40 10\n");
    const Json json = SimJson({"spi", "transfer", "9f000000"});
    EXPECT_EQ(json["received"], "ffa54010");
    EXPECT_EQ(json["transactions"], 1);
    EXPECT_EQ(json["txferSize"], 4);
}

TEST_F(ToolTest, SpiTransferOfTheWrongSizeSaysSoAndHowToChangeIt) {
    Result r = Sim({"spi", "transfer", "01", "02"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("2 bytes given, but the chip's transfer size is 4 bytes"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tarvik spi config --txfer-size 2"), std::string::npos) << r.err;

    Spit(File("odd.bin"), "12345");
    r = Sim({"spi", "transfer", "--in", File("odd.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds 5 bytes"), std::string::npos) << r.err;

    r = Sim({"--json", "spi", "transfer", "01"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Parsed()["ok"], false);
    EXPECT_NE(r.Parsed()["error"]["hint"].get<std::string>().find("--txfer-size"),
              std::string::npos);
}

TEST_F(ToolTest, SpiTransferOfFilesRunsTransactionAfterTransaction) {
    Quiet({"spi", "config", "--txfer-size", "8"});
    // Write enable, program four bytes at 0x10, two status reads, read back.
    const std::string commands =
        std::string("\x06\0\0\0\0\0\0\0", 8) + std::string("\x02\0\0\x10\xde\xad\xbe\xef", 8) +
        std::string("\x05\0\0\0\0\0\0\0", 8) + std::string("\x03\0\0\x10\0\0\0\0", 8);
    Spit(File("in.bin"), commands);
    const Json json =
        SimJson({"spi", "transfer", "--in", File("in.bin"), "--out", File("out.bin")});
    EXPECT_EQ(json["transactions"], 4);
    EXPECT_EQ(json["bytes"], 32);
    const std::string out = Slurp(File("out.bin"));
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out.substr(17, 3), std::string("\x01\x01\x00", 3));  // busy twice, then done
    EXPECT_EQ(out.substr(28, 4), "\xde\xad\xbe\xef");

    // The flash keeps its memory, and its write-enable latch, between invocations.
    EXPECT_EQ(SimJson({"spi", "transfer", "03 00 00 10 00 00 00 00"})["received"],
              "ffffffffdeadbeef");
    EXPECT_EQ(Sim({"spi", "transfer", "06 00 00 00 00 00 00 00"}).status, 0);
    EXPECT_EQ(SimJson({"spi", "transfer", "05 00 00 00 00 00 00 00"})["received"],
              "ff02020202020202");
    EXPECT_EQ(Sim({"spi", "transfer", "02 00 00 20 12 34 00 00"}).status, 0);
    EXPECT_EQ(SimJson({"spi", "transfer", "03 00 00 20 00 00 00 00"})["received"],
              "ffffffff12340000");

    // A restart clears the latch and brings back the power-up transfer size.
    EXPECT_EQ(Sim({"spi", "transfer", "06 00 00 00 00 00 00 00"}).status, 0);
    EXPECT_EQ(SimJson({"--sim-power-cycle", "spi", "transfer", "05 00 00 00"})["received"],
              "ff000000");
}

TEST_F(ToolTest, SpiCancelAndReleaseAreQuiet) {
    Quiet({"spi", "cancel"});
    Quiet({"spi", "release"});
    EXPECT_EQ(SimJson({"spi", "cancel"})["ok"], true);
}

// --- GPIO --------------------------------------------------------------------------------

TEST_F(ToolTest, GpioWordsAreSetAndReadBack) {
    Quiet({"gpio", "set", "--dir", "0x0F0", "--val", "0b101010101"});
    Json gpio = SimJson({"gpio", "get"});
    EXPECT_EQ(gpio["direction"], 0x0F0);
    // Output pins show the value word, input pins (direction 1) their levels (all low).
    EXPECT_EQ(gpio["value"], 0x155 & ~0x0F0);
    EXPECT_EQ(KeptChip()["gpioVal"], 0x155);

    const Result text = Sim({"gpio", "get"});
    EXPECT_NE(text.out.find("direction  0x00F0"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("0 1 1 1 1 0 0 0 0"), std::string::npos) << text.out;
}

TEST_F(ToolTest, GpioPinsAreSetByReadModifyWriteAndReadOneByOne) {
    Quiet({"gpio", "set", "--dir", "0", "--val", "0x100"});  // all outputs, pin 8 high
    Quiet({"gpio", "set", "3=1", "5=1"});
    EXPECT_EQ(KeptChip()["gpioVal"], 0x128);  // pin 8 kept
    Quiet({"gpio", "set", "8=0", "0=1"});
    EXPECT_EQ(KeptChip()["gpioVal"], 0x029);

    const Result one = Sim({"gpio", "get", "3"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "1\n");
    EXPECT_EQ(Sim({"gpio", "get", "8", "0", "4"}).out, "0 1 0\n");
    const Json all = SimJson({"gpio", "get"});
    ASSERT_EQ(all["pins"].size(), 9u);
    for (int pin = 0; pin < 9; ++pin) {
        EXPECT_EQ(all["pins"][pin]["pin"], pin);
        EXPECT_EQ(all["pins"][pin]["value"], (0x029 >> pin) & 1) << pin;
        EXPECT_EQ(all["pins"][pin]["direction"], 0) << pin;
    }
    EXPECT_EQ(SimJson({"gpio", "get", "5"})["pins"],
              Json::parse(R"([{"pin":5,"value":1,"direction":0}])"));

    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong{
        {{"gpio", "set", "9=1"}, "at most 8"},
        {{"gpio", "set", "3=2"}, "at most 1"},
        {{"gpio", "set", "3"}, "PIN=VALUE"},
        {{"gpio", "set", "3=1", "3=0"}, "given twice"},
        {{"gpio", "set", "3=1", "--val", "1"}, "not both"},
        {{"gpio", "get", "9"}, "at most 8"},
    };
    for (const auto& [args, words] : wrong) {
        const Result r = Sim(args);
        EXPECT_EQ(r.status, 2) << args[2];
        EXPECT_NE(r.err.find(words), std::string::npos) << words << " in:\n" << r.err;
    }
    EXPECT_EQ(KeptChip()["gpioVal"], 0x029);  // nothing changed by a wrong command line
}

TEST_F(ToolTest, GpioConfigChangesPinsDefaultsAndOptions) {
    Result r =
        Sim({"gpio", "config", "--power-up", "--pin", "3=2", "--pin", "8=1", "--default-output",
             "0x0003", "--interrupt-mode", "2", "--wakeup", "on", "--bus-release", "on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("chip settings: changed the power-up copy"), std::string::npos);
    Json shown = SimJson({"gpio", "config", "--both"});
    const Json& up = shown["powerUp"];
    EXPECT_EQ(up["pinDesignations"], Json::array({0, 0, 0, 2, 0, 0, 0, 0, 1}));
    EXPECT_EQ(up["defaultOutput"], 3);
    EXPECT_EQ(up["defaultDirection"], 0x01FF);
    EXPECT_EQ(up["interruptMode"], 2);
    EXPECT_EQ(up["remoteWakeup"], true);
    EXPECT_EQ(up["busRelease"], true);
    EXPECT_EQ(shown["current"]["interruptMode"], 0);
    EXPECT_EQ(shown["current"]["pinDesignations"][3], 0);

    Quiet({"gpio", "config", "--designations", "1,1,1,1,1,1,1,1,1", "--default-dir", "0"});
    shown = SimJson({"gpio", "config"});
    EXPECT_EQ(shown["current"]["pinDesignations"], Json::array({1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(shown["current"]["defaultDirection"], 0);

    // At power-up the chip takes the power-up copy.
    shown = SimJson({"--sim-power-cycle", "gpio", "config"});
    EXPECT_EQ(shown["current"]["interruptMode"], 2);
    EXPECT_EQ(SimJson({"gpio", "get"})["direction"], 0x01FF);
}

// --- EEPROM ------------------------------------------------------------------------------

TEST_F(ToolTest, EepromWriteReadDumpAndLoadAcrossInvocations) {
    Quiet({"eeprom", "write", "0x10", "de", "ad", "be", "ef"});
    Result r = Sim({"eeprom", "read", "0x10", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "de ad be ef\n");
    EXPECT_EQ(SimJson({"eeprom", "read", "17"})["bytes"], "ad");

    r = Sim({"eeprom", "dump"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("10: de ad be ef 00 00 00 00 00 00 00 00 00 00 00 00  |................|"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nf0: "), std::string::npos);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 16);

    Spit(File("image.bin"), "Hello");
    Quiet({"eeprom", "load", File("image.bin"), "--offset", "0xF0"});
    EXPECT_EQ(SimJson({"eeprom", "read", "0xF0", "5"})["bytes"], "48656c6c6f");

    Quiet({"eeprom", "dump", "--out", File("dump.bin")});
    const std::string dump = Slurp(File("dump.bin"));
    ASSERT_EQ(dump.size(), 256u);
    EXPECT_EQ(dump.substr(0xF0, 5), "Hello");
    EXPECT_EQ(static_cast<unsigned char>(dump[0x13]), 0xEF);
}

TEST_F(ToolTest, EepromLoadOfAFileThatDoesNotFitWritesNothing) {
    Spit(File("big.bin"), std::string(20, 'x'));
    const Result r = Sim({"eeprom", "load", File("big.bin"), "--offset", "250"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_EQ(SimJson({"eeprom", "read", "250", "6"})["bytes"], "000000000000");

    const Result missing = Sim({"eeprom", "load", File("missing.bin")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

// --- USB ---------------------------------------------------------------------------------

TEST_F(ToolTest, UsbParametersAreChangedInThePowerUpCopy) {
    Result r = Sim({"usb", "--manufacturer", "Acme Systèmes", "--product", "Bridge", "--current",
                    "200", "--power", "self", "--remote-wakeup", "on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("changed the power-up copy"), std::string::npos) << r.out;
    const Json usb = SimJson({"usb"})["usb"];
    EXPECT_EQ(usb["manufacturer"], "Acme Systèmes");
    EXPECT_EQ(usb["product"], "Bridge");
    EXPECT_EQ(usb["currentMa"], 200);
    EXPECT_EQ(usb["power"], "self");
    EXPECT_EQ(usb["remoteWakeupCapable"], true);
    EXPECT_EQ(usb["serial"], "TV000001");

    // Only one of the power options: the other stays.
    EXPECT_EQ(Sim({"usb", "--remote-wakeup", "off"}).status, 0);
    EXPECT_EQ(SimJson({"usb"})["usb"]["power"], "self");
}

TEST_F(ToolTest, NewUsbIdsTakeEffectWhenTheChipRestarts) {
    const Result r = Sim({"usb", "--new-vid", "0x04d8", "--new-pid", "0x00de"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--vid and --pid"), std::string::npos) << r.out;
    EXPECT_EQ(SimJson({"usb"})["usb"]["vid"], 0x04d8);
    EXPECT_EQ(SimJson({"list"})["vid"], 0x1234);  // still enumerated as before
    const Json after = SimJson({"--sim-power-cycle", "list"});
    EXPECT_EQ(after["vid"], 0x04d8);
    EXPECT_EQ(after["pid"], 0x00de);
    EXPECT_EQ(after["devices"].size(), 1u);
}

// --- events, hand-written state -----------------------------------------------------------

TEST_F(ToolTest, EventsCountFromAHandWrittenState) {
    Spit(State(),
         R"({"format": "tarvik-sim-state", "version": 1,
             "chips": [{"state": {"eventCount": 513, "gpioInputs": 7}}]})");
    const Result r = Sim({"events"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "513\n");
    EXPECT_EQ(SimJson({"events"})["eventCount"], 513);
    EXPECT_EQ(SimJson({"gpio", "get"})["value"], 7);  // all pins inputs from the factory

    Spit(State(), "{ not json");
    const Result broken = Sim({"events"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("cannot use the simulator state"), std::string::npos);
}

TEST_F(ToolTest, WithoutAStateFileEveryRunStartsFromTheFactory) {
    const Result write = Run({"--simulate", "eeprom", "write", "0", "77"});
    EXPECT_EQ(write.status, 0) << write.err;
    const Result read = Run({"--simulate", "eeprom", "read", "0"});
    EXPECT_EQ(read.out, "00\n");
}

// --- access protection --------------------------------------------------------------------

TEST_F(ToolTest, PasswordProtectsThePowerUpSettings) {
    Result r = Sim({"password", "set", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("changed the power-up copy"), std::string::npos);
    EXPECT_EQ(SimJson({"info"})["protection"], "password");

    // After a restart the power-up settings are refused until the password is entered.
    r = Sim({"--sim-power-cycle", "spi", "config", "--power-up", "--mode", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-503 ERR_PASSWD_REQUIRED: the chip refuses access until the access "
                         "password is entered"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tarvik password enter"), std::string::npos) << r.err;
    r = Sim({"--json", "spi", "config", "--power-up", "--mode", "2"});
    EXPECT_EQ(r.Parsed()["error"]["code"], -503);
    EXPECT_EQ(r.Parsed()["error"]["name"], "ERR_PASSWD_REQUIRED");
    Quiet({"spi", "config", "--current", "--mode", "2"});  // the current copy is not protected

    r = Sim({"password", "enter", "--password-stdin"}, "wrong!!!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-3 ERR_PASSWD_STATUS_FD"), std::string::npos) << r.err;
    EXPECT_EQ(SimJson({"status"})["passwdAttempts"], 1);

    Quiet({"password", "enter", "--password-stdin"}, "s3cret!!\n");
    r = Sim({"spi", "config", "--power-up", "--mode", "2"});
    EXPECT_EQ(r.status, 0) << r.err;

    r = Sim({"--sim-power-cycle", "password", "change", "--password-stdin"},
            "s3cret!!\nn3wpass!\n");
    EXPECT_EQ(r.status, 0) << r.err;
    r = Sim({"--sim-power-cycle", "password", "disable", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.status, 1);
    r = Sim({"--sim-power-cycle", "password", "disable", "--password-stdin"}, "n3wpass!\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SimJson({"info"})["protection"], "open");
    EXPECT_EQ(Sim({"password", "disable", "--password-stdin"}).out,
              "password protection is off already\n");
}

TEST_F(ToolTest, TooManyWrongPasswordsBlockTheChip) {
    ASSERT_EQ(Sim({"password", "set", "--password-stdin"}, "s3cret!!\n").status, 0);
    for (int attempt = 1; attempt <= 6; ++attempt) {
        const Result r = Sim({"password", "enter", "--password-stdin"}, "wrong!!!\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("-3 ERR_PASSWD_STATUS_FD"), std::string::npos) << attempt << r.err;
    }
    Result r = Sim({"password", "enter", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("entering the access password: -504 ERR_PASSWD_BLOCKED: the chip refuses "
                         "access because too many password attempts failed"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("hint: "), std::string::npos) << r.err;
    r = Sim({"--sim-power-cycle", "usb", "--current", "200"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-504 ERR_PASSWD_BLOCKED"), std::string::npos) << r.err;
}

TEST_F(ToolTest, PasswordsNeverComeFromTheCommandLine) {
    // No terminal and no --password-stdin: refused, with the way out.
    Result r = Sim({"password", "enter"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--password-stdin"), std::string::npos) << r.err;
    r = Sim({"password", "set", "--password-stdin"}, "");
    EXPECT_EQ(r.status, 2);
    r = Sim({"password", "set", "--password-stdin"}, "short\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("exactly 8"), std::string::npos) << r.err;
    r = Sim({"password", "set", "--password-stdin", "s3cret!!"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(SimJson({"info"})["protection"], "open");
    // The password is not echoed anywhere.
    r = Sim({"password", "set", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
    r = Sim({"password", "set", "--password-stdin"}, "0th3rpw!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("password change"), std::string::npos) << r.err;
}

TEST_F(ToolTest, LockNeedsItsConfirmationAndIsFinal) {
    Result r = Sim({"lock"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--confirm-permanent-lock"), std::string::npos) << r.err;
    r = Sim({"--json", "lock"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.Parsed()["ok"], false);
    EXPECT_EQ(r.Parsed()["error"]["usage"], true);
    EXPECT_EQ(SimJson({"info"})["protection"], "open");

    r = Sim({"lock", "--confirm-permanent-lock"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("changed the power-up copy, now permanently locked"), std::string::npos);
    EXPECT_EQ(SimJson({"info"})["protection"], "locked");

    r = Sim({"password", "set", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-502 ERR_DEV_LOCKED"), std::string::npos) << r.err;
    r = Sim({"usb", "--product", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-502 ERR_DEV_LOCKED"), std::string::npos) << r.err;
}

}  // namespace
