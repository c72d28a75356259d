// tarvik list --all-hid: every HID device of the host with VID:PID, product string and path, from
// the enumeration alone, the chips with the given (or the simulated chip's) IDs marked; no IDs
// needed for a real host.
#include "ToolTest.h"

#include <sstream>

namespace Tarvik::Test {
namespace {

TEST_F(ToolTest, ListAllHidShowsEverySimulatedChipWithItsProductAndMarksThem) {
    ASSERT_EQ(Sim({"--sim-chips", "2", "usb", "--product", "Bench bridge"}).status, 0);
    Result r = Sim({"list", "--all-hid"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string header, first, second, more;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_FALSE(std::getline(lines, more)) << r.out;
    EXPECT_EQ(header.rfind("VID:PID    product", 0), 0u) << header;
    EXPECT_EQ(first.rfind("1234:5678  Bench bridge", 0), 0u) << first;
    EXPECT_NE(first.find("sim://tarvik/0"), std::string::npos) << first;
    EXPECT_EQ(first.back(), '*');
    EXPECT_EQ(second.rfind("1234:5678  Tarvik USB-SPI bridge", 0), 0u) << second;
    EXPECT_NE(r.err.find("*: a chip with ID 1234:5678"), std::string::npos) << r.err;

    const Json json = SimJson({"list", "--all-hid"});
    EXPECT_EQ(json["vid"], 0x1234);
    EXPECT_EQ(json["pid"], 0x5678);
    ASSERT_EQ(json["devices"].size(), 2u);
    const Json& device = json["devices"][1];
    EXPECT_EQ(device["vid"], 0x1234);
    EXPECT_EQ(device["pid"], 0x5678);
    EXPECT_EQ(device["path"], "sim://tarvik/1");
    EXPECT_EQ(device["hardwareId"], "HID\\VID_1234&PID_5678");
    EXPECT_EQ(device["matches"], true);
    EXPECT_FALSE(json.contains("device"));  // no chip was opened to say which one it came from
}

TEST_F(ToolTest, ListAllHidMarksOnlyTheIdsGivenAndSendsNothing) {
    const Json json = SimJson({"--vid", "0x1234", "--pid", "0x9999", "list", "--all-hid"});
    EXPECT_EQ(json["pid"], 0x9999);
    ASSERT_EQ(json["devices"].size(), 1u);
    EXPECT_EQ(json["devices"][0]["matches"], false);
    // The trace shows the one listing and not a report, not an open.
    const Result traced = Sim({"--trace", "list", "--all-hid"});
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_NE(traced.err.find("list: 1 HID devices"), std::string::npos) << traced.err;
    for (const char* word : {"open", "write", "read", "interfaces"}) {
        EXPECT_EQ(traced.err.find(std::string("] ") + word), std::string::npos)
            << word << " in " << traced.err;
    }
}

// A real host needs no IDs for the listing, and marks nothing without them; the other commands
// still ask for them, and say where to find them.
TEST_F(ToolTest, ListAllHidOfTheRealHostNeedsNoIds) {
    const Result r = Run({"--json", "list", "--all-hid"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json json = r.Parsed();
    EXPECT_TRUE(json["vid"].is_null());
    EXPECT_TRUE(json["pid"].is_null());
    ASSERT_TRUE(json["devices"].is_array());
    for (const Json& device : json["devices"]) {
        EXPECT_EQ(device["matches"], false) << device.dump();
    }
    const Result status = Run({"status"});
    EXPECT_EQ(status.status, 2);
    EXPECT_NE(status.err.find("--vid and --pid are required"), std::string::npos) << status.err;
    EXPECT_NE(status.err.find("tarvik list --all-hid"), std::string::npos) << status.err;
    EXPECT_EQ(Run({"--vid", "0x1234", "list", "--all-hid"}).status, 2);  // one without the other
}

}  // namespace
}  // namespace Tarvik::Test
