// The tool's own pieces: number and byte parsing, text conversion and how results become
// messages.
#include "Output.h"
#include "Parse.h"
#include "Terminal.h"

#include <tarvik/HostDiagnostics.h>
#include <tarvik/Protocol.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/prctl.h>
#include <sys/resource.h>
#endif
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace Tarvik::Tool {
namespace {

// ParseNumber takes the text, the highest value allowed and the option name the caller is parsing.
// The base comes only from the prefix: 0x or 0X for hexadecimal, 0b for binary, decimal otherwise.
TEST(ToolParse, NumbersInDecimalHexAndBinary) {
    // The last pair is the largest 32-bit value, so the limit itself must be accepted.
    const std::vector<std::pair<std::string, std::uint32_t>> good{
        {"0", 0},     {"1240", 1240},   {"0x04d8", 0x04d8}, {"0X04D8", 0x04d8},
        {"0b101", 5}, {"65535", 65535}, {"0xffff", 0xFFFF}, {"4294967295", 0xFFFFFFFF},
    };
    for (const auto& [text, value] : good) {
        EXPECT_EQ(ParseNumber(text, 0xFFFFFFFF, "--n"), value) << text;
    }
    // "04d8" is refused rather than read as hexadecimal, and 4294967296 is one past 32 bits: a
    // parser that let it wrap would return 0. "0x" has a prefix without digits, and "0b2" has a
    // digit outside its base.
    for (const char* bad : {"", "0x", "04d8", "12a", "-1", "0b2", "1.5", "4294967296"}) {
        EXPECT_THROW(ParseNumber(bad, 0xFFFFFFFF, "--n"), Failure) << bad;
    }
    // The limit belongs to the caller: 65536 fits in 32 bits but is one more than a 16-bit ID can
    // hold.
    EXPECT_THROW(ParseNumber("65536", 0xFFFF, "--vid"), Failure);
    // Caught by hand instead of with EXPECT_THROW, because the exit status and the hint have to be
    // looked at too.
    try {
        ParseNumber("04d8", 0xFFFF, "--vid");
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.ExitStatus(), kExitUsage);
        EXPECT_EQ(failure.Hint(), "write hexadecimal numbers with 0x in front, e.g. 0x04d8");
    }
}

TEST(ToolParse, HexBytesInTheUsualSpellings) {
    using Bytes = std::vector<std::uint8_t>;
    // Each case holds the arguments as a command line would split them. A bare run of digits is
    // cut into pairs, so "9f0000" gives three bytes, while a piece set apart by a separator or an
    // argument boundary may be a single digit, so "9f:00:1" ends in 0x01.
    const std::vector<std::pair<std::vector<std::string>, Bytes>> cases{
        {{"9f", "00", "0"}, {0x9F, 0x00, 0x00}},
        {{"9f0000"}, {0x9F, 0x00, 0x00}},
        {{"0x9f", "0xA"}, {0x9F, 0x0A}},
        {{"9f:00:1"}, {0x9F, 0x00, 0x01}},
        {{"de,ad-be_ef"}, {0xDE, 0xAD, 0xBE, 0xEF}},
        {{"03 00 00 10"}, {0x03, 0x00, 0x00, 0x10}},
        {{"0X9F", "Ab"}, {0x9F, 0xAB}},
        {{}, {}},
    };
    // No arguments at all give no bytes and no error. The failure text has to test for that case,
    // since args[0] does not exist in an empty list.
    for (const auto& [args, bytes] : cases) {
        EXPECT_EQ(ParseHexBytes(args, "bytes"), bytes) << (args.empty() ? "" : args[0]);
    }
}

// A byte is one or two hex digits: nothing is guessed from an odd number of digits, a stray
// sign or a number too large for a byte.
TEST(ToolParse, HexBytesThatLeaveAByteUnclearAreRefused) {
    // An even number of digits is not enough once a prefix or a separator marks off single bytes:
    // "9f0000" is fine, but "0x9f00" and "9f:0000" are refused. "-9f" fails as a misplaced
    // separator, not as a sign, because '-' is one of the separators.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"100", "an odd number of digits leaves a byte unclear"},
        {"abc", "an odd number of digits leaves a byte unclear"},
        {"-9f", "a separator needs a byte on each side"},
        {"9f:", "a separator needs a byte on each side"},
        {"9f::00", "a separator needs a byte on each side"},
        {"0x100", "a byte has one or two hex digits"},
        {"0x9f00", "a byte has one or two hex digits"},
        {"9f:0000", "a byte has one or two hex digits"},
        {"0x9f0x01", "'x' is not a hex digit"},
        {"9g", "'g' is not a hex digit"},
        {"+9f", "'+' is not a hex digit"},
        {"0x", "0x needs a hex digit after it"},
        {"", "it is empty"},
    };
    for (const auto& [arg, why] : cases) {
        try {
            // A good argument comes first, so the message must quote the one that is wrong and not
            // simply the first.
            ParseHexBytes({"00", arg}, "eeprom write");
            ADD_FAILURE() << "accepted: " << arg;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.ExitStatus(), kExitUsage);
            EXPECT_EQ(failure.Message(),
                      "eeprom write: '" + arg + "' is not hexadecimal bytes: " + why);
        }
    }
}

