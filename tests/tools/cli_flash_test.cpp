// The tool's flash commands end to end: write (compare first, verify), images too large, erase,
// the part as the state file configures it, and the SPI settings the commands restore.
#include "ToolTest.h"

namespace Tarvik::Test {
namespace {

// --- flash ---------------------------------------------------------------------------------

TEST_F(ToolTest, FlashWriteComparesFirstAndVerifies) {
    // At offset 0x100 the 10000 bytes take flash addresses 256 to 10255, which is 39 full pages of
    // 256 bytes and 16 bytes of a 40th. Pages are programmed whole, so the count below is 40 * 256
    // = 10240 and not 10000.
    const std::string image = Image(10000, 1);
    Spit(File("image.bin"), image);
    Json json = SimJson({"flash", "write", File("image.bin"), "--offset", "0x100"});
    // A factory flash is blank here, so programming needs no erase first.
    EXPECT_EQ(json["bytesErased"], 0);
    EXPECT_EQ(json["bytesProgrammed"], 40 * 256);
    EXPECT_EQ(json["verified"], true);
    // The same image again: nothing to do.
    json = SimJson({"flash", "write", File("image.bin"), "--offset", "0x100"});
    EXPECT_EQ(json["bytesErased"], 0);
    EXPECT_EQ(json["bytesProgrammed"], 0);
    // Skipped bytes count the image itself, 10000, and not the 10240 of the pages it touches.
    EXPECT_EQ(json["bytesSkipped"], 10000);
    // Read back to a file and to standard output.
    json = SimJson({"flash", "read", File("back.bin"), "--offset", "256", "--length", "10000"});
    EXPECT_EQ(json["length"], 10000);
    EXPECT_EQ(Slurp(File("back.bin")), image);
    Result r = Sim({"flash", "read", "-", "--offset", "256", "--length", "16"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, image.substr(0, 16));
    // With "-" the flash data goes to standard output, where --json would put its object, so the
    // two together are a usage error, status 2.
    EXPECT_EQ(Sim({"--json", "flash", "read", "-"}).status, 2);
    // Verify from standard input; a difference fails and names its address.
    EXPECT_EQ(SimJson({"flash", "verify", "-", "--offset", "0x100"}, image)["verified"], true);
    // One byte further on, image byte 0 meets byte 1 in the flash, so the comparison fails at the
    // first address, 0x101. The command line itself is valid, hence status 1 and not 2.
    r = Sim({"flash", "verify", "-", "--offset", "0x101"}, image);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("first at address 0x00000101"), std::string::npos) << r.err;
    // One changed byte that needs an erase: one sector erased, its pages programmed back.
    std::string changed = image;
    // Inverting the byte turns its 0 bits into 1, which programming cannot do, as it only clears
    // bits. Byte 5000 lies at address 5256, in the sector from 4096 to 8191, so that one sector of
    // 4096 bytes is erased.
    changed[5000] = static_cast<char>(~changed[5000]);
    json = SimJson({"flash", "write", "-", "--offset", "0x100"}, changed);
    EXPECT_EQ(json["bytesErased"], 4096);
    EXPECT_EQ(json["verified"], true);
    EXPECT_EQ(SimJson({"flash", "verify", "-", "--offset", "0x100"}, changed)["verified"], true);
}

// A flash of 64 KiB (the factory one has 8 MiB), so that a file too large for it stays small.
constexpr const char* kSmallFlashState =
    R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {"size": 65536}}]})";

