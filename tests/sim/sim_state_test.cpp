// The simulator state file: every field survives the file, what a file leaves out keeps its
// factory value, and a wrong file is refused naming the key and the reason.
#include "SimState.h"
#include "SimStateFile.h"

#include <tarvik/Protocol.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace Tarvik::Sim {
namespace {

using Json = nlohmann::ordered_json;

// The saved state and the loaded one are compared through ChipStateToJson, so a new chip field is
// covered here only once that function writes it. Give such a field a value here that differs from
// its factory one, or a lost field would go unnoticed.
TEST(SimState, EveryFieldSurvivesTheFile) {
    // Two chips, with only the second changed: a loader that mixed up the places, or let one
    // chip's values spill into the other, would fail the comparison of either.
    SimState state = FactorySimState(2);
    Tarvik::Sim::ChipState& s = state.chips[1].state;
    s.chipPowerUp.pinDes[4] = 3;
    s.chipPowerUp.accessCtrl = Tarvik::ACCESS_PASSWD;
    s.chipCurrent.options = 0x13;
    // 123456 does not fit in 16 bits, so a bit rate cut to two bytes on the way would show. In the
    // same way, 0x101 for the inputs further down does not fit in one byte.
    s.spiCurrent.bitRate = 123456;
    s.spiPowerUp.dataToCsDly = 9;
    s.usb.pwrOptions = 0x60;
    // The accented letter is outside ASCII, so the text has to be converted to the file's encoding
    // and back, not just narrowed.
    s.manufacturer = u"Acme \u00e9";
    s.eeprom[255] = 0xA5;
    s.password = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    s.passwdAttempts = 2;
    s.accessGranted = true;
    s.gpioInputs = 0x101;
    state.chips[1].vid = 0x04d8;
    // One erased 4096-byte sector with a single written byte. Offset 300 lies in the second
    // 256-byte page (256 to 511), so the page's offset has to survive as well as its content.
    state.chips[1].flash.assign(4096, 0xFF);
    state.chips[1].flash[300] = 0x12;

    // The process id keeps test processes that run at the same time from writing each other's
    // file.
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
    // Removed before the first ASSERT, which leaves the test at once when it fails and would leave
    // the file behind. The last check of the test also needs the file gone.
    std::filesystem::remove(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->chips.size(), 2u);
    EXPECT_EQ(ChipStateToJson(back->chips[1].state), ChipStateToJson(s));
    EXPECT_EQ(ChipStateToJson(back->chips[0].state), ChipStateToJson(state.chips[0].state));
    // vid and flash belong to the chip record, not to its state, so the JSON comparison above does
    // not cover them.
    EXPECT_EQ(back->chips[1].vid, 0x04d8);
    EXPECT_EQ(back->chips[1].flash, state.chips[1].flash);
    EXPECT_TRUE(back->chips[0].flash.empty());
    EXPECT_FALSE(LoadSimState(path));  // gone: factory defaults
}

TEST(SimState, MissingFieldsKeepTheirFactoryValues) {
    const Tarvik::Sim::ChipState factory = FactorySimState(1).chips[0].state;
    // spiPowerUp is given with one of its fields only. The fallback works field by field, also
    // inside a nested object: spiMd becomes 3 while bitRate stays as in `factory`.
    const Tarvik::Sim::ChipState s =
        ChipStateFromJson(Json::parse(R"({"eventCount": 5, "spiPowerUp": {"spiMd": 3}})"), factory);
    EXPECT_EQ(s.eventCount, 5);
    EXPECT_EQ(s.spiPowerUp.spiMd, 3);
    EXPECT_EQ(s.spiPowerUp.bitRate, factory.spiPowerUp.bitRate);
    EXPECT_EQ(s.serial, u"TV000001");
    // Only a missing field falls back to the factory value; one that is present with the wrong
    // type is an error.
    EXPECT_THROW(ChipStateFromJson(Json::parse(R"({"eventCount": "many"})"), factory), StateError);
}

// Every field is checked for its type and range, every key for being one of the format's; the
// error names the file, the key and the reason.
TEST(SimState, WrongFilesAreRefusedNamingTheKeyAndTheReason) {
    // As many closing as opening brackets make this valid JSON, so the refusal has to come from
    // the limit on depth and not from a syntax error.
    std::string deep(20000, '[');
    deep += std::string(20000, ']');
    // 1000 chips of 16 MiB each would come to about 16 GB of flash. The expected message is the
    // one about the number of chips, although each flash size is a whole number of sectors.
    std::string manyChips = R"({"chips": [)";
    for (int i = 0; i < 1000; ++i) {
        manyChips += std::string(i == 0 ? "" : ",") + R"({"flash": {"size": 16777216}})";
    }
    manyChips += "]}";
    // Each pair is a file's text and a part of the message it must give; some parts stop before
    // the value found. Many values sit just past a bound: 4294967296 is 2^32, one more than 32
    // bits hold, and pinDes[8] is the last of nine pins with 256, one above a byte. The flash page
    // at 4000 has room for just 96 bytes before the end at 4096.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"chips": [{"vid": -1}]})",
         "chips[0].vid: must be a whole number from 0 to 65535, not -1"},
        {R"({"chips": [{"vid": 70000}]})", "chips[0].vid: must be a whole number from 0 to 65535"},
        {R"({"chips": [{"vid": 1.9}]})",
         "chips[0].vid: must be a whole number from 0 to 65535, not 1.9"},
        {R"({"chips": [{"vid": -0.0}]})", "chips[0].vid: must be a whole number"},
        {R"({"chips": [{"pid": true}]})",
         "chips[0].pid: must be a whole number from 0 to 65535, not true"},
        {R"({"chips": [{}, {"state": {"busOwner": 300}}]})",
         "chips[1].state.busOwner: must be a whole number from 0 to 255, not 300"},
        {R"({"chips": [{"state": {"usb": {"vid": "0x04d8"}}}]})",
         "chips[0].state.usb.vid: must be a whole number"},
        {R"({"chips": [{"state": {"spiCurrent": {"bitRate": 4294967296}}}]})",
         "chips[0].state.spiCurrent.bitRate: must be a whole number from 0 to 4294967295"},
        {R"({"chips": [{"state": {"accessGranted": 1}}]})",
         "chips[0].state.accessGranted: must be true or false, not 1"},
        {R"({"chips": [{"state": {"chipPowerUp": {"pinDes": [0, 1]}}}]})",
         "chips[0].state.chipPowerUp.pinDes: must be an array of 9 numbers"},
        {R"({"chips": [{"state": {"chipPowerUp": {"pinDes": [0,0,0,0,0,0,0,0,256]}}}]})",
         "chips[0].state.chipPowerUp.pinDes[8]: must be a whole number from 0 to 255"},
        {R"({"chips": [{"serail": "TV1"}]})",
         "chips[0].serail: unknown key (the keys here are vid, pid, state, flash)"},
        {R"({"chips": [{"state": {"serail": "TV1"}}]})", "chips[0].state.serail: unknown key"},
        {R"({"chips": [{"state": {"usb": {"vendor": 1}}}]})",
         "chips[0].state.usb.vendor: unknown key"},
        {R"({"chip": []})", "chip: unknown key"},
        {R"({"chips": [{"state": {"serial": 7}}]})",
         "chips[0].state.serial: must be a string, not 7"},
        {R"({"chips": [{"state": {"product": "0123456789012345678901234567890"}}]})",
         "chips[0].state.product: holds 31 characters; the chip holds at most 29"},
        {R"({"chips": [{"state": {"eeprom": "abc"}}]})",
         "chips[0].state.eeprom: must hold at most 256 bytes"},
        {R"({"chips": [{"state": {"password": "zz"}}]})",
         "chips[0].state.password: must be hex digits"},
        {R"({"chips": [{"flash": {"size": 1000}}]})",
         "chips[0].flash.size: must be a whole number of 4096-byte sectors"},
        {R"({"chips": [{"flash": {"size": 4096, "pages": [{"offset": 4000, "bytes": "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"}]}}]})",
         "chips[0].flash.pages[0]: lies outside the flash of 4096 bytes"},
        {R"({"format": "something-else", "chips": [{}]})",
         "format: is \"something-else\", not \"tarvik-sim-state\""},
        {R"({"version": 2})", "version: 2 is not a version this tool reads (1)"},
        {R"({"version": 0})", "version: 0 is not a version this tool reads"},
        {R"({"chips": []})", "chips: holds 0 chips; from 1 to 8, as with --sim-chips"},
        {R"({"chips": {}})", "chips: must be an array of chips"},
        {manyChips, "chips: holds 1000 chips; from 1 to 8, as with --sim-chips"},
        {deep, "the file: is nested deeper than 12 levels"},
        {"[]", "the file: must be an object, not []"},
        {"{ not json", "the file: is not JSON"},
        {"", "the file: is not JSON"},
    };
    for (const auto& [text, expected] : cases) {
        try {
            ParseSimState(text, "s.json");
            // Reached only when nothing was thrown. The failure is recorded and the loop goes on
            // to the next case; the text is cut because the nested one is 40000 characters long.
            ADD_FAILURE() << "accepted: " << text.substr(0, 80);
        } catch (const StateError& failure) {
            const std::string message = failure.what();
            // Searching backwards from position 0 can match only at the start, so this checks that
            // the message begins with the prefix and the file name passed to ParseSimState.
            EXPECT_EQ(message.rfind("cannot use the simulator state s.json: ", 0), 0u) << message;
            EXPECT_NE(message.find(expected), std::string::npos) << expected << "\nin: " << message;
            EXPECT_EQ(failure.GetKind(), StateError::Kind::Other);
            EXPECT_NE(failure.Hint().find("remove it"), std::string::npos);
        }
    }
}

