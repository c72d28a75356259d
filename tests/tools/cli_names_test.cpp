// The tool's output speaks one language: camelCase JSON keys throughout (with the one old key,
// simulated_ms, kept beside its new name for a release), and the same word for one idea in text
// and JSON.
#include "ToolTest.h"

#include <functional>
#include <regex>

namespace Tarvik::Test {
namespace {

// Every key of a JSON value, at any depth, with its path.
void Keys(const Json& json, const std::string& at,
          const std::function<void(const std::string&, const std::string&)>& each) {
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            each(key, at);
            Keys(value, at + "." + key, each);
        }
    } else if (json.is_array()) {
        for (const Json& value : json) {
            Keys(value, at + "[]", each);
        }
    }
}

TEST_F(ToolTest, EveryJsonKeyIsCamelCase) {
    Spit(File("image.bin"), Image(5000, 4));
    const std::vector<std::vector<std::string>> commands{
        {"list"},
        {"list", "--all-hid"},
        {"status"},
        {"info"},
        {"events"},
        {"spi", "config"},
        {"spi", "transfer", "9f000000"},
        {"gpio", "get"},
        {"gpio", "dir", "3=out"},
        {"gpio", "set", "3=1"},
        {"gpio", "config"},
        {"eeprom", "read", "0", "4"},
        {"eeprom", "write", "0", "12"},
        {"eeprom", "dump"},
        {"usb"},
        {"flash", "probe"},
        {"flash", "write", File("image.bin")},
        {"flash", "read", File("back.bin"), "--length", "100"},
        {"flash", "verify", File("image.bin")},
        {"flash", "erase", "--length", "4096"},
        {"--sim-link-timing", "spi", "transfer", "9f000000"},
    };
    const std::regex camel("[a-z][a-zA-Z0-9]*");
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.back());
        Keys(SimJson(command), "", [&](const std::string& key, const std::string& at) {
            if (key != "simulated_ms") {
                EXPECT_TRUE(std::regex_match(key, camel)) << at << "." << key;
            }
        });
    }
    // A failure's JSON too.
    const Result failed = Sim({"--json", "eeprom", "read", "999"});
    EXPECT_EQ(failed.status, 2);
    Keys(failed.Parsed(), "", [&](const std::string& key, const std::string& at) {
        EXPECT_TRUE(std::regex_match(key, camel)) << at << "." << key;
    });
}

TEST_F(ToolTest, SimulatedTimeIsSimulatedMsAndItsOldNameForOneRelease) {
    const Json json = SimJson({"--sim-link-timing", "spi", "transfer", "9f000000"});
    ASSERT_TRUE(json.contains("simulatedMs")) << json.dump();
    EXPECT_GT(json["simulatedMs"].get<double>(), 0);
    EXPECT_EQ(json["simulated_ms"], json["simulatedMs"]);
    const Result text = Sim({"--sim-link-timing", "spi", "transfer", "9f000000"});
    EXPECT_NE(text.err.find(
                  "simulated link time: " + std::to_string(json["simulatedMs"].get<int>()) + " ms"),
              std::string::npos)
        << text.err;
    EXPECT_FALSE(SimJson({"spi", "transfer", "9f000000"}).contains("simulatedMs"));
}

TEST_F(ToolTest, TextAndJsonUseTheSameWords) {
    // A write of an image already there: what JSON calls skipped, the text calls skipped.
    Spit(File("image.bin"), Image(3000, 5));
    SimJson({"flash", "write", File("image.bin")});
    const Json again = SimJson({"flash", "write", File("image.bin")});
    EXPECT_EQ(again["bytesSkipped"], 3000);
    const Result text = Sim({"flash", "write", File("image.bin")});
    EXPECT_NE(text.out.find("3000 skipped"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("unchanged"), std::string::npos) << text.out;
    // A flash maker outside the table of names: unknown in both.
    Spit(State(), R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {
        "jedecId": "5a4017"}}]})");
    EXPECT_EQ(SimJson({"flash", "probe"})["manufacturer"], "unknown");
    const Result probe = Sim({"flash", "probe"});
    EXPECT_NE(probe.out.find("manufacturer      unknown"), std::string::npos) << probe.out;
}

}  // namespace
}  // namespace Tarvik::Test