#ifndef _WIN32  // POSIX files: /dev/zero, /dev/null
// A file is read whole up to its limit and refused beyond it, by its size when it has one and
// after limit + 1 bytes when it is a stream.
TEST(ToolParse, FilesAreReadUpToTheirLimit) {
    // The process ID in the name keeps test runs that overlap from using each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tarvik-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "f.bin").string();
    // The sizes sit around the limit of 16: 15 and 16 must still be read, and 17 is the first to
    // be refused.
    for (const std::size_t size : {0, 1, 15, 16, 17, 4096}) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before ReadFile opens it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, 'a');
        if (size <= 16) {
            EXPECT_EQ(ReadFile(file, 16, "that fit").size(), size);
        } else {
            try {
                ReadFile(file, 16, "that fit");
                ADD_FAILURE() << size;
            } catch (const Failure& failure) {
                // A regular file knows its size, so the message can give the exact count, for
                // example 17 bytes against 16.
                EXPECT_EQ(failure.Message(), file + " holds " + std::to_string(size) +
                                                 " bytes, more than the 16 that fit");
            }
        }
    }
    // /dev/zero never ends. The read has to stop by itself just past the limit, and the message
    // can name no total.
    try {
        ReadFile("/dev/zero", 16, "that fit");
        ADD_FAILURE();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Message(), "/dev/zero holds more than the 16 bytes that fit");
    }
    // /dev/null ends at once, which counts as an empty file and not as an error.
    EXPECT_EQ(ReadFile("/dev/null", 16, "that fit").size(), 0u);
    try {
        ReadFile(dir.string(), 16, "that fit");
        ADD_FAILURE();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Message(), dir.string() + " is a folder, not a file");
    }
    std::filesystem::remove_all(dir);
}

#endif

TEST(ToolParse, OnOff) {
    // Upper and lower case are treated alike, as "ON" here and "False" below show.
    for (const char* on : {"on", "ON", "1", "true", "yes", "enable"}) {
        EXPECT_TRUE(ParseOnOff(on, "--x")) << on;
    }
    for (const char* off : {"off", "0", "False", "no", "disabled"}) {
        EXPECT_FALSE(ParseOnOff(off, "--x")) << off;
    }
    // An unknown word is an error; falling back to off would hide a typing mistake.
    EXPECT_THROW(ParseOnOff("maybe", "--x"), Failure);
}

TEST(ToolParse, Utf8AndUtf16BothWays) {
    // The four characters take one, two, three and four bytes in UTF-8, so every sequence length
    // is covered.
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
    const std::u16string units = Utf8ToUtf16(text, "--t");
    // The last character, U+1F600, needs a surrogate pair: less 0x10000 it is 0xF600, whose upper
    // ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    EXPECT_EQ(units, (std::u16string{u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(units), text);
    // Towards UTF-8 a lone surrogate does not fail: it becomes U+FFFD, the bytes EF BF BD, and the
    // text around it is kept.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', 0xD800, u'y'}), "x\xEF\xBF\xBDy");
    // Towards UTF-16 bad input is refused. In order: a sequence cut short, an overlong form of
    // zero, an encoded surrogate, a byte that UTF-8 never uses, and a continuation byte with
    // nothing before it.
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xFF", "a\x80"}) {
        EXPECT_THROW(Utf8ToUtf16(bad, "--t"), Failure) << bad;
    }
}

#ifndef _WIN32  // POSIX core dumps, pipes and descriptors
// While a password reader lives (and with it the passwords it read), no core dump can be made;
// afterwards the process is as it was.
TEST(ToolTerminal, CoreDumpsAreOffWhileAPasswordIsHeld) {
    // Reads the soft limit, the one that the system applies when it writes a core dump.
    auto coreLimit = [] {
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        return limit.rlim_cur;
    };
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    // The soft limit is raised to the hard one, which needs no privilege. Had it started at zero,
    // the check inside the block would pass even if the reader did nothing.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CORE, &limit);
    ::prctl(PR_SET_DUMPABLE, 1);
    // Taken after the raise, because this is the value the reader has to put back.
    const rlim_t before = coreLimit();
    {
        // The block bounds the reader's life: its constructor turns dumps off, and its destructor
        // restores both settings before the checks that follow.
        const PasswordReader reader(true);
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
        EXPECT_EQ(coreLimit(), 0u);
    }
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);
    EXPECT_EQ(coreLimit(), before);
}