// Any field a file leaves out keeps its factory value, "format" and "version" included; each
// chip keeps the factory values of its place.
TEST(SimState, WhatAFileLeavesOutKeepsItsFactoryValue) {
    const std::string factory = SimStateText(FactorySimState(1));
    // -0 without a fraction is read as the whole number 0 and accepted, whereas -0.0 is refused in
    // the test above.
    EXPECT_EQ(ParseSimState(R"({"chips": [{"vid": -0}]})", "s.json").chips[0].vid, 0);
    // Comparing the written text covers each field that SimStateText writes at once. Empty objects
    // at different depths must count the same as absent ones.
    for (const char* text : {"{}", R"({"format": "tarvik-sim-state"})", R"({"version": 1})",
                             R"({"chips": [{}]})", R"({"chips": [{"state": {}}]})",
                             R"({"chips": [{"state": {"usb": {}, "spiCurrent": {}}}]})"}) {
        EXPECT_EQ(SimStateText(ParseSimState(text, "s.json")), factory) << text;
    }
    // The third argument is the number of factory chips made when the file has no "chips"; the
    // calls above leave it out and get one chip.
    EXPECT_EQ(SimStateText(ParseSimState("{}", "s.json", 3)), SimStateText(FactorySimState(3)));

    // The second chip sets neither serial nor eventCount. Its serial must come out as TV000002,
    // the factory value of the second place, and not as a copy of the first chip's.
    const SimState two = ParseSimState(
        R"({"chips": [{"state": {"eventCount": 5}}, {"vid": 4660, "state": {"eeprom": "a5"}}]})",
        "s.json");
    ASSERT_EQ(two.chips.size(), 2u);
    EXPECT_EQ(two.chips[0].state.eventCount, 5);
    EXPECT_EQ(two.chips[0].state.serial, u"TV000001");
    EXPECT_EQ(two.chips[1].state.serial, u"TV000002");
    // A hex string shorter than the EEPROM fills it from address 0: "a5" sets byte 0, and byte 1
    // reads 0x00.
    EXPECT_EQ(two.chips[1].state.eeprom[0], 0xA5);
    EXPECT_EQ(two.chips[1].state.eeprom[1], 0x00);
    // What the tool writes, it reads back as it was.
    EXPECT_EQ(SimStateText(ParseSimState(SimStateText(two), "s.json")), SimStateText(two));
}

