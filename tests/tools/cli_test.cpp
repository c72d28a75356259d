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
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program. Start and PromptOnTerminal live in
// this branch too, and Start passes it to posix_spawn, so that the tool inherits the environment
// of the test process.
extern char** environ;
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::json;

// What one finished run left behind. On POSIX an exit status lies in 0..255, so a status of -1
// there means that the tool could not be started or waited for, and it fails a comparison with any
// expected status.
struct Result {
    int status = -1;
    std::string out;
    std::string err;

    // Parses without exceptions: text that is not JSON comes back as a discarded value, which is
    // recorded as a test failure together with the text. The caller then gets an empty object, so
    // that lookups with a default go on. An ASSERT cannot stand here, because it returns without a
    // value.
    Json Parsed() const {
        Json json = Json::parse(out, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << "not JSON:\n" << out;
        return json.is_discarded() ? Json::object() : json;
    }
};

// Reads the whole file byte for byte; binary mode keeps line ends and zero bytes as the tool wrote
// them. A file that cannot be opened reads as an empty string, the same as an empty file, so a
// caller that must tell the two apart has to check for itself.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file's contents. The stream is a temporary that closes at the end of the statement,
// so the bytes are in the file before a tool started next opens it. The string is written by its
// size, zero bytes included, and a failed write is not reported.
void Spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a folder and a state file of its own. SimJson and Quiet build on Sim, Sim on
// Run, and Run on the platform's Spawn, which starts a process and waits for it. As each call is a
// new process, whatever one call sees of an earlier one went through the files in the folder. Run
// uses the same three stream files every time, so calls through it must follow one another;
// processes that overlap need Start with file names of their own.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of this test's own in the system's temporary folder.
        const auto base = std::filesystem::temp_directory_path();
        // The names are drawn at random so that tests running at the same time, in other processes
        // too, are unlikely to ask for the same folder.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const auto dir = base / ("tarvik-tool-test-" + std::to_string(random()));
            // The call returns false when the folder exists already, and then the loop draws
            // another number instead of sharing a folder that belongs to another run. Other
            // errors, such as a temporary folder that cannot be written, throw and fail the test.
            if (std::filesystem::create_directory(dir)) {
                // Forward slashes on every platform: File joins names with "/", and several tests
                // expect the resulting path word for word in the tool's messages.
                dir_ = dir.generic_string();
            }
        }
        // Fatal, because with an empty folder name File would give paths such as "/stdin" at the
        // root of the file system. GoogleTest does not run the test body after a fatal failure
        // here.
        ASSERT_FALSE(dir_.empty());
    }
    // Removes the folder with all that the runs left in it. A test that takes write permission
    // from the folder has to give it back first, or the files in it could not be deleted.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string File(const std::string& name) const { return dir_ + "/" + name; }
    std::string State() const { return File("state.json"); }

    // Runs the tool with `args` and `input` on standard input, without a terminal or console
    // (so that it has none to ask for passwords).
    Result Run(const std::vector<std::string>& args, const std::string& input = "") {
        // The streams are files, not pipes, so the tool can write any amount without blocking on a
        // reader, and its input ends after the given bytes. With the default empty input the first
        // read already meets the end of the file.
        const std::string in = File("stdin"), out = File("stdout"), err = File("stderr");
        Spit(in, input);
        Result result;
        // Spawn returns after the tool has ended, so both output files are complete when they are
        // read below. The texts are copied into the result, since the next run overwrites the
        // files.
        result.status = Spawn(args, in, out, err);
        result.out = Slurp(out);
        result.err = Slurp(err);
#ifdef _WIN32
        // Text on Windows ends its lines with CR LF.
        for (std::string* text : {&result.out, &result.err}) {
            std::string lf;
            for (std::size_t i = 0; i < text->size(); ++i) {
                // Drops a CR that stands directly before an LF and keeps every other one:
                // "a\r\nb\rc" becomes "a\nb\rc". The size check keeps the look-ahead inside the
                // text when the last character is a CR.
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
        // Length of the run of backslashes just passed. They are held back because their spelling
        // depends on what follows: the parser takes backslashes literally unless the run ends at a
        // quotation mark.
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Before a quotation mark a run of n backslashes becomes 2n + 1: the pairs stand for
            // the n backslashes and the odd one makes the mark literal. One backslash and a mark
            // thus give three backslashes and the mark. Before any other character the run is
            // written as it was.
            quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            quoted += c;
        }
        // A run at the end of the argument meets the closing quotation mark, so it is doubled
        // without an extra one. An argument ending in one backslash gets two; with a single one
        // the parser would take the closing mark as part of the text.
        quoted.append(backslashes * 2, '\\');
        return quoted + "\"";
    }

    int Spawn(const std::vector<std::string>& args, const std::string& in, const std::string& out,
              const std::string& err) {
        // Marks the handles opened below as inheritable. Together with the TRUE passed to
        // CreateProcessW this lets the child use them as its standard streams; without either, the
        // handle values would mean nothing in the child.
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
        // UTF-16 needs at most one unit for each UTF-8 byte, so a buffer of the command's size is
        // large enough. The length is passed explicitly, so no terminating zero is converted or
        // counted, and the resize cuts the string to the units written; the string keeps its own
        // terminator.
        wide.resize(static_cast<std::size_t>(
            ::MultiByteToWideChar(CP_UTF8, 0, command.data(), static_cast<int>(command.size()),
                                  wide.data(), static_cast<int>(wide.size()))));
        PROCESS_INFORMATION process{};
        // Stays 255 when the process cannot be created, so that a failed start does not look like
        // one of the statuses 0, 1 and 2 that the tests expect.
        DWORD status = 255;
        // The command line is passed as a writable buffer because CreateProcessW may modify it. A
        // detached process gets no console, which leaves the tool nothing to ask for a password
        // on.
        if (::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                             nullptr, nullptr, &startup, &process)) {
            ::WaitForSingleObject(process.hProcess, INFINITE);
            ::GetExitCodeProcess(process.hProcess, &status);
            ::CloseHandle(process.hProcess);
            ::CloseHandle(process.hThread);
        }
        // These are the parent's own handles; the child had its inherited copies. Left open, they
        // would pile up with every run and could keep TearDown from deleting the files.
        for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
            ::CloseHandle(h);
        }
        return static_cast<int>(status);
    }
#else
    // Starts the tool with `args` and the file `in` on standard input, its output into the files
    // `out` and `err`, in a session of its own (so that it has no terminal to ask for passwords).
    pid_t Start(const std::vector<std::string>& args, const std::string& in, const std::string& out,
                const std::string& err) {
        // The child carries out these actions before the tool starts: descriptor 0 reads the input
        // file, 1 and 2 write the output files. Truncating matters because the files are reused: a
        // short output would otherwise be followed by the tail of a longer one from an earlier
        // run.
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
        // The pointers refer to the strings inside argv, so argv must not grow or change between
        // here and the call of posix_spawn. The first entry is the program's own path, as a
        // program expects of its argument list, and the list ends with a null pointer.
        for (std::string& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, TARVIK_TOOL_PATH, &actions, &attr, cargv.data(), environ) != 0) {
            // Wait turns this value into the status -1, so a failed start shows up as a failed
            // expectation on the status.
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // The tool may still be running at this point. The caller passes each returned pid to Wait
        // once, which also removes the finished process from the process table, and reads the
        // output files after that.
        return pid;
    }

    // The exit status of a started tool (128 + the signal when a signal ended it).
    static int Wait(pid_t pid) {
        int status = 0;
        // A failed start must not reach waitpid: there -1 means any child and 0 any child of the
        // same process group, so the call could collect the status of another tool that a later
        // Wait still needs.
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
            return -1;
        }
        // A normal exit gives the tool's own status. A tool ended by SIGKILL, which is signal 9,
        // gives 137, as a shell would report it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int Spawn(const std::vector<std::string>& args, const std::string& in, const std::string& out,
              const std::string& err) {
        return Wait(Start(args, in, out, err));
    }
