// The tool's command line as a whole, end to end: help, wrong command lines, the version, the
// trace, JSON errors and the udev rule (the command families are in cli_*_test.cpp).
#include "ToolTest.h"

#include <tarvik/Version.h>

#include <utility>

namespace Tarvik::Test {
namespace {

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

}  // namespace
}  // namespace Tarvik::Test
