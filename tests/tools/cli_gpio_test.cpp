// The tool's GPIO commands end to end: words, pins by read-modify-write, and the pin
// configuration.
#include "ToolTest.h"

#include <utility>

namespace Tarvik::Test {
namespace {

// --- GPIO --------------------------------------------------------------------------------

TEST_F(ToolTest, GpioWordsAreSetAndReadBack) {
    // A direction bit of 1 makes an input, so 0x0F0 makes pins 4 to 7 inputs. The value
    // 0b101010101 is 0x155, with pins 0, 2, 4, 6 and 8 high.
    Quiet({"gpio", "set", "--dir", "0x0F0", "--val", "0b101010101"});
    // A value set on input pins says that it waits for them to become outputs.
    Result set = Sim({"gpio", "set", "--val", "0b101010101"});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.out, "");
    // The note goes by direction alone: pins 5 and 7 are named although their value bits are 0.
    EXPECT_NE(set.err.find("note: pins 4, 5, 6, 7 are inputs"), std::string::npos) << set.err;
    EXPECT_EQ(SimJson({"gpio", "set", "--val", "0"})["inputPins"], Json::array({4, 5, 6, 7}));
    // The direction given in the same command counts, not the one before it: with all pins made
    // outputs, none is left waiting.
    EXPECT_EQ(SimJson({"gpio", "set", "--dir", "0", "--val", "0x155"})["inputPins"], Json::array());
    EXPECT_EQ(Sim({"gpio", "set", "--dir", "0", "--val", "0x155"}).err, "");
    // Without --val the value word stays 0x155.
    Quiet({"gpio", "set", "--dir", "0x0F0"});
    Json gpio = SimJson({"gpio", "get"});
    EXPECT_EQ(gpio["direction"], 0x0F0);
    // Output pins show the value word, input pins (direction 1) their levels (all low).
    EXPECT_EQ(gpio["value"], 0x155 & ~0x0F0);
    // The kept word still holds the bits of the input pins, where the reading above gave only
    // 0x105.
    EXPECT_EQ(KeptChip()["gpioVal"], 0x155);

    const Result text = Sim({"gpio", "get"});
    EXPECT_NE(text.out.find("direction  0x00F0"), std::string::npos) << text.out;
    // The direction bits are printed from pin 8 down to pin 0.
    EXPECT_NE(text.out.find("0 1 1 1 1 0 0 0 0"), std::string::npos) << text.out;
}

TEST_F(ToolTest, GpioPinsAreSetByReadModifyWriteAndReadOneByOne) {
    Quiet({"gpio", "set", "--dir", "0", "--val", "0x100"});  // all outputs, pin 8 high
    Quiet({"gpio", "set", "3=1", "5=1"});
    EXPECT_EQ(KeptChip()["gpioVal"], 0x128);  // pin 8 kept
    // From 0x128, clearing bit 8 gives 0x028 and setting bit 0 gives 0x029, so pins 0, 3 and 5 are
    // high.
    Quiet({"gpio", "set", "8=0", "0=1"});
    EXPECT_EQ(KeptChip()["gpioVal"], 0x029);

    const Result one = Sim({"gpio", "get", "3"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "1\n");
    // Values come in the order in which the pins were asked for, not by pin number.
    EXPECT_EQ(Sim({"gpio", "get", "8", "0", "4"}).out, "0 1 0\n");
    const Json all = SimJson({"gpio", "get"});
    ASSERT_EQ(all["pins"].size(), 9u);
    for (int pin = 0; pin < 9; ++pin) {
        EXPECT_EQ(all["pins"][pin]["pin"], pin);
        EXPECT_EQ(all["pins"][pin]["value"], (0x029 >> pin) & 1) << pin;
        EXPECT_EQ(all["pins"][pin]["direction"], 0) << pin;
    }
    EXPECT_EQ(SimJson({"gpio", "get", "5"})["pins"],
              Json::parse(R"([{"pin":5,"value":1,"direction":0}])"));

    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong{
        {{"gpio", "set", "9=1"}, "at most 8"},
        {{"gpio", "set", "3=2"}, "at most 1"},
        {{"gpio", "set", "3"}, "PIN=VALUE"},
        {{"gpio", "set", "3=1", "3=0"}, "given twice"},
        {{"gpio", "set", "3=1", "--val", "1"}, "not both"},
        {{"gpio", "get", "9"}, "at most 8"},
    };
    for (const auto& [args, words] : wrong) {
        const Result r = Sim(args);
        // Even the shortest command above has three words, so args[2] exists in every case.
        EXPECT_EQ(r.status, 2) << args[2];
        EXPECT_NE(r.err.find(words), std::string::npos) << words << " in:\n" << r.err;
    }
    EXPECT_EQ(KeptChip()["gpioVal"], 0x029);  // nothing changed by a wrong command line
}

TEST_F(ToolTest, GpioConfigChangesPinsDefaultsAndOptions) {
    Result r =
        Sim({"gpio", "config", "--power-up", "--pin", "3=2", "--pin", "8=1", "--default-output",
             "0x0003", "--interrupt-mode", "2", "--wakeup", "on", "--bus-release", "on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("chip settings: changed the power-up copy"), std::string::npos);
    Json shown = SimJson({"gpio", "config", "--both"});
    const Json& up = shown["powerUp"];
    // The position in the list is the pin: --pin 3=2 and --pin 8=1 changed entries 3 and 8 and no
    // others.
    EXPECT_EQ(up["pinDesignations"], Json::array({0, 0, 0, 2, 0, 0, 0, 0, 1}));
    EXPECT_EQ(up["defaultOutput"], 3);
    // Not named in the command, so left as it was.
    EXPECT_EQ(up["defaultDirection"], 0x01FF);
    EXPECT_EQ(up["interruptMode"], 2);
    EXPECT_EQ(up["remoteWakeup"], true);
    EXPECT_EQ(up["busRelease"], true);
    EXPECT_EQ(shown["current"]["interruptMode"], 0);
    EXPECT_EQ(shown["current"]["pinDesignations"][3], 0);

    // Without --power-up the command changes the current copy only, which the checks after the
    // power cycle depend on.
    Quiet({"gpio", "config", "--designations", "1,1,1,1,1,1,1,1,1", "--default-dir", "0"});
    shown = SimJson({"gpio", "config"});
    EXPECT_EQ(shown["current"]["pinDesignations"], Json::array({1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(shown["current"]["defaultDirection"], 0);

    // At power-up the chip takes the power-up copy.
    shown = SimJson({"--sim-power-cycle", "gpio", "config"});
    EXPECT_EQ(shown["current"]["interruptMode"], 2);
    // The power-up copy still has 0x01FF as its default direction, so the 0 given to the current
    // copy is gone.
    EXPECT_EQ(SimJson({"gpio", "get"})["direction"], 0x01FF);
}

}  // namespace
}  // namespace Tarvik::Test
