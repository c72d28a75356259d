// The tool's flash bench end to end: write protection shown and changed on simulated parts the
// state file sets up (the common layout, another one, a locked register), and the regions of
// layout files and images listed.
#include "ToolTest.h"

namespace Tarvik::Test {
namespace {

// A state whose flash is an 8 MiB part of the common layout's table (SR1 to SR3, QE set), with
// the settings given on top.
std::string CommonPart(const std::string& more = "") {
    return R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {"size": 8388608,
        "jedecId": "ef4017", "protection": "common", "status2": 2, "quadEnableRequirement": 6)" +
           more + "}}]}";
}

class FlashBenchTool : public ToolTest {
protected:
    Json KeptFlash() { return Json::parse(Slurp(State())).at("chips").at(0).at("flash"); }
};

TEST_F(FlashBenchTool, ProtectShowsTheBitsAndTheRange) {
    Spit(State(), CommonPart(R"(, "status": 36)"));  // TB, BP0: the bottom 128 KiB
    Result r = Sim({"flash", "protect"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("common (by the JEDEC ID's family)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SR1 0x24, SR2 0x02, SR3 0x00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BP0 TB QE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0x00000000 to 0x0001FFFF (128 KiB), from the bottom"), std::string::npos)
        << r.out;
    const Json json = SimJson({"flash", "protect"});
    EXPECT_EQ(json["layout"], "common");
    EXPECT_EQ(json["registers"], (Json{0x24, 0x02, 0x00}));
    EXPECT_EQ(json["bits"]["TB"], true);
    EXPECT_EQ(json["protected"], (Json{{"offset", 0}, {"length", 0x20000}}));
    EXPECT_EQ(json["registerLock"], "none");
    EXPECT_EQ(json["quadEnable"], true);
}

TEST_F(FlashBenchTool, ProtectChangesOnlyWhatItCanExpressAndReadsItBack) {
    Spit(State(), CommonPart());
    Json json = SimJson({"flash", "protect", "--range", "0x7ff000,0x1000"});
    EXPECT_EQ(json["changed"], true);
    EXPECT_EQ(json["protected"], (Json{{"offset", 0x7FF000}, {"length", 0x1000}}));
    EXPECT_EQ(KeptFlash()["status"], 0x44);   // SEC, BP0
    EXPECT_EQ(KeptFlash()["status2"], 0x02);  // QE kept
    // A range the bits cannot express: refused, the nearest ones named, nothing changed.
    Result r = Sim({"flash", "protect", "--range", "0,0x3000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_FLASH_PROTECT_RANGE"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("inside it 0x00000000 to 0x00001FFF (8 KiB) (--range 0x0,0x2000); around "
                         "it 0x00000000 to 0x00003FFF (16 KiB) (--range 0x0,0x4000)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(KeptFlash()["status"], 0x44);
    EXPECT_EQ(Sim({"flash", "protect", "--range", "0x1000"}).status, 2);
    EXPECT_EQ(Sim({"flash", "protect", "--range", "0,0x1000", "--clear"}).status, 2);

    json = SimJson({"flash", "protect", "--clear"});
    EXPECT_EQ(json["protected"], nullptr);
    EXPECT_EQ(json["active"], false);
    EXPECT_EQ(KeptFlash()["status"], 0);
}

TEST_F(FlashBenchTool, LockingTheRegistersNeedsConfirmationAndHolds) {
    Spit(State(), CommonPart(R"(, "status": 4, "writeProtectPin": true, "status2": 0)"));
    Result r = Sim({"flash", "protect", "--lock-status-register"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("with WP# tied low the protection is permanent"), std::string::npos);
    EXPECT_EQ(KeptFlash()["status"], 4);
    EXPECT_EQ(SimJson({"flash", "protect", "--lock-status-register", "--confirm"})["registerLock"],
              "writeProtect");
    // WP# is low and QE off: the registers no longer take a change, and the tool says so.
    r = Sim({"flash", "protect", "--clear"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_FLASH_STATUS_LOCKED"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("drive WP# high"), std::string::npos) << r.err;
    EXPECT_EQ(KeptFlash()["status"], 0x84);
}

TEST_F(FlashBenchTool, AnotherLayoutIsShownRawUnlessTheCommonOneIsChosen) {
    // The simulator's default part: BP0 of its own layout set.
    Spit(State(), R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {
        "size": 1048576, "jedecId": "a54010", "status": 4}}]})");
    Result r = Sim({"flash", "protect"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("unknown for JEDEC ID a54010"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cannot tell the range"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("add --layout common"), std::string::npos) << r.out;
    Json json = SimJson({"flash", "protect"});
    EXPECT_EQ(json["layout"], "unknown");
    EXPECT_EQ(json["rangeKnown"], false);
    EXPECT_EQ(json["active"], true);
    r = Sim({"flash", "protect", "--range", "0,0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_FLASH_PROTECT_UNKNOWN"), std::string::npos) << r.err;
    // Chosen: BP0 read as the common layout's, the top 64 KiB.
    json = SimJson({"flash", "protect", "--layout", "common"});
    EXPECT_EQ(json["protected"], (Json{{"offset", 0xF0000}, {"length", 0x10000}}));
    EXPECT_EQ(Sim({"flash", "protect", "--layout", "other"}).status, 2);
}

void Put32(std::string& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        image[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
}

TEST_F(FlashBenchTool, LayoutListsTheRegionsOfAFileOrAnImage) {
    Spit(File("layout.txt"), "# mine\n0:fff boot\n1000:ffff main\n");
    Result r = Sim({"flash", "layout", File("layout.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "# the regions of the layout file of " + File("layout.txt") +
                         "\n00000000:00000fff boot\n00001000:0000ffff main\n");
    // The output is a layout file itself.
    Spit(File("again.txt"), r.out);
    Json json = SimJson({"flash", "layout", File("again.txt")});
    EXPECT_EQ(json["source"], "layout file");
    EXPECT_EQ(json["regions"][1], (Json{{"name", "main"}, {"offset", 0x1000}, {"length", 0xF000}}));

    // An image with a flash descriptor: fd, bios and me, found without being asked for.
    std::string image(0x10000, '\xff');
    Put32(image, 16, 0x0FF0A55A);
    Put32(image, 20, 0x04 << 16);
    Put32(image, 0x40, 0);
    Put32(image, 0x44, 8 | 15 << 16);
    Put32(image, 0x48, 1 | 7 << 16);
    Spit(File("image.bin"), image);
    json = SimJson({"flash", "layout", File("image.bin")});
    EXPECT_EQ(json["source"], "flash descriptor");
    ASSERT_EQ(json["regions"].size(), 3u);
    EXPECT_EQ(json["regions"][1]["name"], "bios");
    r = Sim({"flash", "layout", File("image.bin"), "--fmap"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the image has no FMAP"), std::string::npos) << r.err;

    // A layout file that is not one: the line and the reason.
    Spit(File("bad.txt"), "0:fff boot\n800:17ff main\n");
    r = Sim({"flash", "layout", File("bad.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("regions boot and main in the layout file overlap"), std::string::npos)
        << r.err;
    EXPECT_EQ(Sim({"flash", "layout", File("image.bin"), "--ifd", "--fmap"}).status, 2);
}

}  // namespace
}  // namespace Tarvik::Test