// A password is read a byte at a time from the file descriptor: what follows its line stays
// unread (no stdio buffer took a copy), and a moved-from secret keeps no copy either.
TEST(ToolTerminal, PasswordsLeaveNoCopiesBehind) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The line ends in \r\n, and neither character may end up in the password.
    const std::string input = "s3cret!!\r\nthe rest";
    // The text is small enough for the pipe to hold, so writing it all before anyone reads does
    // not block. The write end is then closed, so that a reader who has taken everything sees the
    // end of input instead of waiting.
    ASSERT_EQ(::write(pipeFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(pipeFds[1]);
    // The real standard input is kept under another descriptor, because the next call replaces it
    // and it has to be put back afterwards.
    const int savedStdin = ::dup(STDIN_FILENO);
    ::dup2(pipeFds[0], STDIN_FILENO);
    std::string password;
    {
        // The secret is declared after the reader and so is destroyed before it; core dumps stay
        // off for as long as the secret exists.
        PasswordReader reader(true);
        Secret secret = reader.Read("unused");
        // Copied out because the secret ends with this block, while the comparison comes after
        // standard input has been restored.
        password.assign(secret.c_str(), secret.size());
    }
    char rest[32] = {};
    // This bypasses stdio and asks the descriptor itself. Had the reader taken more than its line,
    // those bytes would be missing here. It must run before standard input is switched back.
    const ssize_t n = ::read(STDIN_FILENO, rest, sizeof rest);
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);
    ::close(pipeFds[0]);
    EXPECT_EQ(password, "s3cret!!");
    // An error (-1) or end of input (0) becomes an empty string, so the comparison fails cleanly
    // instead of using a negative length.
    EXPECT_EQ(std::string(rest, n > 0 ? static_cast<std::size_t>(n) : 0), "the rest");

    Secret shortOne(std::string("abcdefgh"));  // short enough to live inside the string
    // This points into the object itself. Moving a short string copies its characters instead of
    // handing over a pointer, so the source has to be wiped explicitly. shortOne is still alive
    // when its old bytes are read below.
    const char* inside = shortOne.c_str();
    const Secret moved(std::move(shortOne));
    EXPECT_EQ(std::string(moved.c_str(), moved.size()), "abcdefgh");
    EXPECT_EQ(std::string(inside, 8), std::string(8, '\0'));
}

#endif

TEST(ToolOutput, ResultsBecomeValuesOrFailures) {
    // Check is for operations where 0 is the only success; Value is for getters, whose result may
    // be any number from 0 up to the given limit.
    EXPECT_NO_THROW(Check(0, "x"));
    // 0x1FF passes because the limit is 0xFFFF, and the next line shows that the limit itself is
    // still a value.
    EXPECT_EQ(Value(0x1FF, "x", 0xFFFF), 0x1FF);
    EXPECT_EQ(Value(1, "x", 1), 1);

    try {
        Check(Tarvik::ERR_PASSWD_REQUIRED, "writing the SPI settings (power-up copy)");
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.GetKind(), Failure::Kind::ReturnCode);
        EXPECT_EQ(failure.ExitStatus(), kExitFailed);
        EXPECT_EQ(failure.Message(),
                  "writing the SPI settings (power-up copy): -503 ERR_PASSWD_REQUIRED: the chip "
                  "refuses access until the access password is entered");
        EXPECT_EQ(failure.Hint(), "enter the access password first: tarvik password enter");
        // The JSON form carries the number and the name separately, so a script need not take the
        // message apart.
        const Json json = failure.ToJson();
        EXPECT_EQ(json["code"], -503);
        EXPECT_EQ(json["name"], "ERR_PASSWD_REQUIRED");
    }

    // A positive result of an operation that returns 0 on success, or above a getter's range,
    // is the chip's status byte, reported as such.
    for (auto call : {+[] { Check(0xF7, "cancelling the SPI transfer"); },
                      +[] { Value(0xF7, "cancelling the SPI transfer", 7); }}) {
        // Check treats any positive result as a status, while Value does so only above its limit,
        // here 247 against 7. The unary plus in the list turns each lambda into a plain function
        // pointer, which gives both the same type.
        try {
            call();
            FAIL();
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.GetKind(), Failure::Kind::ChipStatus);
            EXPECT_EQ(failure.Message(),
                      "cancelling the SPI transfer: the chip answered with status 0xF7 (247): it "
                      "refused or failed the command");
            EXPECT_EQ(failure.ToJson()["chipStatus"], 247);
            // A chip status is not a library return code, so it has its own key and "code" is left
            // out.
            EXPECT_FALSE(failure.ToJson().contains("code"));
        }
    }

    // A negative number that the library does not define is still reported with its value, but
    // without a name.
    try {
        Check(-999, "x");
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Message(), "x: -999: not a return code of this library");
    }
}