#endif

    // The tool against the simulated chip whose state this test keeps.
    Result Sim(std::vector<std::string> args, const std::string& input = "") {
        // The simulator options go in front of the caller's arguments, so a test can start its
        // list with further global options such as --trace or --device, or directly with a
        // command.
        args.insert(args.begin(), {"--simulate", "--sim-state", State()});
        return Run(args, input);
    }

    // As Sim with --json; expects success and returns the parsed output.
    Json SimJson(std::vector<std::string> args, const std::string& input = "") {
        // Put first here, and Sim then puts the simulator options before it. A failed expectation
        // in this method does not stop the test; the parsed output is returned all the same, so
        // that the caller's checks add to the picture.
        args.insert(args.begin(), "--json");
        const Result r = Sim(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        Json json = r.Parsed();
        EXPECT_EQ(json.value("ok", false), true) << r.out;
        return json;
    }

    // Expects success with nothing on standard output (what scripts expect of a change).
    void Quiet(const std::vector<std::string>& args, const std::string& input = "") {
        // Standard error is left out of the check on purpose of scripts: a command that succeeds
        // and prints a note there still counts as quiet. It is shown when the status is wrong.
        const Result r = Sim(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // The chip state the last invocation kept.
    Json KeptChip(int index = 0) {
        // Reads the file itself instead of asking the tool, so that a test sees what was stored
        // and not what a command says about it. Broken JSON, a missing key or an index past the
        // last chip throws, which fails the test.
        return Json::parse(Slurp(State())).at("chips").at(index).at("state");
    }

    std::string dir_;
};

// --- help, command line, udev rule --------------------------------------------------------

TEST_F(ToolTest, HelpOfEveryCommandNamesItsOptions) {
    // Pairs of a command line and words that its help must contain. The words are looked up one by
    // one, so wording and layout of the help can change freely, while an option that is renamed or
    // dropped from the help fails here.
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
        // Started without the simulator options: help has to work with no device and no state file
        // named.
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << args.front();
        for (const std::string& word : words) {
            EXPECT_NE(r.out.find(word), std::string::npos) << args.front() << ": " << word;
        }
    }
}

TEST_F(ToolTest, WrongCommandLinesExitWithTwoAndSayWhy) {
    // Pairs of a command line and a part of the expected message. Some sit just past a limit: two
    // bytes from 0xff would end at 257 in a memory of 256, and a product name of 30 characters
    // exceeds the 29 allowed. The "--" before "-9f" ends the options, so that the text arrives as
    // data and is judged as hexadecimal bytes.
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
        {{"--simulate", "eeprom", "write", "0", "100"}, "'100' is not hexadecimal bytes"},
        {{"--simulate", "eeprom", "write", "0", "abc"}, "'abc' is not hexadecimal bytes"},
        {{"--simulate", "eeprom", "write", "0", "--", "-9f"}, "'-9f' is not hexadecimal bytes"},
        {{"--simulate", "--device", "-1", "status"}, "--device: Value -1 not in range 0 to 63"},
        {{"--simulate", "--sim-chips", "9", "status"}, "not in range 1 to 8"},
        {{"--simulate", "--sim-state", "", "status"}, "--sim-state: give the name of the file"},
        {{"--simulate", "spi", "config", "--bit-rate", "0"}, "--bit-rate: 0 bit/s moves no data"},
        {{"--simulate", "gpio", "set", "--dir", "0x200"}, "beyond the chip's 9"},
        {{"--simulate", "--json", "eeprom", "dump", "--out", "-"}, "--out -: with --json"},
    };
    for (const auto& [args, words] : cases) {
        const Result r = Run(args);
        // Status 2 stands for a command line that is refused, while 1 is expected where the
        // command was understood and then failed. The first case has no arguments, hence the check
        // for an empty list before its last element is taken.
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
    // The same command as before with tracing on. It only reads the chip, so both runs must print
    // the same on standard output, and the difference is confined to standard error.
    const Result traced = Sim({"--trace", "status"});
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, plain.out);  // standard output stays as it is
    EXPECT_EQ(plain.err, "");
    // Four status reads: four requests and four answers, each with a time stamp.
    std::istringstream lines(traced.err);
    int sent = 0, received = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.front(), '[') << line;
        // Each comparison adds 0 or 1, so a line counts at most once for its direction: ">" marks
        // a report sent and "<" one received.
        sent += line.find("> [00] 10") != std::string::npos;
        received += line.find("< [00] 10") != std::string::npos;
    }
    EXPECT_EQ(sent, 4) << traced.err;
    EXPECT_EQ(received, 4) << traced.err;

    // Sets a password first, so that the traced command below has a matching one to enter and
    // succeeds.
    EXPECT_EQ(Sim({"password", "set", "--password-stdin"}, "s3cret!!\n").status, 0);
    const Result entered = Sim({"--trace", "password", "enter", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(entered.status, 0) << entered.err;
    // The leading bytes of the report stay readable and the eight password bytes appear as stars.
    // The whole line is compared up to its line end, so that unmasked bytes after the stars would
    // fail as well.
    EXPECT_NE(entered.err.find("> [00] 70 00 00 00 ** ** ** ** ** ** ** **\n"), std::string::npos)
        << entered.err;
    EXPECT_EQ(entered.err.find("73 33 63 72"), std::string::npos) << entered.err;  // "s3cr"
}

// With --json a refused command line is a JSON object on standard output too.
TEST_F(ToolTest, JsonReportsCommandLineErrorsAsJson) {
    // The option stands at the front in some cases and at the very end in one, behind the argument
    // that is refused. There the tool has to notice it although reading the command line has
    // already failed.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--json", "frobnicate"},
             {"--json", "--simulate", "--device", "-1", "status"},
             {"--simulate", "spi", "config", "--mode", "x", "--json"},
             {"--json", "spi"},
             {"--json", "--simulate", "eeprom", "write", "0", "100"},
         }) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2) << args[1];
        const Json json = r.Parsed();
        EXPECT_EQ(json["ok"], false) << r.out;
        // Tells a refused command line apart from a failure of the device, matching the exit
        // status 2.
        EXPECT_EQ(json["error"]["usage"], true) << r.out;
        EXPECT_FALSE(json["error"]["message"].get<std::string>().empty()) << r.out;
    }
}

TEST_F(ToolTest, UdevRuleIsExactlyTheTemplate) {
    // The vendor ID is given in hexadecimal with a capital letter and the product ID in decimal:
    // 222 is 0xde. The rule must print both as four lower-case hexadecimal digits, 04d8 and 00de,
    // because udev compares the attribute text as it stands.
    const Result r = Run({"--vid", "0x04D8", "--pid", "222", "udev-rule"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "# Tarvik chip 04d8:00de: access for the logged-in user\n"
              "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"04d8\", ATTRS{idProduct}==\"00de\", "
              "TAG+=\"uaccess\"\n");
    // Without --vid and --pid the simulator supplies its own IDs, so the command works where a
    // real device would need both options.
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
        // Serial numbers count from 1 and indexes from 0, so the chip with index 2 is TV000003.
        EXPECT_EQ(d["serial"], "TV00000" + std::to_string(i + 1));
        EXPECT_EQ(d["connected"], true);
        // With neither --device nor --serial given, the first chip is the selected one.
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
    // The text table marks the selected device with a star behind its serial number, here index 1.
    EXPECT_NE(text.out.find("TV000002  *"), std::string::npos) << text.out;
}

TEST_F(ToolTest, CommandsWorkOnTheDeviceSelectedBySerialOrIndex) {
    // One run creates both chips and writes to the second, so the checks below see at once whether
    // the first one was left alone.
    Quiet({"--sim-chips", "2", "--serial", "TV000002", "eeprom", "write", "0", "5a"});
    // The memory is kept as hexadecimal text, two characters for each byte, so the first two
    // characters are address 0.
    EXPECT_EQ(KeptChip(0)["eeprom"].get<std::string>().substr(0, 2), "00");
    EXPECT_EQ(KeptChip(1)["eeprom"].get<std::string>().substr(0, 2), "5a");
    // Index 1 and serial number TV000002 must lead to the same chip.
    EXPECT_EQ(SimJson({"--device", "1", "eeprom", "read", "0"})["bytes"], "5a");

    // A serial number that no chip has is a failure and not a wrong command line, so the status is
    // 1. The message has to list the serial numbers that are there.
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
        // Run is used without a state file, so each case starts from new chips and a chip count
        // given in one case does not carry over to the next.
        std::vector<std::string> all{"--simulate"};
        all.insert(all.end(), args.begin(), args.end());
        const Result r = Run(all);
        EXPECT_EQ(r.status, status) << args.back() << r.err;
        EXPECT_EQ(r.out, out);
        // In each failing case no chip matches: either the serial number is unknown or the vendor
        // ID differs from the simulated 0x1234. A time-out of 0 belongs here too: it is accepted,
        // and the wait ends without a match.
        if (status == 1) {
            EXPECT_NE(r.err.find("attached within"), std::string::npos) << r.err;
        }
    }
    const Result named =
        Run({"--simulate", "--vid", "0x1111", "--json", "wait", "--timeout", "2.5"});
    EXPECT_EQ(named.Parsed()["error"]["message"],
              "no Tarvik device with ID 1111:5678 attached within 2.5 s");
    // A negative time is refused as a wrong command line, unlike 0 above.
    EXPECT_EQ(Run({"--simulate", "wait", "--timeout", "-1"}).status, 2);
}

// Two chips with one serial number: --serial cannot tell them apart and says which they are.
TEST_F(ToolTest, AnAmbiguousSerialIsRefusedListingTheDevices) {
    // The chip in the middle is an empty object and takes its factory values, among them the
    // serial number TV000002, which the last check of this test uses. The two that share a number
    // therefore have the indexes 0 and 2.
    Spit(State(),
         R"({"chips": [{"state": {"serial": "SAME"}}, {}, {"state": {"serial": "SAME"}}]})");
    const Result r = Sim({"--serial", "SAME", "eeprom", "write", "0", "01"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("2 devices with ID 1234:5678 have the serial number SAME: devices 0, 2"),
              std::string::npos)
        << r.err;
    // The message must also name the way out: an index tells the two chips apart where the serial
    // number cannot.
    EXPECT_NE(r.err.find("--device"), std::string::npos) << r.err;
    EXPECT_EQ(Sim({"--serial", "SAME", "list"}).status, 1);
    // Waiting for a chip with the serial number needs no single one: either is attached.
    const Result wait = Sim({"--serial", "SAME", "wait", "--timeout", "1"});
    EXPECT_EQ(wait.status, 0) << wait.err;
    EXPECT_EQ(SimJson({"--serial", "TV000002", "events"})["device"]["index"], 1);
}

// Every JSON result names the device it came from, failures too.
TEST_F(ToolTest, EveryJsonResultNamesItsDevice) {
    // Creates the second chip in the state file. The commands below do not ask for two chips and
    // rely on this run having gone first.
    SimJson({"--sim-chips", "2", "status"});
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--device", "1", "eeprom", "read", "0"},
             {"--device", "1", "eeprom", "write", "0", "01"},
             {"--device", "1", "gpio", "get"},
             {"--device", "1", "spi", "config"},
             {"--serial", "TV000002", "usb"},
             {"--device", "1", "status"},
             {"--device", "1", "info"},
         }) {
        const Json device = SimJson(args)["device"];
        // In each of these lists the third argument is the name of the command, after one option
        // and its value, so it labels the failure.
        EXPECT_EQ(device["index"], 1) << args[2];
        EXPECT_EQ(device["serial"], "TV000002") << args[2];
        EXPECT_EQ(device["path"], "sim://tarvik/1") << args[2];
    }
    // One byte does not match the transfer size of 4, so this command fails after the device was
    // selected; the result still has to say which device it was.
    const Result failed = Sim({"--json", "--device", "1", "spi", "transfer", "01"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.Parsed()["device"]["serial"], "TV000002");
}

