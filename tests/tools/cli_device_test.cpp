// The tool's device commands end to end: list, selection by serial number or index, wait, status
// and info.
#include "ToolTest.h"

#include <tuple>

namespace Tarvik::Test {
namespace {

// --- devices ----------------------------------------------------------------------------

TEST_F(ToolTest, ListShowsEverySimulatedChipAndTheSelection) {
    // Starts from a fresh simulator with three chips. The later calls give no --sim-chips and rely
    // on the state this run leaves behind, so it has to come first.
    Json list = SimJson({"--sim-chips", "3", "list"});
    // A wrong count ends the test here, because the loop below indexes three entries.
    ASSERT_EQ(list["devices"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const Json& d = list["devices"][i];
        EXPECT_EQ(d["index"], i);
        // Serial numbers count from 1 and indices from 0, so index 2 is TV000003. The fixed prefix
        // pads correctly for one digit alone: with ten chips the last name built here would be one
        // character too long.
        EXPECT_EQ(d["serial"], "TV00000" + std::to_string(i + 1));
        EXPECT_EQ(d["connected"], true);
        // With neither --serial nor --device given, index 0 is the selected one.
        EXPECT_EQ(d["selected"], i == 0);
        EXPECT_FALSE(d["path"].get<std::string>().empty());
    }
    EXPECT_EQ(list["vid"], 0x1234);
    EXPECT_EQ(list["pid"], 0x5678);

    // The state file now holds three chips; selection by serial number.
    list = SimJson({"--serial", "TV000003", "list"});
    EXPECT_EQ(list["devices"][2]["selected"], true);
    EXPECT_EQ(list["devices"][0]["selected"], false);

    // --device takes the index, so 1 means TV000002. In the text table the star follows the serial
    // number after two spaces, and searching for both together ties the mark to the right row.
    const Result text = Sim({"--device", "1", "list"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("index"), std::string::npos);
    EXPECT_NE(text.out.find("TV000002  *"), std::string::npos) << text.out;
}

TEST_F(ToolTest, CommandsWorkOnTheDeviceSelectedBySerialOrIndex) {
    // Creates both chips and writes through the serial number. The checks below then look at the
    // two chips separately, so a write that landed on the default device would show.
    Quiet({"--sim-chips", "2", "--serial", "TV000002", "eeprom", "write", "0", "5a"});
    // Two hex digits are one byte, so this is address 0 of the chip that was not selected.
    EXPECT_EQ(KeptChip(0)["eeprom"].get<std::string>().substr(0, 2), "00");
    EXPECT_EQ(KeptChip(1)["eeprom"].get<std::string>().substr(0, 2), "5a");
    // Reads by index what was written by serial number: both ways of selecting must lead to the
    // same chip.
    EXPECT_EQ(SimJson({"--device", "1", "eeprom", "read", "0"})["bytes"], "5a");

    // An unknown serial number is a failure of the command, status 1, and the message lists the
    // serial numbers that are present.
    Result r = Sim({"--serial", "NOPE", "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("serial number NOPE"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("TV000001, TV000002"), std::string::npos) << r.err;

    // Only indices 0 and 1 exist here. The error carries its code and name and points to the
    // command that shows the valid indices.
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
    // Each row holds the arguments, the exit status and the exact standard output.
    for (const auto& [args, status, out] : cases) {
        // Run gets the whole command line, so --simulate is put in front of each row's arguments
        // here.
        std::vector<std::string> all{"--simulate"};
        all.insert(all.end(), args.begin(), args.end());
        const Result r = Run(all);
        EXPECT_EQ(r.status, status) << args.back() << r.err;
        // The comparison is exact, so a time-out must leave standard output empty; its reason goes
        // to standard error, checked below.
        EXPECT_EQ(r.out, out);
        if (status == 1) {
            EXPECT_NE(r.err.find("attached within"), std::string::npos) << r.err;
        }
    }
    // Overrides the vendor ID alone, so the message pairs 1111 with the default product ID 5678.
    // The fractional time-out must appear as 2.5, not rounded.
    const Result named =
        Run({"--simulate", "--vid", "0x1111", "--json", "wait", "--timeout", "2.5"});
    EXPECT_EQ(named.Parsed()["error"]["message"],
              "no Tarvik device with ID 1111:5678 attached within 2.5 s");
    // A negative time-out is a usage error, status 2. Zero is valid: in the table above it runs
    // and ends as an ordinary time-out with status 1.
    EXPECT_EQ(Run({"--simulate", "wait", "--timeout", "-1"}).status, 2);
}

// Two chips with one serial number: --serial cannot tell them apart and says which they are.
TEST_F(ToolTest, AnAmbiguousSerialIsRefusedListingTheDevices) {
    // Chips 0 and 2 share a serial number. The empty object between them leaves chip 1 at its
    // defaults, so it is TV000002, which the last check uses.
    Spit(State(),
         R"({"chips": [{"state": {"serial": "SAME"}}, {}, {"state": {"serial": "SAME"}}]})");
    // A write would change one of the two chips, so it must fail instead of taking the first
    // match. The message names indices 0 and 2 because those are the values --device can take.
    const Result r = Sim({"--serial", "SAME", "eeprom", "write", "0", "01"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("2 devices with ID 1234:5678 have the serial number SAME: devices 0, 2"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("--device"), std::string::npos) << r.err;
    // Even list fails here, although it succeeds with an empty array when no device has the IDs.
    EXPECT_EQ(Sim({"--serial", "SAME", "list"}).status, 1);
    // Waiting for a chip with the serial number needs no single one: either is attached.
    const Result wait = Sim({"--serial", "SAME", "wait", "--timeout", "1"});
    EXPECT_EQ(wait.status, 0) << wait.err;
    // Duplicates elsewhere do not get in the way of a serial number that is unique.
    EXPECT_EQ(SimJson({"--serial", "TV000002", "events"})["device"]["index"], 1);
}

// Every JSON result names the device it came from, failures too.
TEST_F(ToolTest, EveryJsonResultNamesItsDevice) {
    // Sets up two chips once; the commands below select one of them without repeating --sim-chips.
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
        // Each row starts with the two selection words, so args[2] is the command's name and
        // exists even in the shortest rows.
        EXPECT_EQ(device["index"], 1) << args[2];
        EXPECT_EQ(device["serial"], "TV000002") << args[2];
        EXPECT_EQ(device["path"], "sim://tarvik/1") << args[2];
    }
    // The transfer is expected to fail, and the same JSON output must still say which device it
    // was tried on.
    const Result failed = Sim({"--json", "--device", "1", "spi", "transfer", "01"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.Parsed()["device"]["serial"], "TV000002");
}

TEST_F(ToolTest, NoDeviceWithTheIdsIsAFailure) {
    const Result r = Sim({"--vid", "0x1111", "--pid", "0x2222", "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no Tarvik device with ID 1111:2222 found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1234:5678"), std::string::npos) << r.err;

    // For list, finding nothing is a valid answer: status 0 and an empty array, where status above
    // ends with 1.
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
    // The spaces are part of the check: the label is padded to the column where the values start.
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
    // 0x01FF is nine set bits, one for each of pins 0 to 8, which matches the nine pin
    // designations below.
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
        // The spacing in these lines pins the column widths: the longest label or value plus two
        // spaces. "transfer size (bytes)" has 21 characters, so the SPI values start at column 23,
        // and "bit rate (bit/s)" with 16 gets seven spaces.
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in:\n" << text.out;
    }
}

}  // namespace
}  // namespace Tarvik::Test