TEST(ToolOutput, EveryReturnCodeHasAMessageWithItsName) {
    for (int code :
         {Tarvik::ERR_PASSWD_STATUS_FD, Tarvik::ERR_PASSWD_STATUS_FC, Tarvik::ERR_DEV_INDEX,
          Tarvik::ERR_DEV_NOT_PRESENT,  Tarvik::ERR_REPORT_WRITE,     Tarvik::ERR_REPORT_READ,
          Tarvik::ERR_CMD_ECHO,         Tarvik::ERR_SUBCODE_ECHO,     Tarvik::ERR_PARAM_1,
          Tarvik::ERR_PARAM_2,          Tarvik::ERR_PARAM_9,          Tarvik::ERR_FIELD_VALUE,
          Tarvik::ERR_SPI_STATUS_F7,    Tarvik::ERR_SPI_STATUS_F8,    Tarvik::ERR_DEV_LOCKED,
          Tarvik::ERR_PASSWD_REQUIRED,  Tarvik::ERR_PASSWD_BLOCKED,   Tarvik::ERR_EEPROM_WRITE,
          Tarvik::ERR_EEPROM_READ,      Tarvik::ERR_EEPROM_ADDR_ECHO}) {
        const Failure failure(Failure::Kind::ReturnCode, "op", code);
        const std::string message = failure.Message();
        // rfind with position 0 can only match at the very start, so this is a test for a prefix.
        EXPECT_EQ(message.rfind("op: " + std::to_string(code) + " ERR_", 0), 0u) << message;
        // This is the wording used for unknown codes; finding it here would mean that a code has
        // no entry of its own.
        EXPECT_EQ(message.find("not a return code"), std::string::npos) << message;
    }
}

TEST(ToolOutput, MissingPermissionPointsAtTheUdevRule) {
    for (int error : {EACCES, EPERM}) {
        // The IDs must appear in the command with four digits and their leading zeros, 0x00de and
        // not 0xde, so that it can be copied as it is.
        const std::string advice = PermissionAdviceFor(error, 0x04d8, 0x00de);
        EXPECT_EQ(advice.rfind("permission denied opening the device", 0), 0u) << advice;
        EXPECT_NE(advice.find("`tarvik udev-rule --vid 0x04d8 --pid 0x00de`"), std::string::npos)
            << advice;
    }
    // Other errors, and no error at all, give an empty string, which stands for no advice.
    for (int error : {0, ENOENT, EBUSY, ENXIO}) {
        EXPECT_EQ(PermissionAdviceFor(error, 1, 2), "") << error;
    }
    // A simulated device never gets it.
    SetPermissionAdvice(false, 1, 2);
    EXPECT_EQ(PermissionAdvice(), "");
}

TEST(ToolOutput, DeviceInUseSaysSoWithAHint) {
    const std::string advice = InUseAdviceFor(Tarvik::kDeviceInUse);
    EXPECT_EQ(advice.rfind("the device is in use by another process: ", 0), 0u) << advice;
    EXPECT_NE(advice.find("--device N"), std::string::npos) << advice;
    for (int error : {0, EACCES, ENOENT}) {
        EXPECT_EQ(InUseAdviceFor(error), "") << error;
    }
}

TEST(ToolOutput, TablesAlignTheirColumns) {
    // A column is as wide as its widest cell, heading included, and two spaces separate it from
    // the next. "bit rate" has 8 characters, so the second column starts 10 characters after the
    // indent. The last column is not padded, which leaves no spaces at the line ends.
    Table table({"name", "current", "power-up"});
    table.Add({"bit rate", "1000000", "500"});
    table.Add({"x", "1", "2"});
    std::ostringstream out;
    table.Print(out, "  ");
    EXPECT_EQ(out.str(),
              "  name      current  power-up\n"
              "  bit rate  1000000  500\n"
              "  x         1        2\n");
}

}  // namespace
}  // namespace Tarvik::Tool