TEST_F(ToolTest, NoDeviceWithTheIdsIsAFailure) {
    const Result r = Sim({"--vid", "0x1111", "--pid", "0x2222", "status"});
    EXPECT_EQ(r.status, 1);
    // The message names the IDs that were asked for, and the next check expects those of the
    // simulated chip too, so that a user can see the mismatch.
    EXPECT_NE(r.err.find("no Tarvik device with ID 1111:2222 found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1234:5678"), std::string::npos) << r.err;

    // For a list, finding no device is an answer and not a failure: status 0 and an empty array,
    // where the status command above fails on the same IDs.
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
    // The state file does not exist yet, so these are the chip's factory values. Other tests build
    // on them, for example on the transfer size of 4 and on all pins being inputs.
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
    // The lines are compared with their column spacing, so a shifted column fails as a wrong value
    // does. 0x01FF has the nine bits 0 to 8 set, one for each pin, which the last line spells out
    // from pin 8 down to pin 0.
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
    // With no copy named, the change goes to the current copy alone: below, the power-up copy
    // still has the transfer size 4.
    Quiet({"spi", "config", "--txfer-size", "8", "--mode", "1"});
    Json shown = SimJson({"spi", "config", "--both"});
    EXPECT_EQ(shown["current"]["txferSize"], 8);
    EXPECT_EQ(shown["current"]["mode"], 1);
    EXPECT_EQ(shown["current"]["bitRate"], 1000000);  // untouched
    EXPECT_EQ(shown["powerUp"]["txferSize"], 4);

    // The number may be given in hexadecimal: 0x7A120 is 500000, the value read back below.
    Result r = Sim({"spi", "config", "--power-up", "--bit-rate", "0x7A120"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("SPI settings: changed the power-up copy"), std::string::npos) << r.out;
    shown = SimJson({"spi", "config", "--power-up"});
    EXPECT_EQ(shown["powerUp"]["bitRate"], 500000);
    EXPECT_EQ(shown["powerUp"]["txferSize"], 4);
    // Asking for one copy must leave the other out of the result altogether.
    EXPECT_FALSE(shown.contains("current"));

    // Both copies: each keeps its own other fields.
    const Json both =
        SimJson({"spi", "config", "--both", "--idle-cs", "0x00FF", "--cs-to-data-delay", "3",
                 "--data-to-data-delay", "4", "--data-to-cs-delay", "5", "--active-cs", "0x00FE"});
    // The changed copies are listed in this order, current first, whatever the order of the
    // options.
    EXPECT_EQ(both["changed"], Json::array({"current", "power-up"}));
    shown = SimJson({"spi", "config", "--both"});
    for (const char* copy : {"current", "powerUp"}) {
        EXPECT_EQ(shown[copy]["idleCs"], 0xFF);
        EXPECT_EQ(shown[copy]["activeCs"], 0xFE);
        EXPECT_EQ(shown[copy]["csToDataDelay"], 3);
        EXPECT_EQ(shown[copy]["dataToDataDelay"], 4);
        EXPECT_EQ(shown[copy]["dataToCsDelay"], 5);
    }
    // These two values were set earlier in one copy each. If the command had read one copy and
    // written it to both, one of them would be lost here.
    EXPECT_EQ(shown["current"]["txferSize"], 8);
    EXPECT_EQ(shown["powerUp"]["bitRate"], 500000);
    EXPECT_EQ(KeptChip()["spiPowerUp"]["dataToCsDly"], 5);
}

// The simulated chip has a NOR flash on its SPI bus; each transaction is one flash command.
TEST_F(ToolTest, SpiTransferOfHexBytes) {
    // Three spellings in one command: bare digits, a 0x prefix and a colon between bytes. They add
    // up to four bytes, the chip's transfer size.
    const Result r = Sim({"spi", "transfer", "9f", "0x00", "00:00"});  // read identification
    EXPECT_EQ(r.status, 0) << r.err;
    // SPI receives one byte for each byte sent, so the answer is as long as the command and its
    // first byte came in while the command byte went out. The identification itself is the three
    // bytes after it.
    EXPECT_EQ(r.out, "ff a5 40 10\n");
    const Json json = SimJson({"spi", "transfer", "9f000000"});
    EXPECT_EQ(json["received"], "ffa54010");
    EXPECT_EQ(json["transactions"], 1);
    EXPECT_EQ(json["txferSize"], 4);
}

TEST_F(ToolTest, FastPollMovesTheSameBytesInLessSimulatedTime) {
    // Without the link timing there is no simulated time to tell.
    EXPECT_FALSE(SimJson({"--fast-poll", "spi", "transfer", "9f000000"}).contains("simulated_ms"));
    // Read identification, then 60 bytes of the flash: one and two chunks.
    for (const std::string size : {"4", "64"}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(Sim({"spi", "config", "--txfer-size", size}).status, 0);
        // A transfer has to be as long as the transfer size set above, and a byte takes two
        // digits. Size 4 gives the command byte and 3 zero bytes, or 6 zeros; size 64 gives 63
        // zero bytes, or 126 zeros.
        const std::string tx = "9f" + std::string((std::stoul(size) - 1) * 2, '0');
        const Json described = SimJson({"--sim-link-timing", "spi", "transfer", tx});
        const Json fast = SimJson({"--sim-link-timing", "--fast-poll", "spi", "transfer", tx});
        // Both policies send the same command, so a difference in the received bytes would mean
        // that the faster one collected its answer wrongly.
        EXPECT_EQ(fast["received"], described["received"]);
        ASSERT_TRUE(described.contains("simulated_ms") && fast.contains("simulated_ms"));
        // Every chunk's 4 ms pause is gone; the exchanges are the same.
        const double chunks = size == "4" ? 1 : 2;
        EXPECT_DOUBLE_EQ(
            described["simulated_ms"].get<double>() - fast["simulated_ms"].get<double>(),
            4 * chunks);
    }
}

TEST_F(ToolTest, FastPollReachesTheFlashCommandsToo) {
    // The same 8 KiB written onto erased flash and read back under each policy, each on a
    // simulated chip of its own behind the timed link.
    std::string image(8192, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Neighbouring bytes differ: the sequence starts 3, 10, 17 and wraps at 256. As 7 is odd,
        // every 256 bytes in a row hold each value once.
        image[i] = static_cast<char>(i * 7 + 3);
    }
    Spit(File("image.bin"), image);
    // Runs one command for one policy and returns the simulated time it took. It builds the
    // options itself instead of using SimJson, because each policy keeps its chip in a file of its
    // own: on a shared one the second write would find the image already there and do nothing.
    auto run = [&](bool fast, std::vector<std::string> args) {
        std::vector<std::string> head{"--json", "--simulate", "--sim-state",
                                      File(fast ? "fast.json" : "described.json"),
                                      "--sim-link-timing"};
        if (fast) {
            head.push_back("--fast-poll");
        }
        args.insert(args.begin(), head.begin(), head.end());
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // A result without the time counts as 0, which the check for a time above 0 further down
        // turns into a failure for the write.
        return r.Parsed().value("simulated_ms", 0.0);
    };
    double writeMs[2] = {};
    double readMs[2] = {};
    for (const bool fast : {false, true}) {
        // The flag serves as the index: 0 is the described policy, 1 the fast one. The write comes
        // first, as the read expects the image in the same state file.
        writeMs[fast] = run(fast, {"flash", "write", File("image.bin"), "--offset", "0"});
        readMs[fast] = run(fast, {"flash", "read", File("back.bin"), "--offset", "0", "--length",
                                  std::to_string(image.size())});
        EXPECT_EQ(Slurp(File("back.bin")), image);
    }
    EXPECT_GT(writeMs[false], 0);
    EXPECT_LT(writeMs[true], writeMs[false]);
    // Reading must take less than half the time, while writing only has to be faster than before.
    EXPECT_LT(readMs[true], readMs[false] / 2);
}

TEST_F(ToolTest, SpiTransferOfTheWrongSizeSaysSoAndHowToChangeIt) {
    // The factory transfer size is 4 and two bytes are given. The tool must not pad or cut them;
    // it refuses and prints the command that would set the matching size.
    Result r = Sim({"spi", "transfer", "01", "02"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("2 bytes given, but the chip's transfer size is 4 bytes"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tarvik spi config --txfer-size 2"), std::string::npos) << r.err;

    // Five bytes are not a whole number of transactions of four bytes, so a file of this size is
    // refused as well.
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
    // With eight bytes in a transaction each flash command below fits one transaction with its
    // address and data: the programming command takes one byte for the command, three for the
    // address and four for the data.
    Quiet({"spi", "config", "--txfer-size", "8"});
    // Write enable, program four bytes at 0x10, two status reads, read back.
    const std::string commands =
        std::string("\x06\0\0\0\0\0\0\0", 8) + std::string("\x02\0\0\x10\xde\xad\xbe\xef", 8) +
        std::string("\x05\0\0\0\0\0\0\0", 8) + std::string("\x03\0\0\x10\0\0\0\0", 8);
    // The pieces of this file were built with an explicit length of 8, because a string made from
    // a literal alone would end at its first zero byte.
    Spit(File("in.bin"), commands);
    const Json json =
        SimJson({"spi", "transfer", "--in", File("in.bin"), "--out", File("out.bin")});
    // The file of 32 bytes is cut into transactions of 8, which gives 4.
    EXPECT_EQ(json["transactions"], 4);
    EXPECT_EQ(json["bytes"], 32);
    const std::string out = Slurp(File("out.bin"));
    ASSERT_EQ(out.size(), 32u);
    // The third transaction fills the bytes 16 to 23. Byte 16 came in while the command byte went
    // out, so the first status is at 17.
    EXPECT_EQ(out.substr(17, 3), std::string("\x01\x01\x00", 3));  // busy twice, then done
    // The fourth transaction starts at byte 24. Its command and address take four bytes, so the
    // data begins at 28 and runs to the end of the file.
    EXPECT_EQ(out.substr(28, 4), "\xde\xad\xbe\xef");

    // The flash keeps its memory, and its write-enable latch, between invocations.
    EXPECT_EQ(SimJson({"spi", "transfer", "03 00 00 10 00 00 00 00"})["received"],
              "ffffffffdeadbeef");
    EXPECT_EQ(Sim({"spi", "transfer", "06 00 00 00 00 00 00 00"}).status, 0);
    // The status byte repeats for as long as the transaction lasts. The value 02 is the
    // write-enable latch, set by the invocation before this one.
    EXPECT_EQ(SimJson({"spi", "transfer", "05 00 00 00 00 00 00 00"})["received"],
              "ff02020202020202");
    // This program command works because the latch was still set. It stores four bytes from
    // address 0x20 on, and the read below finds them.
    EXPECT_EQ(Sim({"spi", "transfer", "02 00 00 20 12 34 00 00"}).status, 0);
    EXPECT_EQ(SimJson({"spi", "transfer", "03 00 00 20 00 00 00 00"})["received"],
              "ffffffff12340000");

    // A restart clears the latch and brings back the power-up transfer size.
    EXPECT_EQ(Sim({"spi", "transfer", "06 00 00 00 00 00 00 00"}).status, 0);
    // The command is four bytes long and not eight: the size of 8 was set in the current copy, and
    // the restart replaced that copy by the power-up one, which still says 4. The status bytes are
    // now 00.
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
    // Direction 0x0F0 makes the pins 4 to 7 inputs and leaves the others as outputs. The value
    // 0b101010101 is 0x155, with every second pin high from pin 0 to pin 8.
    Quiet({"gpio", "set", "--dir", "0x0F0", "--val", "0b101010101"});
    // A value set on input pins says that it waits for them to become outputs.
    Result set = Sim({"gpio", "set", "--val", "0b101010101"});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.out, "");
    EXPECT_NE(set.err.find("note: pins 4, 5, 6, 7 are inputs"), std::string::npos) << set.err;
    // In JSON the note becomes a list of the pins concerned. It depends on the directions and not
    // on the value, so a value of 0 reports the same four pins.
    EXPECT_EQ(SimJson({"gpio", "set", "--val", "0"})["inputPins"], Json::array({4, 5, 6, 7}));
    // Here the same command turns all pins into outputs, so no pin has to wait and the list is
    // present but empty.
    EXPECT_EQ(SimJson({"gpio", "set", "--dir", "0", "--val", "0x155"})["inputPins"], Json::array());
    EXPECT_EQ(Sim({"gpio", "set", "--dir", "0", "--val", "0x155"}).err, "");
    Quiet({"gpio", "set", "--dir", "0x0F0"});
    Json gpio = SimJson({"gpio", "get"});
    EXPECT_EQ(gpio["direction"], 0x0F0);
    // Output pins show the value word, input pins (direction 1) their levels (all low).
    EXPECT_EQ(gpio["value"], 0x155 & ~0x0F0);
    // The chip keeps the whole value word, the bits of input pins included, although reading shows
    // 0x105 because the pins 4 to 7 report their levels.
    EXPECT_EQ(KeptChip()["gpioVal"], 0x155);

    const Result text = Sim({"gpio", "get"});
    EXPECT_NE(text.out.find("direction  0x00F0"), std::string::npos) << text.out;
    // The row runs from pin 8 down to pin 0, so the four inputs stand at the second to fifth
    // place.
    EXPECT_NE(text.out.find("0 1 1 1 1 0 0 0 0"), std::string::npos) << text.out;
}

TEST_F(ToolTest, GpioPinsAreSetByReadModifyWriteAndReadOneByOne) {
    Quiet({"gpio", "set", "--dir", "0", "--val", "0x100"});  // all outputs, pin 8 high
    // Only the named pins change: bit 3 is 0x008 and bit 5 is 0x020, which together with the 0x100
    // from before give 0x128.
    Quiet({"gpio", "set", "3=1", "5=1"});
    EXPECT_EQ(KeptChip()["gpioVal"], 0x128);  // pin 8 kept
    // Clears one pin and sets another in the same command: 0x128 without 0x100 and with 0x001 is
    // 0x029.
    Quiet({"gpio", "set", "8=0", "0=1"});
    EXPECT_EQ(KeptChip()["gpioVal"], 0x029);

    const Result one = Sim({"gpio", "get", "3"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "1\n");
    // The levels come in the order of the arguments and not in that of the pins: pin 8 is low, pin
    // 0 high and pin 4 low.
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

    // Command lines that must be refused as a whole. Naming a pin twice, or mixing single pins
    // with a value word, is refused because the two parts could contradict each other.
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
    // A reference into the parsed output, valid until that variable gets its next value further
    // down; it must not be used after that.
    const Json& up = shown["powerUp"];
    EXPECT_EQ(up["pinDesignations"], Json::array({0, 0, 0, 2, 0, 0, 0, 0, 1}));
    EXPECT_EQ(up["defaultOutput"], 3);
    // Not among the options given, so it keeps the factory value: all nine pins are inputs by
    // default.
    EXPECT_EQ(up["defaultDirection"], 0x01FF);
    EXPECT_EQ(up["interruptMode"], 2);
    EXPECT_EQ(up["remoteWakeup"], true);
    EXPECT_EQ(up["busRelease"], true);
    EXPECT_EQ(shown["current"]["interruptMode"], 0);
    EXPECT_EQ(shown["current"]["pinDesignations"][3], 0);

    // Names no copy, so it changes the current one. That leaves the two copies different in every
    // field checked after the restart below.
    Quiet({"gpio", "config", "--designations", "1,1,1,1,1,1,1,1,1", "--default-dir", "0"});
    shown = SimJson({"gpio", "config"});
    EXPECT_EQ(shown["current"]["pinDesignations"], Json::array({1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(shown["current"]["defaultDirection"], 0);

    // At power-up the chip takes the power-up copy.
    shown = SimJson({"--sim-power-cycle", "gpio", "config"});
    EXPECT_EQ(shown["current"]["interruptMode"], 2);
    // The restart also sets the pin directions themselves from the power-up copy. The default
    // direction 0 went to the current copy only and is gone.
    EXPECT_EQ(SimJson({"gpio", "get"})["direction"], 0x01FF);
}

// --- EEPROM ------------------------------------------------------------------------------

TEST_F(ToolTest, EepromWriteReadDumpAndLoadAcrossInvocations) {
    Quiet({"eeprom", "write", "0x10", "de", "ad", "be", "ef"});
    Result r = Sim({"eeprom", "read", "0x10", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "de ad be ef\n");
    // Decimal and hexadecimal addresses name the same bytes: 17 is 0x11, the second of the four
    // bytes written from 0x10 on.
    EXPECT_EQ(SimJson({"eeprom", "read", "17"})["bytes"], "ad");

    r = Sim({"eeprom", "dump"});
    EXPECT_EQ(r.status, 0);
    // A row holds an address, sixteen bytes and the same bytes as characters. None of these
    // sixteen is printable, so each shows as a dot.
    EXPECT_NE(r.out.find("10: de ad be ef 00 00 00 00 00 00 00 00 00 00 00 00  |................|"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nf0: "), std::string::npos);
    // 256 bytes in rows of 16 give 16 lines, with no heading or trailing line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 16);

    Spit(File("image.bin"), "Hello");
    Quiet({"eeprom", "load", File("image.bin"), "--offset", "0xF0"});
    EXPECT_EQ(SimJson({"eeprom", "read", "0xF0", "5"})["bytes"], "48656c6c6f");

    Quiet({"eeprom", "dump", "--out", File("dump.bin")});
    const std::string dump = Slurp(File("dump.bin"));
    ASSERT_EQ(dump.size(), 256u);
    EXPECT_EQ(dump.substr(0xF0, 5), "Hello");
    // The last of the four bytes written from 0x10 on. The cast is needed because a plain char may
    // be signed, and 0xEF would then compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(dump[0x13]), 0xEF);
}

TEST_F(ToolTest, EepromLoadOfAFileThatDoesNotFitWritesNothing) {
    Spit(File("big.bin"), std::string(20, 'x'));
    const Result r = Sim({"eeprom", "load", File("big.bin"), "--offset", "250"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    // From address 250 there is room for 6 bytes and the file holds 20. Reading those 6 shows that
    // the part that would have fitted was not written either.
    EXPECT_EQ(SimJson({"eeprom", "read", "250", "6"})["bytes"], "000000000000");

    const Result missing = Sim({"eeprom", "load", File("missing.bin")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

#ifndef _WIN32  // POSIX files: /dev/zero, /dev/null
// File arguments: "-" is standard input or output; a folder, a file that never ends and one
// too large are refused before anything is sent.
TEST_F(ToolTest, FileArgumentsTakeStandardStreamsAndRefuseWhatCannotFit) {
    Quiet({"eeprom", "load", "-", "--offset", "0x10"}, "Hello");
    EXPECT_EQ(SimJson({"eeprom", "read", "0x10", "5"})["bytes"], "48656c6c6f");
    const Result dump = Sim({"eeprom", "dump", "--out", "-"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    // Exactly the 256 bytes of the memory: standard output carries the data alone, with no text or
    // line end added.
    ASSERT_EQ(dump.out.size(), 256u);
    EXPECT_EQ(dump.out.substr(0x10, 5), "Hello");

    // The length is given because the string contains zero bytes, at the first of which it would
    // otherwise end.
    const std::string readId("\x9f\0\0\0", 4);
    const Result transfer = Sim({"spi", "transfer", "--in", "-", "--out", "-"}, readId);
    EXPECT_EQ(transfer.status, 0) << transfer.err;
    EXPECT_EQ(transfer.out, std::string("\xff\xa5\x40\x10", 4));

    std::filesystem::create_directory(File("folder"));
    Spit(File("big.bin"), std::string(300, 'x'));
    // /dev/zero never ends, so the tool has to stop reading by itself once there is more than the
    // target holds, and can then say only "more than". For a file of known size it names the size.
    // The room shrinks with the offset: from 250 on it is 6 bytes.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"eeprom", "load", "/dev/zero"},
         "/dev/zero holds more than the 256 bytes that fit from address 0x00 on"},
        {{"eeprom", "load", "/dev/zero", "--offset", "250"},
         "/dev/zero holds more than the 6 bytes that fit from address 0xFA on"},
        {{"eeprom", "load", File("big.bin")},
         "big.bin holds 300 bytes, more than the 256 that fit from address 0x00 on"},
        {{"eeprom", "load", File("folder")}, "folder is a folder, not a file"},
        {{"eeprom", "load", "-"}, "standard input is empty; nothing was written"},
        {{"spi", "transfer", "--in", "/dev/zero"},
         "/dev/zero holds more than the 16777216 bytes that one transfer command sends; nothing "
         "was sent"},
        {{"spi", "transfer", "--in", File("folder")}, "folder is a folder, not a file"},
        {{"eeprom", "dump", "--out", File("folder")}, "cannot create " + File("folder")},
    };
    for (const auto& [args, message] : cases) {
        const Result r = Sim(args);
        // These are well-formed command lines that fail on the file they name, so the status is 1
        // and not 2.
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_NE(r.err.find(message), std::string::npos) << message << " in:\n" << r.err;
    }
    EXPECT_EQ(SimJson({"eeprom", "read", "0", "4"})["bytes"], "00000000");
}

#endif

// --- USB ---------------------------------------------------------------------------------

TEST_F(ToolTest, UsbParametersAreChangedInThePowerUpCopy) {
    Result r = Sim({"usb", "--manufacturer", "Acme Systèmes", "--product", "Bridge", "--current",
                    "200", "--power", "self", "--remote-wakeup", "on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("changed the power-up copy"), std::string::npos) << r.out;
    // The command without options only shows the values. The name with an accented letter has to
    // come back as the same UTF-8 text after its way through the chip.
    const Json usb = SimJson({"usb"})["usb"];
    EXPECT_EQ(usb["manufacturer"], "Acme Systèmes");
    EXPECT_EQ(usb["product"], "Bridge");
    EXPECT_EQ(usb["currentMa"], 200);
    EXPECT_EQ(usb["power"], "self");
    EXPECT_EQ(usb["remoteWakeupCapable"], true);
    EXPECT_EQ(usb["serial"], "TV000001");

    // Only one of the power options: the other stays.
    EXPECT_EQ(Sim({"usb", "--remote-wakeup", "off"}).status, 0);
    // Both options are stored for the same interface setting of the chip, so changing one has to
    // read and keep the other.
    EXPECT_EQ(SimJson({"usb"})["usb"]["power"], "self");
}

TEST_F(ToolTest, NewUsbIdsTakeEffectWhenTheChipRestarts) {
    const Result r = Sim({"usb", "--new-vid", "0x04d8", "--new-pid", "0x00de"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--vid and --pid"), std::string::npos) << r.out;
    // The new ID is already stored in the chip, while the device is still found under the old one,
    // as the next check shows.
    EXPECT_EQ(SimJson({"usb"})["usb"]["vid"], 0x04d8);
    EXPECT_EQ(SimJson({"list"})["vid"], 0x1234);  // still enumerated as before
    // No IDs are given here: the simulator goes by those of the chip in its state file, which took
    // effect with this restart.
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
    // The file gives just two fields of the chip; the others take their factory values. 513 is
    // 0x0201, so a count read with only one of its bytes, or with the two swapped, would not pass
    // as 513.
    const Result r = Sim({"events"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "513\n");
    EXPECT_EQ(SimJson({"events"})["eventCount"], 513);
    EXPECT_EQ(SimJson({"gpio", "get"})["value"], 7);  // all pins inputs from the factory

    // A damaged file must be reported; starting over from factory values would hide the damage and
    // replace the user's state.
    Spit(State(), "{ not json");
    const Result broken = Sim({"events"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("cannot use the simulator state"), std::string::npos);
}

TEST_F(ToolTest, WithoutAStateFileEveryRunStartsFromTheFactory) {
    // Started through Run, because Sim would add the state file that this test has to do without.
    const Result write = Run({"--simulate", "eeprom", "write", "0", "77"});
    EXPECT_EQ(write.status, 0) << write.err;
    const Result read = Run({"--simulate", "eeprom", "read", "0"});
    EXPECT_EQ(read.out, "00\n");
}

// --- the state file under concurrent and hostile use --------------------------------------

#ifndef _WIN32  // POSIX processes, links and permissions
// Many invocations at once on one state, each changing a part of its own: every change is kept,
// every one reported success, and the file stays whole.
TEST_F(ToolTest, ConcurrentWritersOfOneStateLoseNothing) {
    constexpr int kRounds = 3;
    constexpr int kWriters = 16;
    ASSERT_EQ(Sim({"eeprom", "read", "0"}).status, 0);
    // One empty input file shared by all writers, which only read it.
    Spit(File("empty"), "");
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> writers;
        for (int i = 0; i < kWriters; ++i) {
            const int address = round * kWriters + i;
            char value[8];
            // One more than the address, so that no expected value is 00, which an unwritten byte
            // holds. In round 2 the writer 5 has address 37 and writes 26 in hexadecimal, which is
            // 38.
            std::snprintf(value, sizeof value, "%02x", address + 1);
            std::vector<std::string> args{"--simulate", "--sim-state", State()};
            // Writers of other commands among them, as in a script that does several things.
            if (i % 4 == 3) {
                args.insert(args.end(), {"gpio", "set", "--val", std::to_string(address)});
            } else {
                args.insert(args.end(), {"eeprom", "write", std::to_string(address), value});
            }
            const std::string tag = std::to_string(i);
            // Start returns at once, so the writers of a round overlap. Each gets output files of
            // its own, which the failure message below reads after the process has ended.
            writers.push_back(Start(args, File("empty"), File("out" + tag), File("err" + tag)));
        }
        for (int i = 0; i < kWriters; ++i) {
            // Every writer is waited for, so none of them is still running when the file is
            // examined or the next round starts.
            EXPECT_EQ(Wait(writers[static_cast<std::size_t>(i)]), 0)
                << Slurp(File("err" + std::to_string(i)));
        }
        // The file is whole after every round.
        ASSERT_FALSE(Json::parse(Slurp(State()), nullptr, false).is_discarded());
    }
    const std::string eeprom = KeptChip()["eeprom"].get<std::string>();
    for (int address = 0; address < kRounds * kWriters; ++address) {
        // The address modulo the number of writers gives back the writer's index within its round.
        // Every fourth one wrote a GPIO value instead, so its byte of the memory was left alone.
        if (address % kWriters % 4 == 3) {
            continue;
        }
        char value[8];
        std::snprintf(value, sizeof value, "%02x", address + 1);
        // Two characters for each byte: address 37 is found at the characters 74 and 75.
        EXPECT_EQ(eeprom.substr(static_cast<std::size_t>(address) * 2, 2), value)
            << "address " << address;
    }
    // No temporary file left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// A file or link planted where a temporary file might go is never followed, truncated or reused,
// and the state is written readable by its owner only.
TEST_F(ToolTest, PlantedTemporaryFilesAreNeverFollowed) {
    Spit(File("victim"), "precious");
    // A link under a likely temporary name that points to another file of the user. Opening that
    // name for writing would follow the link and overwrite the other file.
    std::filesystem::create_symlink(File("victim"), State() + ".tmp");
    // An ordinary file under another likely name, open to everyone. If it were reused for the
    // state, its permissions would come along with it.
    Spit(File(".state.json.tmp"), "planted");
    std::filesystem::permissions(File(".state.json.tmp"), std::filesystem::perms::all);
    EXPECT_EQ(Sim({"password", "set", "--password-stdin"}, "s3cret!!\n").status, 0);
    // A second write, since each one replaces the state file and has to pass the planted names
    // again.
    Quiet({"eeprom", "write", "0", "aa"});
    EXPECT_EQ(Slurp(File("victim")), "precious");
    EXPECT_EQ(Slurp(File(".state.json.tmp")), "planted");
    // The mask takes off the special mode bits, so that the comparison is about the read, write
    // and execute permissions: read and write for the owner and nothing else.
    EXPECT_EQ(std::filesystem::status(State()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(KeptChip()["password"], "7333637265742121");
}

// The state path itself a symbolic link: refused, and neither the link nor its target changes.
// The tool replaces the file at every write, which would turn the link into a file of its own.
TEST_F(ToolTest, AStatePathThatIsASymbolicLinkIsRefused) {
    // Creates a valid state first, so that the link below points to a file that could be used. The
    // refusal is then due to the link alone.
    ASSERT_EQ(Sim({"eeprom", "write", "0", "11"}).status, 0);
    const std::string target = Slurp(State());
    std::filesystem::create_symlink(State(), File("link.json"));
    const Result r =
        Run({"--simulate", "--sim-state", File("link.json"), "eeprom", "write", "0", "22"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot use the simulator state " + File("link.json") +
                         ": it is a symbolic link"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(File("link.json")));
    EXPECT_EQ(Slurp(State()), target);
}

// A command that changes nothing leaves the file as it was (a hand-written one too), so that it
// works in a folder the user cannot write; a change there fails and says why.
TEST_F(ToolTest, ReadingLeavesTheFileAloneAndWorksInAReadOnlyFolder) {
    const std::string handWritten = R"({"chips": [{"state": {"eventCount": 7}}]})";
    Spit(State(), handWritten);
    // The file's number in the file system. As a write puts a new file in place of the old one, a
    // changed number betrays a rewrite even when the contents are the same.
    const auto inode = [&] {
        struct stat info {};
        ::stat(State().c_str(), &info);
        return info.st_ino;
    };
    const auto before = inode();
    EXPECT_EQ(SimJson({"events"})["eventCount"], 7);
    EXPECT_EQ(SimJson({"info"})["eventCount"], 7);
    EXPECT_EQ(Slurp(State()), handWritten);
    EXPECT_EQ(inode(), before);

    Quiet({"eeprom", "write", "0", "aa"});
    // The counterpart to the comparison above: a change does give a new number, which shows that
    // the comparison would notice a rewrite.
    EXPECT_NE(inode(), before);
    const std::string written = Slurp(State());
    // Without write permission no file can be created or replaced in the folder, but existing ones
    // can still be written. The runs below therefore need the stdin, stdout and stderr files that
    // the earlier runs created; a first run at this point could not set up its streams.
    std::filesystem::permissions(
        dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const Result read = Sim({"eeprom", "read", "0"});
    const Result write = Sim({"eeprom", "write", "0", "bb"});
    // Given back before the results are examined, so that the folder can be removed whatever the
    // checks find.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "aa\n");
    if (::geteuid() != 0) {  // permissions do not hold back the superuser
        EXPECT_EQ(write.status, 1);
        EXPECT_NE(write.err.find("cannot write the simulator state"), std::string::npos)
            << write.err;
        EXPECT_EQ(Slurp(State()), written);
    }
}

// State paths that cannot hold a state: each refused with its reason.
TEST_F(ToolTest, StatePathsThatAreNoFileAreRefused) {
    std::filesystem::create_directory(File("folder"));
    // Each path with the status and the message expected. Status 2 is for names that are refused
    // as text, such as an empty one, "-" or one ending in a slash. Status 1 is for those where it
    // takes a look at the file system to find out.
    const std::vector<std::tuple<std::string, int, std::string>> cases{
        {"", 2, "--sim-state: give the name of the file"},
        {"-", 2, "--sim-state: the state is read and written again"},
        {File("folder"), 1,
         "cannot use the simulator state " + File("folder") + ": it is a folder"},
        {File("folder") + "/", 2, "names a folder"},
        {"/dev/zero", 1, "not a regular file"},
        {File("missing/state.json"), 1, "cannot open and lock the folder of the simulator state"},
    };
    for (const auto& [path, status, message] : cases) {
        const Result r = Run({"--simulate", "--sim-state", path, "status"});
        EXPECT_EQ(r.status, status) << path << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << message << " in:\n" << r.err;
    }
}

#endif

// A hand-written file with a wrong field: refused, naming the file and the key, and left alone.
TEST_F(ToolTest, AWrongStateFileIsRefusedAndLeftAlone) {
    // The key is misspelt on purpose. An unknown key is refused and not skipped, so that a typing
    // error in a hand-written file does not silently leave a factory value in place.
    const std::string wrong = R"({"chips": [{"state": {"serail": "TV1", "eventCount": 1}}]})";
    Spit(State(), wrong);
    const Result r = Sim({"--json", "eeprom", "write", "0", "01"});
    EXPECT_EQ(r.status, 1);
    // The message gives the full path of the key, with the index of the chip, and it appears on
    // standard error with --json too.
    EXPECT_NE(r.err.find("cannot use the simulator state " + State() +
                         ": chips[0].state.serail: unknown key"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.Parsed()["ok"], false);
    EXPECT_EQ(Slurp(State()), wrong);
}

// --- access protection --------------------------------------------------------------------

TEST_F(ToolTest, PasswordProtectsThePowerUpSettings) {
    Result r = Sim({"password", "set", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("changed the power-up copy"), std::string::npos);
    // The protection is in force in the chip's settings from here on, and it survives into the
    // following invocations through the state file.
    EXPECT_EQ(SimJson({"info"})["protection"], "password");

    // After a restart the power-up settings are refused until the password is entered.
    r = Sim({"--sim-power-cycle", "spi", "config", "--power-up", "--mode", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-503 ERR_PASSWD_REQUIRED: the chip refuses access until the access "
                         "password is entered"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tarvik password enter"), std::string::npos) << r.err;
    // No restart this time: access that was not granted stays so from one invocation to the next.
    // The JSON result gives the same error as a number and a name.
    r = Sim({"--json", "spi", "config", "--power-up", "--mode", "2"});
    EXPECT_EQ(r.Parsed()["error"]["code"], -503);
    EXPECT_EQ(r.Parsed()["error"]["name"], "ERR_PASSWD_REQUIRED");
    Quiet({"spi", "config", "--current", "--mode", "2"});  // the current copy is not protected

    r = Sim({"password", "enter", "--password-stdin"}, "wrong!!!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-3 ERR_PASSWD_STATUS_FD"), std::string::npos) << r.err;
    // The failed attempt is counted in the chip, so a separate invocation sees it.
    EXPECT_EQ(SimJson({"status"})["passwdAttempts"], 1);

    // Access is granted for the chip and not for the invocation: the change that follows is a
    // process of its own and is accepted.
    Quiet({"password", "enter", "--password-stdin"}, "s3cret!!\n");
    r = Sim({"spi", "config", "--power-up", "--mode", "2"});
    EXPECT_EQ(r.status, 0) << r.err;

    // Two lines of input: the present password first, then the new one. The restart takes away the
    // access granted before, so the command must rely on the password it is given.
    r = Sim({"--sim-power-cycle", "password", "change", "--password-stdin"},
            "s3cret!!\nn3wpass!\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The old password must fail after the change, and the restart makes sure that earlier access
    // does not let it pass.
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
    // Each of the six wrong attempts is still answered as a wrong password. The chip refuses with
    // a different error from the next attempt on.
    for (int attempt = 1; attempt <= 6; ++attempt) {
        const Result r = Sim({"password", "enter", "--password-stdin"}, "wrong!!!\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("-3 ERR_PASSWD_STATUS_FD"), std::string::npos) << attempt << r.err;
    }
    // This is the right password, and it is refused all the same: once blocked, the chip no longer
    // accepts any.
    Result r = Sim({"password", "enter", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("entering the access password: -504 ERR_PASSWD_BLOCKED: the chip refuses "
                         "access because too many password attempts failed"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("hint: "), std::string::npos) << r.err;
    // A restart does not lift the block, and it covers settings changes as well as the password
    // commands.
    r = Sim({"--sim-power-cycle", "usb", "--current", "200"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-504 ERR_PASSWD_BLOCKED"), std::string::npos) << r.err;
}

TEST_F(ToolTest, PasswordsNeverComeFromTheCommandLine) {
    // No terminal and no --password-stdin: refused, with the way out.
    Result r = Sim({"password", "enter"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--password-stdin"), std::string::npos) << r.err;
    // Without any input there is no password to set, which counts as a wrong use of the command.
    r = Sim({"password", "set", "--password-stdin"}, "");
    EXPECT_EQ(r.status, 2);
    // Five characters: setting a password needs exactly eight, and a shorter one is not padded.
    r = Sim({"password", "set", "--password-stdin"}, "short\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("exactly 8"), std::string::npos) << r.err;
    // A password given on the command line by mistake is refused and never shown.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"password", "set", "--password-stdin", "s3cret!!"},
             {"password", "enter", "s3cret!!"},
             {"password", "s3cret!!"},
             {"--json", "password", "change", "--password-stdin=s3cret!!"},
             {"password", "disable", "--s3cret!!"},
         }) {
        r = Sim(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("not shown"), std::string::npos) << r.err;
    }
    // None of the refused commands has set anything.
    EXPECT_EQ(SimJson({"info"})["protection"], "open");
    // The password is not echoed anywhere.
    r = Sim({"password", "set", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
    // With a password in force, setting another is refused and the message points to the change
    // command, which asks for the present one.
    r = Sim({"password", "set", "--password-stdin"}, "0th3rpw!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("password change"), std::string::npos) << r.err;
}

// The chip compares the first 8 bytes of a password: a longer one is entered, and the tool says
// that the rest did not count.
TEST_F(ToolTest, APasswordLongerThanEightBytesSaysOnlyTheFirstEightCount) {
    ASSERT_EQ(Sim({"password", "set", "--password-stdin"}, "s3cret!!\n").status, 0);
    Result r =
        Sim({"--sim-power-cycle", "password", "enter", "--password-stdin"}, "s3cret!!-and-more\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("note: the chip takes only the first 8 bytes of a password; the 9 after "
                         "them were not sent"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("and-more"), std::string::npos) << r.err;
    EXPECT_EQ(SimJson({"status"})["passwdAccessGranted"], true);
    // A password of exactly eight characters prints no note.
    r = Sim({"password", "enter", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.err, "");
    // 300 characters exceed the limit of 255 for one line of input. This is refused outright,
    // where a moderately long password is shortened with a note.
    r = Sim({"password", "enter", "--password-stdin"}, std::string(300, 'x') + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("longer than 255 bytes"), std::string::npos) << r.err;
}

#ifndef _WIN32  // POSIX terminals and signals
// The tool at a password prompt on a pseudo-terminal of its own, in the foreground process group
// of a session whose leader waits for it, as a shell runs a command.
class PromptOnTerminal {
public:
    // Starts a session leader, which starts the tool. Any step that fails leaves the tool's pid at
    // -1, so the test checks Tool() before it goes on.
    explicit PromptOnTerminal(const std::vector<std::string>& args) {
        // Opened without becoming the controlling terminal of the test process, so that signals
        // from this terminal cannot reach the test itself.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        const std::string slave = ::ptsname(master_);
        slave_ = ::open(slave.c_str(), O_RDWR | O_NOCTTY);  // keeps the terminal while we look
        std::vector<std::string> argv{TARVIK_TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // The argument list is complete before the fork, so the child has only to pass it on to
        // execv.
        std::vector<char*> cargv;
        for (std::string& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        // Two pipes between three processes: on the first the leader tells the test the tool's pid
        // and later each stop; on the second it tells the tool that it may start.
        int report[2];
        int go[2];
        if (::pipe(report) != 0 || ::pipe(go) != 0) {
            return;
        }
        leader_ = ::fork();
        if (leader_ == 0) {
            ::setsid();
            // A session leader without a controlling terminal gets the first one it opens without
            // O_NOCTTY, which is why this comes after setsid.
            const int terminal = ::open(slave.c_str(), O_RDWR);  // the controlling terminal
            const int null = ::open("/dev/null", O_RDWR);
            // The leader stays behind as the tool's parent in the same session. It is needed for
            // the stop signal: in a process group without such a parent, SIGTSTP does not stop a
            // process by default.
            const pid_t tool = ::fork();
            if (tool == 0) {
                ::setpgid(0, 0);
                char byte = 0;
                // Waits until the leader has put the tool's group in the foreground. A process in
                // the background is stopped when it reads from its terminal. Standard output and
                // error then go to /dev/null, so whatever Shows finds was written to the terminal.
                [[maybe_unused]] ssize_t n = ::read(go[0], &byte, 1);  // in the foreground now
                ::dup2(terminal, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execv(TARVIK_TOOL_PATH, cargv.data());
                ::_exit(127);
            }
            ::setpgid(tool, tool);
            ::tcsetpgrp(terminal, tool);
            // The pid goes out before the tool is released, so it is the first thing in the pipe
            // and the bytes that report a stop come after it.
            [[maybe_unused]] ssize_t n = ::write(report[1], &tool, sizeof tool);
            n = ::write(go[1], "g", 1);
            int status = 0;
            // With WUNTRACED the wait also returns when the tool is stopped. The loop reports that
            // and waits again, and it ends when the tool has ended. The leader then exits with the
            // tool's status, which makes it visible to the test.
            while (::waitpid(tool, &status, WUNTRACED) == tool && WIFSTOPPED(status)) {
                n = ::write(report[1], "S", 1);  // stopped
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        ::close(report[1]);
        ::close(go[0]);
        ::close(go[1]);
        report_ = report[0];
        // The test has closed its own writing end, so if the leader dies early the read meets the
        // end of the pipe and the pid is set to -1, instead of waiting for bytes that will not
        // come.
        if (!Ready(report_) || ::read(report_, &tool_, sizeof tool_) != sizeof tool_) {
            tool_ = -1;
        }
    }
    // The tool is killed first, which works on a stopped one too; its end lets the leader exit, so
    // waiting for the leader does not hang. After Status() both pids are -1 and nothing is killed
    // or waited for again.
    ~PromptOnTerminal() {
        if (tool_ > 0) {
            ::kill(tool_, SIGKILL);
        }
        if (leader_ > 0) {
            ::waitpid(leader_, nullptr, 0);
        }
        for (int fd : {master_, slave_, report_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    pid_t Tool() const { return tool_; }
    bool Echo() const {
        // Reads the settings through the test's own descriptor, so it works while the tool is
        // stopped and after it has ended. If they cannot be read, the answer is false.
        termios settings{};
        return ::tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }
    // Waits (bounded) until the terminal shows `text`.
    bool Shows(const std::string& text) {
        // The text may arrive in several pieces, so all output is collected and searched as a
        // whole. Text found once stays there, and asking for it again succeeds at once.
        while (shown_.find(text) == std::string::npos) {
            char buffer[256];
            if (!Ready(master_)) {
                return false;
            }
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            shown_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Waits (bounded) until the echo setting is `on`.
    bool EchoBecomes(bool on) const {
        // Looks up to 10000 times with a pause of a millisecond, so it gives up after about ten
        // seconds or somewhat more. The setting changes in another process and nothing announces
        // it.
        for (int i = 0; i < 10000 && Echo() != on; ++i) {
            ::usleep(1000);
        }
        return Echo() == on;
    }
    // Waits (bounded) until the tool was stopped.
    bool Stopped() {
        char byte = 0;
        return Ready(report_) && ::read(report_, &byte, 1) == 1 && byte == 'S';
    }
    void Type(const std::string& text) const {
        // Written to the master side, the text reaches the tool as if typed on the keyboard; a
        // line end completes the line.
        [[maybe_unused]] ssize_t n = ::write(master_, text.data(), text.size());
    }
    // The tool's exit status (128 + the signal that ended it).
    int Status() {
        int status = 0;
        // The pid is taken out of the field before waiting, so that the destructor does not wait
        // for the same process a second time. The wait has no time limit and returns once the
        // leader has passed on the tool's status.
        const pid_t leader = std::exchange(leader_, -1);
        // The tool has ended by the time this method returns, and its pid may be given to another
        // process, so the destructor must not send it a signal.
        tool_ = -1;
        return ::waitpid(leader, &status, 0) == leader && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                            : -1;
    }

private:
    static bool Ready(int fd) {
        pollfd p{fd, POLLIN, 0};
        // True when there is something to read within 20 seconds. A closed other end counts as
        // well; the read that follows then returns no data, and the callers treat that as a
        // failure.
        return ::poll(&p, 1, 20000) == 1;
    }

    int master_ = -1;
    int slave_ = -1;
    int report_ = -1;
    pid_t leader_ = -1;
    // A child of the leader and not of the test process, so the test can send it signals but
    // cannot wait for it.
    pid_t tool_ = -1;
    std::string shown_;
};

// Every signal that can end the prompt turns the terminal's echo back on; one that stops it does
// so while it is stopped, and the prompt goes on without echo when it continues.
TEST_F(ToolTest, EchoComesBackOnEverySignalThatEndsOrStopsThePrompt) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        PromptOnTerminal prompt({"--simulate", "--sim-state", State(), "password", "enter"});
        ASSERT_GT(prompt.Tool(), 0);
        ASSERT_TRUE(prompt.Shows("Access password: ")) << signal;
        // Checked before the signal is sent, so that the echo found afterwards was really turned
        // back on and had not been on all along.
        EXPECT_FALSE(prompt.Echo()) << signal;
        ::kill(prompt.Tool(), signal);
        // Returns after the tool has ended, so the echo read next is the state in which it left
        // the terminal. For SIGINT, which is signal 2, the status is 130.
        EXPECT_EQ(prompt.Status(), 128 + signal);
        EXPECT_TRUE(prompt.Echo()) << signal;
    }

    PromptOnTerminal prompt({"--simulate", "--sim-state", State(), "password", "enter"});
    ASSERT_GT(prompt.Tool(), 0);
    ASSERT_TRUE(prompt.Shows("Access password: "));
    ::kill(prompt.Tool(), SIGTSTP);
    // The leader reports the stop after it happened, so the next check sees what the stopped tool
    // left and not a moment in between.
    ASSERT_TRUE(prompt.Stopped());
    EXPECT_TRUE(prompt.Echo());
    ::kill(prompt.Tool(), SIGCONT);
    // The continued tool needs some time to turn the echo off again, hence the wait. Only then is
    // the password typed.
    EXPECT_TRUE(prompt.EchoBecomes(false));
    prompt.Type("s3cret!!\n");
    EXPECT_EQ(prompt.Status(), 0);
    EXPECT_TRUE(prompt.Echo());
}

#endif

TEST_F(ToolTest, LockNeedsItsConfirmationAndIsFinal) {
    Result r = Sim({"lock"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--confirm-permanent-lock"), std::string::npos) << r.err;
    // The same refusal in JSON counts as a wrong command line, and the check after it shows that
    // neither attempt locked anything.
    r = Sim({"--json", "lock"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.Parsed()["ok"], false);
    EXPECT_EQ(r.Parsed()["error"]["usage"], true);
    EXPECT_EQ(SimJson({"info"})["protection"], "open");

    r = Sim({"lock", "--confirm-permanent-lock"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("changed the power-up copy, now permanently locked"), std::string::npos);
    EXPECT_EQ(SimJson({"info"})["protection"], "locked");

    // After the lock both a new password and a change of the USB settings fail with the same
    // error, as there is no way back to an open chip.
    r = Sim({"password", "set", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-502 ERR_DEV_LOCKED"), std::string::npos) << r.err;
    r = Sim({"usb", "--product", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-502 ERR_DEV_LOCKED"), std::string::npos) << r.err;
}

// --- flash ---------------------------------------------------------------------------------

std::string Image(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // The term with i >> 8 makes the pages differ: 131 times 256 is a multiple of 256, so
        // without it every page of 256 bytes would be the same and a misplaced page would go
        // unnoticed. With seed 1 the byte at 0 is 7 and the one at 256 is 8.
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

TEST_F(ToolTest, FlashWriteComparesFirstAndVerifies) {
    const std::string image = Image(10000, 1);
    Spit(File("image.bin"), image);
    Json json = SimJson({"flash", "write", File("image.bin"), "--offset", "0x100"});
    EXPECT_EQ(json["bytesErased"], 0);
    // Whole pages are counted. The image covers the addresses 256 to 10255, which touch the pages
    // 1 to 40, the last of them with only 16 bytes. The flash was erased, so nothing had to be
    // erased first.
    EXPECT_EQ(json["bytesProgrammed"], 40 * 256);
    EXPECT_EQ(json["verified"], true);
    // The same image again: nothing to do.
    json = SimJson({"flash", "write", File("image.bin"), "--offset", "0x100"});
    EXPECT_EQ(json["bytesErased"], 0);
    EXPECT_EQ(json["bytesProgrammed"], 0);
    EXPECT_EQ(json["bytesSkipped"], 10000);
    // Read back to a file and to standard output.
    json = SimJson({"flash", "read", File("back.bin"), "--offset", "256", "--length", "10000"});
    EXPECT_EQ(json["length"], 10000);
    EXPECT_EQ(Slurp(File("back.bin")), image);
    Result r = Sim({"flash", "read", "-", "--offset", "256", "--length", "16"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, image.substr(0, 16));
    // Refused, because the data and the JSON result would both go to standard output.
    EXPECT_EQ(Sim({"--json", "flash", "read", "-"}).status, 2);
    // Verify from standard input; a difference fails and names its address.
    EXPECT_EQ(SimJson({"flash", "verify", "-", "--offset", "0x100"}, image)["verified"], true);
    // The image is compared one byte off from where it was written, so the very first byte
    // differs, and the message must name the address in the flash and not the position in the
    // file.
    r = Sim({"flash", "verify", "-", "--offset", "0x101"}, image);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("first at address 0x00000101"), std::string::npos) << r.err;
    // One changed byte that needs an erase: one sector erased, its pages programmed back.
    std::string changed = image;
    // Programming a flash can only turn bits from 1 to 0. This byte is 0xB2 and its complement
    // 0x4D has bits that go from 0 to 1, so the sector from 4096 to 8191, which holds address
    // 5256, has to be erased.
    changed[5000] = static_cast<char>(~changed[5000]);
    json = SimJson({"flash", "write", "-", "--offset", "0x100"}, changed);
    EXPECT_EQ(json["bytesErased"], 4096);
    EXPECT_EQ(json["verified"], true);
    EXPECT_EQ(SimJson({"flash", "verify", "-", "--offset", "0x100"}, changed)["verified"], true);
}

TEST_F(ToolTest, FlashImageTooLargeIsRefusedBeforeAnyChange) {
    Spit(File("small.bin"), Image(300, 2));
    SimJson({"flash", "write", File("small.bin")});
    const std::string before = Slurp(State());
    Spit(File("big.bin"), Image(64 * 1024, 3));
    // The image is as large as the whole flash, so starting at offset 1 it is one byte too long.
    const Result r = Sim({"flash", "write", File("big.bin"), "--offset", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds 65536 bytes, more than the 65535 that fit the flash of 65536 bytes "
                         "from offset 1; nothing was erased"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(SimJson({"flash", "verify", File("small.bin")})["verified"], true);
    // Compares the stored pages of the flash rather than the whole file, as the commands in
    // between may change other parts of the state.
    EXPECT_EQ(Json::parse(Slurp(State()))["chips"][0]["flash"]["pages"],
              Json::parse(before)["chips"][0]["flash"]["pages"]);
}

TEST_F(ToolTest, FlashEraseOfARangeOrTheChip) {
    // Three sectors of 4096 bytes; the erase below takes the one in the middle.
    Spit(File("image.bin"), Image(12288, 4));
    SimJson({"flash", "write", File("image.bin")});
    Json json = SimJson({"flash", "erase", "--offset", "4096", "--length", "4096"});
    EXPECT_EQ(json["bytesErased"], 4096);
    EXPECT_EQ(json["bytesProgrammed"], 0);
    // Reads one byte more than the erased sector on each side, so an erase that started too early
    // or ended too late would show.
    Result r = Sim({"flash", "read", "-", "--offset", "4095", "--length", "4098"});
    EXPECT_EQ(r.out, Image(12288, 4).substr(4095, 1) + std::string(4096, '\xff') +
                         Image(12288, 4).substr(8192, 1));
    // With neither offset nor length the whole chip is erased, all 65536 bytes.
    json = SimJson({"flash", "erase"});
    EXPECT_EQ(json["bytesErased"], 65536);
    r = Sim({"flash", "read", "-", "--length", "12288"});
    EXPECT_EQ(r.out, std::string(12288, '\xff'));
}

TEST_F(ToolTest, FlashPartIsConfiguredByTheStateFile) {
    // A 32 MiB part without SFDP, block protection set.
    Spit(State(), R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {
        "size": 33554432, "sfdp": false, "jedecId": "ef4019", "status": 28}}]})");
    Json json = SimJson({"flash", "probe"});
    EXPECT_EQ(json["jedecId"], "ef4019");
    EXPECT_EQ(json["manufacturer"], "Winbond");
    EXPECT_EQ(json["size"], 33554432);
    // Three address bytes reach 16 MiB, and this part has 32 MiB.
    EXPECT_EQ(json["addressBytes"], 4);
    EXPECT_EQ(json["sfdp"], false);
    EXPECT_EQ(json["protected"], true);

    Spit(File("image.bin"), Image(1000, 5));
    // The offset is 24 MiB, beyond the reach of three address bytes, so the write also tests the
    // longer addresses. It is refused at first because of the protection.
    Result r = Sim({"flash", "write", File("image.bin"), "--offset", "0x1800000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_FLASH_PROTECTED"), std::string::npos) << r.err;
    json = SimJson({"flash", "write", File("image.bin"), "--offset", "0x1800000", "--unprotect"});
    EXPECT_EQ(json["verified"], true);
    const Json flash = Json::parse(Slurp(State()))["chips"][0]["flash"];
    // The protection bits stay cleared after --unprotect. The flash must also be back out of its
    // four-byte mode, as another user of the bus may expect three address bytes.
    EXPECT_EQ(flash["status"], 0);
    EXPECT_EQ(flash["fourByteMode"], false);
    EXPECT_EQ(flash["pages"][0]["offset"], 0x1800000);
    EXPECT_EQ(SimJson({"flash", "verify", File("image.bin"), "--offset", "0x1800000"})["verified"],
              true);

    // A flash that is not there.
    Spit(State(), R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {
        "jedecId": "000000", "sfdp": false}}]})");
    r = Sim({"flash", "probe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_FLASH_NOT_FOUND"), std::string::npos) << r.err;
    Spit(State(), R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {
        "pageSize": 300}}]})");
    EXPECT_EQ(Sim({"flash", "probe"}).status, 1);
}

TEST_F(ToolTest, FlashCommandsRestoreTheTransferSizeAndMode) {
    // Neither value is one that the flash commands would be likely to leave by chance: the size
    // differs from the factory value of 4, so a missing restore shows.
    Quiet({"spi", "config", "--txfer-size", "9", "--mode", "1"});
    Spit(File("image.bin"), Image(700, 6));
    SimJson({"flash", "write", File("image.bin")});
    EXPECT_EQ(KeptChip()["spiCurrent"]["txferSize"], 9);
    EXPECT_EQ(KeptChip()["spiCurrent"]["spiMd"], 1);
    // Also when the flash refuses: block protection set in the kept state.
    Json state = Json::parse(Slurp(State()));
    // Sets one protection bit directly in the file, which makes the next write fail in the middle
    // of the command, after the transfer settings may have been changed.
    state["chips"][0]["flash"]["status"] = 0x04;
    Spit(State(), state.dump());
    const Result r = Sim({"flash", "write", File("image.bin"), "--offset", "0x8000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_FLASH_PROTECTED"), std::string::npos) << r.err;
    EXPECT_EQ(KeptChip()["spiCurrent"]["txferSize"], 9);
    EXPECT_EQ(KeptChip()["spiCurrent"]["spiMd"], 1);
}

TEST_F(ToolTest, SpiTransferWithAutoSize) {
    // Five bytes do not match the factory size of 4. With this option the tool sets the size to
    // the number of bytes given instead of refusing them.
    const Json json = SimJson({"spi", "transfer", "--auto-size", "9f", "00", "00", "00", "00"});
    EXPECT_EQ(json["received"], "ffa54010ff");
    EXPECT_EQ(json["txferSize"], 5);
    // The new size stays in the chip's current copy after the command, in contrast to the flash
    // commands, which put the old one back.
    EXPECT_EQ(KeptChip()["spiCurrent"]["txferSize"], 5);
    const Result help = Run({"flash", "--help"});
    for (const char* word : {"probe", "read", "write", "erase", "verify"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    const Result write = Run({"flash", "write", "--help"});
    for (const char* word : {"--offset", "--no-verify", "--unprotect", "--size"}) {
        EXPECT_NE(write.out.find(word), std::string::npos) << word;
    }
}

}  // namespace
