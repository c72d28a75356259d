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

// --- plan, map and regions ------------------------------------------------------------------

std::string Pattern(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    }
    return bytes;
}

// A 1 MiB flash, its first 256 bytes holding 0xAA; busy for its busy times alone (not also for a
// count of status reads, which no estimate can know of).
std::string SmallFlash() {
    return R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {"size": 1048576,
        "busyStatusReads": 0, "pages": [{"offset": 0, "bytes": ")" +
           std::string(512, 'a') + R"("}]}}]})";
}

TEST_F(FlashBenchTool, DryRunPlansChangesNothingAndEstimatesFromTheMeasuredLink) {
    Spit(State(), SmallFlash());
    Spit(File("image.bin"), Pattern(0x3000, 1));
    const std::string before = Slurp(State());
    Json json = SimJson({"flash", "write", File("image.bin"), "--dry-run"});
    EXPECT_EQ(json["dryRun"], true);
    // Block 0 holds data the image cannot be programmed over: erased; blocks 1 and 2 erased
    // already: programmed only.
    EXPECT_EQ(json["plan"]["blocksErased"], 1);
    EXPECT_EQ(json["plan"]["erase"], (Json{{{"offset", 0}, {"length", 4096}}}));
    EXPECT_EQ(json["plan"]["bytesProgrammed"], 0x3000);
    EXPECT_EQ(json["changes"][0], (Json{{"offset", 0}, {"length", 4096}, {"change", "erased"}}));
    EXPECT_EQ(json["changes"][1],
              (Json{{"offset", 4096}, {"length", 8192}, {"change", "programmed"}}));
    EXPECT_EQ(json["changes"][2]["change"], "unchanged");
    EXPECT_EQ(json["estimate"], nullptr);  // the simulated link takes no time
    EXPECT_EQ(Slurp(State()), before);     // nothing changed, nothing saved

    // On the timed link: an estimate close to what the write then takes (the command's time but
    // that of the tool's own probe and the chip's discovery, which `flash probe` takes alone).
    json = SimJson({"--sim-link-timing", "flash", "write", File("image.bin"), "--dry-run"});
    const double estimated = json["estimate"]["totalMs"];
    const double probe = SimJson({"--sim-link-timing", "flash", "probe"})["simulatedMs"];
    const double took =
        SimJson({"--sim-link-timing", "flash", "write", File("image.bin")})["simulatedMs"];
    EXPECT_NEAR(estimated / (took - probe), 1.0, 0.1)
        << estimated << " ms against " << took - probe << " ms";
    // Text: the plan, the estimate, and the map when asked for.
    const Result text = Sim({"flash", "write", File("image.bin"), "--dry-run", "--map"});
    EXPECT_NE(text.out.find("dry run, nothing was changed: would erase 0 blocks, program 0 pages, "
                            "leave 12288 bytes unchanged; 12 KiB compared"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("flash map, a cell per 4 KiB erase block"), std::string::npos);
}

TEST_F(FlashBenchTool, AWriteEndsWithAMapOfWhatItDid) {
    Spit(State(), SmallFlash());
    Spit(File("image.bin"), Pattern(0x3000, 1));
    // Block 0 erased (and programmed), blocks 1 and 2 programmed only: as the dry run planned.
    const Json json = SimJson({"flash", "write", File("image.bin")});
    EXPECT_EQ(json["changes"],
              (Json{{{"offset", 0}, {"length", 4096}, {"change", "erased"}},
                    {{"offset", 4096}, {"length", 8192}, {"change", "programmed"}},
                    {{"offset", 0x3000}, {"length", 0xFD000}, {"change", "unchanged"}}}));
    // Text: the map after the result line (here asked for: standard output is no terminal).
    Spit(File("image.bin"), Pattern(0x2000, 2));
    const Result r = Sim({"flash", "write", File("image.bin"), "--offset", "0x10000", "--map"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t map = r.out.find("flash map, a cell per 4 KiB erase block");
    ASSERT_NE(map, std::string::npos) << r.out;
    EXPECT_LT(r.out.find("bytes written at offset 65536"), map);
    EXPECT_NE(r.out.find("\n0x00000000 ................ PP.............. "), std::string::npos)
        << r.out;
    EXPECT_EQ(Sim({"flash", "write", File("image.bin"), "--offset", "0x10000"}).out.find("map"),
              std::string::npos);  // not on a terminal unless asked
    // A range erase maps too.
    const Json erased = SimJson({"flash", "erase", "--offset", "0x10000", "--length", "0x1000"});
    EXPECT_EQ(erased["changes"][1],
              (Json{{"offset", 0x10000}, {"length", 4096}, {"change", "erased"}}));
}

TEST_F(FlashBenchTool, DiffMapsWhereTheFlashDiffers) {
    Spit(State(), SmallFlash());
    std::string image(0x20000, '\xff');
    std::fill_n(image.begin(), 256, 'a');
    Spit(File("same.bin"), image.substr(0, 0x1000));
    Json json = SimJson({"flash", "diff", File("same.bin")});
    EXPECT_EQ(json["differs"], true);  // 'a' is not what the state's hex "aa..." holds
    image.replace(0, 256, std::string(256, '\xaa'));
    Spit(File("same.bin"), image);
    json = SimJson({"flash", "diff", File("same.bin")});
    EXPECT_EQ(json["differs"], false);
    EXPECT_EQ(json["blocksDiffering"], 0);
    image[0x5000] = 0;
    image[0x11000] = '\xab';
    Spit(File("other.bin"), image);
    const Result r = Sim({"flash", "diff", File("other.bin"), "--map"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("differs from " + File("other.bin") + " in 2 of 256 erase blocks"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n0x00000000 .....P.......... .P.............. "), std::string::npos)
        << r.out;
}

// An image whose flash descriptor names fd (4 KiB), bios (32 KiB from 32 KiB) and me (4 to
// 32 KiB); its bytes the pattern of `seed`.
std::string DescriptorImage(unsigned seed) {
    std::string image = Pattern(0x10000, seed);
    std::fill_n(image.begin(), 0x1000, '\xff');
    Put32(image, 16, 0x0FF0A55A);
    Put32(image, 20, 0x04 << 16);
    Put32(image, 0x40, 0);
    Put32(image, 0x44, 8 | 15 << 16);
    Put32(image, 0x48, 1 | 7 << 16);
    return image;
}

TEST_F(FlashBenchTool, RegionsChosenKeepEveryByteOutsideThem) {
    Spit(State(), SmallFlash());
    const std::string first = DescriptorImage(1);
    Spit(File("first.bin"), first);
    SimJson({"flash", "write", File("first.bin")});
    // A new image: only its bios region goes in; fd and me stay as they were.
    const std::string second = DescriptorImage(2);
    Spit(File("second.bin"), second);
    Json json = SimJson({"flash", "write", File("second.bin"), "--ifd", "--region", "bios"});
    EXPECT_EQ(json["regions"], (Json{"bios"}));
    EXPECT_EQ(json["verified"], true);
    Result r = Sim({"flash", "read", "-", "--length", "0x10000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 0x8000), first.substr(0, 0x8000));
    EXPECT_EQ(r.out.substr(0x8000), second.substr(0x8000));
    EXPECT_EQ(
        SimJson({"flash", "verify", File("second.bin"), "--ifd", "--region", "bios"})["verified"],
        true);
    r = Sim({"flash", "verify", File("second.bin"), "--ifd", "--region", "me"});
    EXPECT_EQ(r.status, 1);

    // Read the regions the flash's own descriptor names: 0xFF outside them.
    json = SimJson({"flash", "read", File("me.bin"), "--ifd", "--region", "me"});
    EXPECT_EQ(json["length"], 1048576);
    const std::string me = Slurp(File("me.bin"));
    EXPECT_EQ(me.substr(0x1000, 0x7000), first.substr(0x1000, 0x7000));
    EXPECT_EQ(me.substr(0, 0x1000), std::string(0x1000, '\xff'));
    EXPECT_EQ(me.substr(0x8000, 0x100), std::string(0x100, '\xff'));

    // Erase by a layout file's regions: the rest kept.
    Spit(File("layout.txt"), "1000:1fff one\n9000:9fff two\n");
    json = SimJson(
        {"flash", "erase", "--layout", File("layout.txt"), "--region", "one", "--region", "two"});
    r = Sim({"flash", "read", "-", "--length", "0x10000"});
    EXPECT_EQ(r.out.substr(0x1000, 0x1000), std::string(0x1000, '\xff'));
    EXPECT_EQ(r.out.substr(0x2000, 0x6000), first.substr(0x2000, 0x6000));
    EXPECT_EQ(r.out.substr(0x9000, 0x1000), std::string(0x1000, '\xff'));
    EXPECT_EQ(r.out.substr(0xA000), second.substr(0xA000));
}

TEST_F(FlashBenchTool, RegionChoicesThatCannotWorkAreRefusedBeforeAnything) {
    Spit(State(), SmallFlash());
    Spit(File("image.bin"), DescriptorImage(1));
    Spit(File("layout.txt"), "0:fff boot\n200000:2fffff far\n");
    const std::string before = Slurp(State());
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"write", File("image.bin"), "--region", "bios"}, 2, "--region needs the layout"},
        {{"write", File("image.bin"), "--ifd"}, 2, "a layout without --region NAME"},
        {{"write", File("image.bin"), "--ifd", "--fmap", "--region", "bios"}, 2, "give one of"},
        {{"write", File("image.bin"), "--ifd", "--region", "bios", "--offset", "0"},
         2,
         "--offset and --length do not go with it"},
        {{"write", File("image.bin"), "--ifd", "--region", "gbe"},
         2,
         "the layout has no region gbe; it has fd, bios, me"},
        {{"write", File("image.bin"), "--fmap", "--region", "x"}, 1, "the image has no FMAP"},
        {{"write", File("image.bin"), "--layout", File("layout.txt"), "--region", "far"},
         2,
         "region far (0x00200000 to 0x002fffff) does not lie in the flash of 1048576 bytes"},
        {{"write", File("image.bin"), "--layout", File("layout.txt"), "--region", "boot",
          "--region", "far"},
         2,
         "does not lie in the flash"},
        {{"erase", "--layout", File("missing.txt"), "--region", "boot"}, 1, "missing.txt"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"flash"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Sim(args);
        EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(Slurp(State()), before);
}

TEST_F(FlashBenchTool, AChangeTheProtectionCoversIsRefusedNamingTheRangeOrClearedAndSetBack) {
    Spit(State(), CommonPart(R"(, "status": 36)"));  // the bottom 128 KiB
    Spit(File("image.bin"), Pattern(0x1000, 3));
    // Outside it: no refusal, nothing cleared.
    Json json = SimJson({"flash", "write", File("image.bin"), "--offset", "0x20000"});
    EXPECT_EQ(json["verified"], true);
    EXPECT_FALSE(json.contains("protection"));
    // Inside it: refused before anything changes, the range and the way out named.
    const std::string before = Slurp(State());
    Result r = Sim({"flash", "write", File("image.bin"), "--offset", "0x1000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_FLASH_PROTECTED"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the flash protects 0x00000000 to 0x0001FFFF (128 KiB), which the change "
                         "of 0x00001000 to 0x00001FFF (4 KiB) touches"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("--unprotect clears it for the change"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(State()), before);
    r = Sim({"flash", "erase"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_FLASH_PROTECTED"), std::string::npos) << r.err;
    // Regions, one of them inside it: refused whole, the other region not written either.
    Spit(File("layout.txt"), "20000:20fff free\n1000:1fff kept\n");
    Spit(File("whole.bin"), Pattern(0x21000, 4));
    r = Sim({"flash", "write", File("whole.bin"), "--layout", File("layout.txt"), "--region",
             "free", "--region", "kept"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("which the change of 0x00001000 to 0x00001FFF (4 KiB) touches"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Slurp(State()), before);
    // With --unprotect: cleared for the write, set back, and said so.
    r = Sim({"flash", "write", File("image.bin"), "--offset", "0x1000", "--unprotect"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("the protection of 0x00000000 to 0x0001FFFF (128 KiB) was cleared for "
                         "the change and set back as it was (read back and checked)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(KeptFlash()["status"], 36);
    EXPECT_EQ(KeptFlash()["status2"], 2);
    EXPECT_EQ(SimJson({"flash", "verify", File("image.bin"), "--offset", "0x1000"})["verified"],
              true);
    EXPECT_EQ(Sim({"flash", "write", File("image.bin"), "--leave-unprotected"}).status, 2);
    // Locked registers: the protection stays, and the tool says why.
    Spit(State(), CommonPart(R"(, "status": 164, "writeProtectPin": true, "status2": 0)"));
    r = Sim({"flash", "write", File("image.bin"), "--unprotect"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it could not be cleared: the status registers are locked"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace Tarvik::Test
