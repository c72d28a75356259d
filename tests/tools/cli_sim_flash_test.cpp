// The factory simulated chip's flash: an 8 MiB part, which the documented examples (an image at
// 0x10000) fit, kept sparse in the state file; a state file that names its flash's size keeps it.
#include "ToolTest.h"

#include <filesystem>

namespace Tarvik::Test {
namespace {

TEST_F(ToolTest, TheFactoryFlashIsAnEightMebibytePartThatSaysSo) {
    const Json probe = SimJson({"flash", "probe"});
    EXPECT_EQ(probe["size"], 8u << 20);
    EXPECT_EQ(probe["jedecId"], "a54017");  // capacity byte 0x17: 2^23 bytes
    EXPECT_EQ(probe["sfdp"], true);
    EXPECT_EQ(probe["eraseSizes"], Json::array({4096, 32768, 65536}));
    EXPECT_EQ(probe["addressBytes"], 3);
    EXPECT_EQ(SimJson({"spi", "transfer", "9f000000"})["received"], "ffa54017");
    // Nothing written yet: the state file leaves the flash out.
    EXPECT_FALSE(Json::parse(Slurp(State()))["chips"][0].contains("flash"));
}

TEST_F(ToolTest, AnImageAtTheDocumentedOffsetFitsAndTheStateStaysSmall) {
    const std::string image = Image(96 * 1024, 9);
    Spit(File("boot.bin"), image);
    Json json = SimJson({"flash", "write", File("boot.bin"), "--offset", "0x10000"});
    EXPECT_EQ(json["bytesProgrammed"], image.size());
    EXPECT_EQ(json["verified"], true);
    EXPECT_EQ(SimJson({"flash", "verify", File("boot.bin"), "--offset", "0x10000"})["verified"],
              true);
    // Only the pages written are kept: the 384 of them as one run, at its offset, whatever the
    // size.
    const Json flash = Json::parse(Slurp(State()))["chips"][0]["flash"];
    EXPECT_EQ(flash["size"], 8u << 20);
    ASSERT_EQ(flash["pages"].size(), 1u);
    EXPECT_EQ(flash["pages"][0]["offset"], 0x10000);
    EXPECT_EQ(flash["pages"][0]["bytes"].get<std::string>().size(), 2 * image.size());
    EXPECT_LT(std::filesystem::file_size(State()), 3 * image.size());
    // The end of the part is there too, and not a byte beyond it.
    Spit(File("tail.bin"), Image(4096, 2));
    EXPECT_EQ(Sim({"flash", "write", File("tail.bin"), "--offset", "0x7FF000"}).status, 0);
    const Result beyond = Sim({"flash", "write", File("tail.bin"), "--offset", "0x7FF001"});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("nothing was erased"), std::string::npos) << beyond.err;
}

TEST_F(ToolTest, AStateFileThatNamesItsFlashSizeKeepsIt) {
    Spit(State(), R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {
        "size": 65536, "jedecId": "a54010"}}]})");
    Spit(File("image.bin"), Image(1000, 3));
    EXPECT_EQ(SimJson({"flash", "write", File("image.bin"), "--offset", "0x1000"})["verified"],
              true);
    const Json flash = Json::parse(Slurp(State()))["chips"][0]["flash"];
    EXPECT_EQ(flash["size"], 65536);
    EXPECT_EQ(flash["jedecId"], "a54010");
    EXPECT_EQ(SimJson({"flash", "probe"})["size"], 65536);
    EXPECT_EQ(Sim({"flash", "write", File("image.bin"), "--offset", "0x10000"}).status, 1);
}

}  // namespace
}  // namespace Tarvik::Test
