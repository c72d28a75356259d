// The tool's own pieces: number and byte parsing, text conversion, how results become messages,
// and the simulator state file.
#include "Output.h"
#include "Parse.h"
#include "SimState.h"

#include <tarvik/Protocol.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace Tarvik::Tool {
namespace {

TEST(ToolParse, NumbersInDecimalHexAndBinary) {
    const std::vector<std::pair<std::string, std::uint32_t>> good{
        {"0", 0},     {"1240", 1240},   {"0x04d8", 0x04d8}, {"0X04D8", 0x04d8},
        {"0b101", 5}, {"65535", 65535}, {"0xffff", 0xFFFF}, {"4294967295", 0xFFFFFFFF},
    };
    for (const auto& [text, value] : good) {
        EXPECT_EQ(ParseNumber(text, 0xFFFFFFFF, "--n"), value) << text;
    }
    for (const char* bad : {"", "0x", "04d8", "12a", "-1", "0b2", "1.5", "4294967296"}) {
        EXPECT_THROW(ParseNumber(bad, 0xFFFFFFFF, "--n"), Failure) << bad;
    }
    EXPECT_THROW(ParseNumber("65536", 0xFFFF, "--vid"), Failure);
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
    const std::vector<std::pair<std::vector<std::string>, Bytes>> cases{
        {{"9f", "00", "0"}, {0x9F, 0x00, 0x00}},
        {{"9f0000"}, {0x9F, 0x00, 0x00}},
        {{"0x9f", "0xA"}, {0x9F, 0x0A}},
        {{"9f:00:1"}, {0x9F, 0x00, 0x01}},
        {{"de,ad-be_ef"}, {0xDE, 0xAD, 0xBE, 0xEF}},
        {{"0x9f0x01"}, {0x9F, 0x01}},
        {{"abc"}, {0xAB, 0x0C}},
        {{}, {}},
    };
    for (const auto& [args, bytes] : cases) {
        EXPECT_EQ(ParseHexBytes(args, "bytes"), bytes) << (args.empty() ? "" : args[0]);
    }
    EXPECT_THROW(ParseHexBytes({"9g"}, "bytes"), Failure);
}

TEST(ToolParse, OnOff) {
    for (const char* on : {"on", "ON", "1", "true", "yes", "enable"}) {
        EXPECT_TRUE(ParseOnOff(on, "--x")) << on;
    }
    for (const char* off : {"off", "0", "False", "no", "disabled"}) {
        EXPECT_FALSE(ParseOnOff(off, "--x")) << off;
    }
    EXPECT_THROW(ParseOnOff("maybe", "--x"), Failure);
}

TEST(ToolParse, Utf8AndUtf16BothWays) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
    const std::u16string units = Utf8ToUtf16(text, "--t");
    EXPECT_EQ(units, (std::u16string{u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(units), text);
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', 0xD800, u'y'}), "x\xEF\xBF\xBDy");
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xFF", "a\x80"}) {
        EXPECT_THROW(Utf8ToUtf16(bad, "--t"), Failure) << bad;
    }
}

TEST(ToolOutput, ResultsBecomeValuesOrFailures) {
    EXPECT_NO_THROW(Check(0, "x"));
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
        const Json json = failure.ToJson();
        EXPECT_EQ(json["code"], -503);
        EXPECT_EQ(json["name"], "ERR_PASSWD_REQUIRED");
    }

    // A positive result of an operation that returns 0 on success, or above a getter's range,
    // is the chip's status byte, reported as such.
    for (auto call : {+[] { Check(0xF7, "cancelling the SPI transfer"); },
                      +[] { Value(0xF7, "cancelling the SPI transfer", 7); }}) {
        try {
            call();
            FAIL();
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.GetKind(), Failure::Kind::ChipStatus);
            EXPECT_EQ(failure.Message(),
                      "cancelling the SPI transfer: the chip answered with status 0xF7 (247): it "
                      "refused or failed the command");
            EXPECT_EQ(failure.ToJson()["chipStatus"], 247);
            EXPECT_FALSE(failure.ToJson().contains("code"));
        }
    }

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
        EXPECT_EQ(message.rfind("op: " + std::to_string(code) + " ERR_", 0), 0u) << message;
        EXPECT_EQ(message.find("not a return code"), std::string::npos) << message;
    }
}

