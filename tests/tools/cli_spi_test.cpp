// The tool's SPI commands end to end: config, transfer (of hex bytes and of files, with fast
// polling and automatic size), cancel and release.
#include "ToolTest.h"

namespace Tarvik::Test {
namespace {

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
    EXPECT_EQ(r.out, "ff a5 40 17\n");
    const Json json = SimJson({"spi", "transfer", "9f000000"});
    EXPECT_EQ(json["received"], "ffa54017");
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
        const std::string tx = "9f" + std::string((std::stoul(size) - 1) * 2, '0');
        const Json described = SimJson({"--sim-link-timing", "spi", "transfer", tx});
        const Json fast = SimJson({"--sim-link-timing", "--fast-poll", "spi", "transfer", tx});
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
        image[i] = static_cast<char>(i * 7 + 3);
    }
    Spit(File("image.bin"), image);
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
        return r.Parsed().value("simulated_ms", 0.0);
    };
    double writeMs[2] = {};
    double readMs[2] = {};
    for (const bool fast : {false, true}) {
        writeMs[fast] = run(fast, {"flash", "write", File("image.bin"), "--offset", "0"});
        readMs[fast] = run(fast, {"flash", "read", File("back.bin"), "--offset", "0", "--length",
                                  std::to_string(image.size())});
        EXPECT_EQ(Slurp(File("back.bin")), image);
    }
    EXPECT_GT(writeMs[false], 0);
    EXPECT_LT(writeMs[true], writeMs[false]);
    EXPECT_LT(readMs[true], readMs[false] / 2);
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

TEST_F(ToolTest, SpiTransferWithAutoSize) {
    const Json json = SimJson({"spi", "transfer", "--auto-size", "9f", "00", "00", "00", "00"});
    EXPECT_EQ(json["received"], "ffa54017ff");
    EXPECT_EQ(json["txferSize"], 5);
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
}  // namespace Tarvik::Test