// The size has to be tested before the first erase: the refused write must leave the earlier image
// and the kept pages as they were.
TEST_F(ToolTest, FlashImageTooLargeIsRefusedBeforeAnyChange) {
    Spit(State(), kSmallFlashState);
    Spit(File("small.bin"), Image(300, 2));
    SimJson({"flash", "write", File("small.bin")});
    const std::string before = Slurp(State());
    // These 65536 bytes would fit exactly at offset 0; from offset 1 the file is a single byte too
    // long.
    Spit(File("big.bin"), Image(64 * 1024, 3));
    const Result r = Sim({"flash", "write", File("big.bin"), "--offset", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds 65536 bytes, more than the 65535 that fit the flash of 65536 bytes "
                         "from offset 1; nothing was erased"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(SimJson({"flash", "verify", File("small.bin")})["verified"], true);
    // Only the pages are compared, so other parts of the state that a run may rewrite do not
    // matter.
    EXPECT_EQ(Json::parse(Slurp(State()))["chips"][0]["flash"]["pages"],
              Json::parse(before)["chips"][0]["flash"]["pages"]);
}

TEST_F(ToolTest, FlashEraseOfARangeOrTheChip) {
    Spit(State(), kSmallFlashState);
    Spit(File("image.bin"), Image(12288, 4));
    SimJson({"flash", "write", File("image.bin")});
    Json json = SimJson({"flash", "erase", "--offset", "4096", "--length", "4096"});
    EXPECT_EQ(json["bytesErased"], 4096);
    EXPECT_EQ(json["bytesProgrammed"], 0);
    // One byte more is read on each side of the erased sector: 4095 and 8192 must still hold the
    // image, and 4096 to 8191 must read 0xFF, the erased value. An erase running over either edge
    // would show.
    Result r = Sim({"flash", "read", "-", "--offset", "4095", "--length", "4098"});
    EXPECT_EQ(r.out, Image(12288, 4).substr(4095, 1) + std::string(4096, '\xff') +
                         Image(12288, 4).substr(8192, 1));
    // Without a range the whole chip is erased, and all 65536 bytes count although the image took
    // only the first 12288.
    json = SimJson({"flash", "erase"});
    EXPECT_EQ(json["bytesErased"], 65536);
    r = Sim({"flash", "read", "-", "--length", "12288"});
    EXPECT_EQ(r.out, std::string(12288, '\xff'));
}

TEST_F(ToolTest, FlashPartIsConfiguredByTheStateFile) {
    // A 32 MiB part without SFDP, block protection set.
    Spit(State(), R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {
        "size": 33554432, "sfdp": false, "jedecId": "ef4019", "status": 28}}]})");
    // The ID agrees with the configured size: its last byte 0x19 is 25, and 2 to the 25th is
    // 33554432. Three address bytes reach only 16 MiB, so this part needs four.
    Json json = SimJson({"flash", "probe"});
    EXPECT_EQ(json["jedecId"], "ef4019");
    EXPECT_EQ(json["manufacturer"], "Winbond");
    EXPECT_EQ(json["size"], 33554432);
    EXPECT_EQ(json["addressBytes"], 4);
    EXPECT_EQ(json["sfdp"], false);
    EXPECT_EQ(json["protected"], true);

    Spit(File("image.bin"), Image(1000, 5));
    // Offset 0x1800000 is 24 MiB, inside the part but beyond the reach of three address bytes.
    Result r = Sim({"flash", "write", File("image.bin"), "--offset", "0x1800000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_FLASH_PROTECTED"), std::string::npos) << r.err;
    json = SimJson({"flash", "write", File("image.bin"), "--offset", "0x1800000", "--unprotect"});
    EXPECT_EQ(json["verified"], true);
    EXPECT_EQ(json["protection"], (Json{{"cleared", true}, {"restored", true}}));
    Json flash = Json::parse(Slurp(State()))["chips"][0]["flash"];
    EXPECT_EQ(flash["status"], 28);  // set back as it was
    EXPECT_EQ(flash["fourByteMode"], false);
    // The page is kept under its full address; cut to 24 bits, 0x1800000 would have become
    // 0x800000.
    EXPECT_EQ(flash["pages"][0]["offset"], 0x1800000);
    // The contents differ from the first image, or the comparison would find nothing to write.
    Spit(File("image.bin"), Image(1000, 6));
    json = SimJson({"flash", "write", File("image.bin"), "--offset", "0x1800000", "--unprotect",
                    "--leave-unprotected"});
    EXPECT_EQ(json["protection"]["restored"], false);
    flash = Json::parse(Slurp(State()))["chips"][0]["flash"];
    EXPECT_EQ(flash["status"], 0);
    EXPECT_EQ(SimJson({"flash", "verify", File("image.bin"), "--offset", "0x1800000"})["verified"],
              true);

    // A flash that is not there.
    Spit(State(), R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {
        "jedecId": "000000", "sfdp": false}}]})");
    r = Sim({"flash", "probe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_FLASH_NOT_FOUND"), std::string::npos) << r.err;
    // A bad value in the state file also gives status 1, since the command line itself is right.
    Spit(State(), R"({"format": "tarvik-sim-state", "version": 1, "chips": [{"flash": {
        "pageSize": 300}}]})");
    EXPECT_EQ(Sim({"flash", "probe"}).status, 1);
}

TEST_F(ToolTest, FlashCommandsRestoreTheTransferSizeAndMode) {
    // The current SPI settings are kept from run to run, so a change that a flash command leaves
    // behind shows in the state file.
    Quiet({"spi", "config", "--txfer-size", "9", "--mode", "1"});
    Spit(File("image.bin"), Image(700, 6));
    SimJson({"flash", "write", File("image.bin")});
    EXPECT_EQ(KeptChip()["spiCurrent"]["txferSize"], 9);
    EXPECT_EQ(KeptChip()["spiCurrent"]["spiMd"], 1);
    // Also when the flash refuses: block protection set in the kept state.
    Json state = Json::parse(Slurp(State()));
    // The kept state is edited and not replaced, as a fresh one would lose the SPI settings under
    // test.
    state["chips"][0]["flash"]["status"] = 0x04;
    Spit(State(), state.dump());
    const Result r = Sim({"flash", "write", File("image.bin"), "--offset", "0x8000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_FLASH_PROTECTED"), std::string::npos) << r.err;
    EXPECT_EQ(KeptChip()["spiCurrent"]["txferSize"], 9);
    EXPECT_EQ(KeptChip()["spiCurrent"]["spiMd"], 1);
}

}  // namespace
}  // namespace Tarvik::Test