TEST(ToolOutput, MissingPermissionPointsAtTheUdevRule) {
    for (int error : {EACCES, EPERM}) {
        const std::string advice = PermissionAdviceFor(error, 0x04d8, 0x00de);
        EXPECT_EQ(advice.rfind("permission denied opening the device", 0), 0u) << advice;
        EXPECT_NE(advice.find("`tarvik udev-rule --vid 0x04d8 --pid 0x00de`"), std::string::npos)
            << advice;
    }
    for (int error : {0, ENOENT, EBUSY, ENXIO}) {
        EXPECT_EQ(PermissionAdviceFor(error, 1, 2), "") << error;
    }
    // A simulated device never gets it.
    SetPermissionAdvice(false, 1, 2);
    EXPECT_EQ(PermissionAdvice(), "");
}

TEST(ToolOutput, TablesAlignTheirColumns) {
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

TEST(ToolSimState, EveryFieldSurvivesTheFile) {
    SimState state = FactorySimState(2);
    Tarvik::Sim::ChipState& s = state.chips[1].state;
    s.chipPowerUp.pinDes[4] = 3;
    s.chipPowerUp.accessCtrl = Tarvik::ACCESS_PASSWD;
    s.chipCurrent.options = 0x13;
    s.spiCurrent.bitRate = 123456;
    s.spiPowerUp.dataToCsDly = 9;
    s.usb.pwrOptions = 0x60;
    s.manufacturer = u"Acme \u00e9";
    s.eeprom[255] = 0xA5;
    s.password = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    s.passwdAttempts = 2;
    s.accessGranted = true;
    s.gpioInputs = 0x101;
    state.chips[1].vid = 0x04d8;
    state.chips[1].flash.assign(4096, 0xFF);
    state.chips[1].flash[300] = 0x12;

    const std::string path =
        (std::filesystem::temp_directory_path() / ("tarvik-state-" + std::to_string(::getpid())))
            .string();
    SaveSimState(path, state);
#ifndef _WIN32
    // Only its owner may read it (on Windows the folder's access control decides).
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    const std::optional<SimState> back = LoadSimState(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->chips.size(), 2u);
    EXPECT_EQ(ChipStateToJson(back->chips[1].state), ChipStateToJson(s));
    EXPECT_EQ(ChipStateToJson(back->chips[0].state), ChipStateToJson(state.chips[0].state));
    EXPECT_EQ(back->chips[1].vid, 0x04d8);
    EXPECT_EQ(back->chips[1].flash, state.chips[1].flash);
    EXPECT_TRUE(back->chips[0].flash.empty());
    EXPECT_FALSE(LoadSimState(path));  // gone: factory defaults
}

TEST(ToolSimState, MissingFieldsKeepTheirFactoryValues) {
    const Tarvik::Sim::ChipState factory = FactorySimState(1).chips[0].state;
    const Tarvik::Sim::ChipState s =
        ChipStateFromJson(Json::parse(R"({"eventCount": 5, "spiPowerUp": {"spiMd": 3}})"), factory);
    EXPECT_EQ(s.eventCount, 5);
    EXPECT_EQ(s.spiPowerUp.spiMd, 3);
    EXPECT_EQ(s.spiPowerUp.bitRate, factory.spiPowerUp.bitRate);
    EXPECT_EQ(s.serial, u"TV000001");
    EXPECT_THROW(ChipStateFromJson(Json::parse(R"({"eventCount": "many"})"), factory),
                 Json::exception);
}

}  // namespace
}  // namespace Tarvik::Tool