// The flash part's make-up and state survive the file; a large flash stays small in it; a part
// that cannot be built is refused with a message.
TEST(SimState, TheFlashPartSurvivesTheFile) {
    using Tarvik::Sim::SpiNorFlash;
    SimState state = FactorySimState(1);
    SimChipRecord& chip = state.chips[0];
    chip.flashConfig.jedecId = {0xEF, 0x40, 0x19};
    chip.flashConfig.sfdp = false;
    chip.flashConfig.addressing = SpiNorFlash::Addressing::ThreeOrFour;
    chip.flashConfig.fourByteOpcodes = false;
    chip.flashConfig.status = 0x9C;
    chip.flashConfig.writeProtectPin = true;
    chip.flashConfig.pageSize = 128;
    // In each entry the third number is opcode4 and the fourth timeUs, as the checks after the
    // load read them. The two entries differ in every number, so swapped entries would show.
    chip.flashConfig.eraseTypes = {{4096, 0x20, 0, 1000}, {65536, 0xD8, 0xDC, 2000}};
    chip.flash = Tarvik::Sim::FlashMemory(std::size_t{32} << 20);
    // The address lies above 16 MiB (0x01000000), so an offset cut to 24 bits would put the byte
    // in the wrong place.
    chip.flash[0x01ABCDEF] = 0x12;
    chip.flashFourByteMode = true;

    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tarvik-flash-state-" + std::to_string(::getpid())))
                                 .string();
    SaveSimState(path, state);
    // Written out in full, 32 MiB at two hex digits a byte would take 64 MiB; under 20000 bytes is
    // possible only if erased areas are left out.
    EXPECT_LT(std::filesystem::file_size(path), 20000u);
    const std::optional<SimState> back = LoadSimState(path);
    ASSERT_TRUE(back);
    const SimChipRecord& read = back->chips[0];
    EXPECT_EQ(read.flash, chip.flash);
    EXPECT_EQ(read.flashConfig.jedecId, chip.flashConfig.jedecId);
    EXPECT_FALSE(read.flashConfig.sfdp);
    EXPECT_EQ(read.flashConfig.addressing, SpiNorFlash::Addressing::ThreeOrFour);
    EXPECT_FALSE(read.flashConfig.fourByteOpcodes);
    EXPECT_EQ(read.flashConfig.status, 0x9C);
    EXPECT_TRUE(read.flashConfig.writeProtectPin);
    EXPECT_EQ(read.flashConfig.pageSize, 128u);
    ASSERT_EQ(read.flashConfig.eraseTypes.size(), 2u);
    EXPECT_EQ(read.flashConfig.eraseTypes[1].opcode4, 0xDC);
    EXPECT_EQ(read.flashConfig.eraseTypes[1].timeUs, 2000u);
    EXPECT_TRUE(read.flashFourByteMode);

    // Each entry breaks one rule of the flash part. Size 0 is refused although it is a multiple of
    // 4096, and 6144 is one and a half sectors.
    for (const char* flash :
         {R"({"size": 0})", R"({"size": 536870912})", R"({"pageSize": 100})",
          R"({"addressing": "5"})", R"({"eraseTypes": [{"size": 3000}]})", R"({"size": 6144})"}) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the load below sees the whole file. Opening it again drops the previous text.
        std::ofstream(path) << R"({"format": "tarvik-sim-state", "chips": [{"flash": )" << flash
                            << "}]}";
        EXPECT_THROW(LoadSimState(path), StateError) << flash;
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace Tarvik::Sim

namespace Tarvik::Sim {
namespace {

// `name` keeps the tests of one process apart, the process id keeps processes apart.
std::string TemporaryPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("tarvik-state-" + name + "-" + std::to_string(::getpid())))
        .string();
}

// Every state the simulator saves loads again: a save larger than the limit is refused, naming
// the sizes, before anything is replaced; one within it reads back.
TEST(SimStateFile, ASaveOverTheLimitIsRefusedBeforeAnythingIsReplaced) {
    const std::string path = TemporaryPath("limit");
    SimState state = FactorySimState(1);
    // The length of a factory state's text is the base for the limit, so the test does not depend
    // on how long that text is.
    const std::size_t small = SimStateText(state).size();
    state.chips[0].flash.assign(64 * 1024, 0xFF);
    state.chips[0].flash.Fill(0, 4096, 0x00);  // 8192 hex digits more
    // The limit leaves 4096 characters over the factory text: too few for the 8192 digits of the
    // filled sector, enough for the 512 digits of a single page.
    const std::size_t limit = small + 4096;
    {
        SimStateFile file(path, {}, limit);
        file.Save(FactorySimState(1));
    }
    // Read with the file closed again at once: Windows replaces no file that is open.
    const auto contents = [&path] {
        // Binary mode, so the comparison is byte for byte, without any change of line ends.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = contents();
    {
        SimStateFile file(path, {}, limit);
        // The file from the first save must be there and load, otherwise the refused save below
        // would have nothing to leave untouched.
        ASSERT_TRUE(file.Load());
        try {
            file.Save(state);
            ADD_FAILURE() << "saved a state over the limit";
        } catch (const StateError& error) {
            EXPECT_NE(std::string(error.what()).find("more than the " + std::to_string(limit)),
                      std::string::npos)
                << error.what();
            EXPECT_NE(error.Hint().find("is as it was"), std::string::npos);
        }
    }
    EXPECT_EQ(contents(), before);
    // Setting the sector back to 0xFF makes its pages count as erased again. If they were still
    // written out, their 8192 digits would break the limit and the save below would throw.
    state.chips[0].flash.Fill(0, 4096, 0xFF);
    state.chips[0].flash.Fill(0, 256, 0x00);
    {
        SimStateFile file(path, {}, limit);
        file.Save(state);
    }
    // A new object loads the state, so the result comes from the file and not from what the saving
    // object still holds.
    SimStateFile file(path, {}, limit);
    const std::optional<SimState> back = file.Load();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->chips[0].flash, state.chips[0].flash);
    std::filesystem::remove(path);
}

// Written flash is kept as runs of written pages, two hex digits a byte, whatever the size of
// the flash; pages of 256 bytes each, as earlier files hold them, still load.
TEST(SimStateFile, TheFlashIsKeptAsRunsOfWrittenPages) {
    SimState state = FactorySimState(1);
    FlashMemory& flash = state.chips[0].flash;
    flash.assign(SpiNorFlash::kMaxSize, 0xFF);
    // 868 bytes: three full pages and 100 bytes of a fourth. The pattern goes through all 256 byte
    // values before it repeats, so a shift within a page shows.
    std::vector<std::uint8_t> run(3 * 256 + 100);
    for (std::size_t i = 0; i < run.size(); ++i) {
        run[i] = static_cast<std::uint8_t>(i * 7);
    }
    flash.Write(0x10000, run.data(), run.size());
    // Far above the first write and less than a page long. With erased flash in between, the two
    // writes must give two entries.
    flash.Write(0xFF00100, run.data(), 200);
    const Json json = Json::parse(SimStateText(state));
    const Json& pages = json["chips"][0]["flash"]["pages"];
    // Two entries for five touched pages: the four neighbouring ones are joined into one run.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]["offset"], 0x10000);
    // The fourth page is kept whole although only 100 of its bytes were written, which gives 2048
    // digits for 868 bytes.
    EXPECT_EQ(pages[0]["bytes"].get<std::string>().size(), 2u * 4 * 256);  // four whole pages
    EXPECT_EQ(pages[1]["offset"], 0xFF00100);
    EXPECT_EQ(ParseSimState(SimStateText(state), "file").chips[0].flash, flash);
    // A whole flash of the largest size, written, fits the largest state file.
    static_assert(2 * SpiNorFlash::kMaxSize + (std::size_t{64} << 10) <= kMaxSimStateBytes);

    // Neighbouring pages in separate entries, each shorter than a page. An entry fills the flash
    // from its offset on: "0102" at 256 puts 0x01 at 256 and 0x02 at 257.
    const SimState pagewise = ParseSimState(
        R"({"chips": [{"flash": {"size": 65536, "pages": [{"offset": 256, "bytes": "0102"},
            {"offset": 512, "bytes": "03"}]}}]})",
        "file");
    EXPECT_EQ(pagewise.chips[0].flash[257], 0x02);
    EXPECT_EQ(pagewise.chips[0].flash[512], 0x03);
}

}  // namespace
}  // namespace Tarvik::Sim
