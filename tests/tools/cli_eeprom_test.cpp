// The tool's EEPROM commands end to end, and file arguments: standard streams, and files that
// cannot fit.
#include "ToolTest.h"

#include <utility>

namespace Tarvik::Test {
namespace {

// --- EEPROM ------------------------------------------------------------------------------

TEST_F(ToolTest, EepromWriteReadDumpAndLoadAcrossInvocations) {
    // Each call is a run of its own, so the reads below see these bytes only because the chip's
    // contents are kept between runs.
    Quiet({"eeprom", "write", "0x10", "de", "ad", "be", "ef"});
    Result r = Sim({"eeprom", "read", "0x10", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "de ad be ef\n");
    // Addresses may be decimal too: 17 is 0x11, the second byte written. Without a count, one byte
    // is read.
    EXPECT_EQ(SimJson({"eeprom", "read", "17"})["bytes"], "ad");

    r = Sim({"eeprom", "dump"});
    EXPECT_EQ(r.status, 0);
    // A row covers 16 addresses. The four written bytes fill 0x10 to 0x13, and since neither they
    // nor the zeros are printable, the text column is all dots.
    EXPECT_NE(r.out.find("10: de ad be ef 00 00 00 00 00 00 00 00 00 00 00 00  |................|"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nf0: "), std::string::npos);
    // 256 bytes at 16 a row make 16 lines, which leaves no room for a heading.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 16);

    Spit(File("image.bin"), "Hello");
    Quiet({"eeprom", "load", File("image.bin"), "--offset", "0xF0"});
    EXPECT_EQ(SimJson({"eeprom", "read", "0xF0", "5"})["bytes"], "48656c6c6f");

    Quiet({"eeprom", "dump", "--out", File("dump.bin")});
    const std::string dump = Slurp(File("dump.bin"));
    // The checks below index into the dump, so a short file has to end the test here.
    ASSERT_EQ(dump.size(), 256u);
    EXPECT_EQ(dump.substr(0xF0, 5), "Hello");
    // 0x13 is the last of the four bytes written at 0x10. The cast matters where char is signed:
    // 0xEF would otherwise compare as -17.
    EXPECT_EQ(static_cast<unsigned char>(dump[0x13]), 0xEF);
}

TEST_F(ToolTest, EepromLoadOfAFileThatDoesNotFitWritesNothing) {
    // From address 250 there is room for 256 - 250 = 6 bytes, and the file has 20.
    Spit(File("big.bin"), std::string(20, 'x'));
    const Result r = Sim({"eeprom", "load", File("big.bin"), "--offset", "250"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    // Reads the six bytes that would have fitted; a load cut short at the end would show 78 for
    // each x.
    EXPECT_EQ(SimJson({"eeprom", "read", "250", "6"})["bytes"], "000000000000");

    const Result missing = Sim({"eeprom", "load", File("missing.bin")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

#ifndef _WIN32  // POSIX files: /dev/zero, /dev/null
// File arguments: "-" is standard input or output; a folder, a file that never ends and one
// too large are refused before anything is sent.
TEST_F(ToolTest, FileArgumentsTakeStandardStreamsAndRefuseWhatCannotFit) {
    // The second argument is what the tool receives on standard input.
    Quiet({"eeprom", "load", "-", "--offset", "0x10"}, "Hello");
    EXPECT_EQ(SimJson({"eeprom", "read", "0x10", "5"})["bytes"], "48656c6c6f");
    const Result dump = Sim({"eeprom", "dump", "--out", "-"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    // Exactly 256 bytes means that no message is mixed into the binary output.
    ASSERT_EQ(dump.out.size(), 256u);
    EXPECT_EQ(dump.out.substr(0x10, 5), "Hello");

    // The length is given because a string built from the literal alone would end at its first
    // zero byte.
    const std::string readId("\x9f\0\0\0", 4);
    const Result transfer = Sim({"spi", "transfer", "--in", "-", "--out", "-"}, readId);
    EXPECT_EQ(transfer.status, 0) << transfer.err;
    // SPI sends and receives at the same time, so four bytes out give four back; the first arrives
    // while the command byte is still going out.
    EXPECT_EQ(transfer.out, std::string("\xff\xa5\x40\x17", 4));

    std::filesystem::create_directory(File("folder"));
    // A regular file has a known size, so its message can say 300 bytes; /dev/zero has no end, and
    // its messages can only say more than the limit.
    Spit(File("big.bin"), std::string(300, 'x'));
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
        // No input is passed, so the row that loads from "-" meets an empty standard input.
        const Result r = Sim(args);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_NE(r.err.find(message), std::string::npos) << message << " in:\n" << r.err;
    }
    // Nothing above wrote to addresses 0 to 3, so a partial load of big.bin would show here as 78.
    EXPECT_EQ(SimJson({"eeprom", "read", "0", "4"})["bytes"], "00000000");
}

#endif

}  // namespace
}  // namespace Tarvik::Test
