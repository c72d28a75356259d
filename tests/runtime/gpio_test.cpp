// GPIO pin direction and value: the words on the wire, unmasked, and the results.
#include "SimFixture.h"

namespace Tarvik::Test {
namespace {

// Direction and value each have a setter and a getter, and each pair shares one set of
// parameterised tests through a member pointer and its command code. Setters put the 16-bit word
// in request bytes 4 and 5, and getters take it from the same bytes of the answer, low byte first
// and without masking. Either kind returns a non-zero status as it is. The closing tests use the
// four methods together, on a working chip and on an unplugged one.
class Gpio : public SimTest {
protected:
    void SetUp() override { Connect(); }
};

struct SetterCase {
    const char* name;
    // A member pointer, called on the fixture's functions object, so that one test body serves
    // both setters.
    int (DevFunctions::*setter)(std::uint16_t);
    std::uint8_t command;
};

void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

class GpioSetter : public Gpio, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(GpioSetter, SendsTheWholeWordLowByteFirst) {
    const SetterCase& c = GetParam();
    // 0x01FF must leave as 0xFF in byte 4 and 0x01 in byte 5; the later words set every bit, none,
    // and a mix in which swapped bytes would show.
    EXPECT_EQ((functions.*c.setter)(0x01FF), 0);
    EXPECT_EQ((functions.*c.setter)(0xFFFF), 0);
    EXPECT_EQ((functions.*c.setter)(0x0000), 0);
    EXPECT_EQ((functions.*c.setter)(0xA55A), 0);
    EXPECT_EQ(Sent(), (std::vector<Report64>{BytesAt({{0, c.command}, {4, 0xFF}, {5, 0x01}}),
                                             BytesAt({{0, c.command}, {4, 0xFF}, {5, 0xFF}}),
                                             BytesAt({{0, c.command}}),
                                             BytesAt({{0, c.command}, {4, 0x5A}, {5, 0xA5}})}));
}

TEST_P(GpioSetter, ReturnsZeroWhateverTheAnswerCarriesAndPassesStatusOn) {
    const SetterCase& c = GetParam();
    // Filling starts at byte 2 to keep the echo and the status valid; whatever else the answer
    // holds must not reach the result.
    EditAnswer([](Report64& a) { std::fill(a.begin() + 2, a.end(), 0x77); });
    EXPECT_EQ((functions.*c.setter)(1), 0);
    EditAnswer([](Report64& a) { a[1] = 0xF8; });
    EXPECT_EQ((functions.*c.setter)(1), 248);
    EditAnswer([](Report64& a) { a[1] = 0xFB; });  // no access look-up
    EXPECT_EQ((functions.*c.setter)(1), 0xFB);
    // Adding one to the echo makes it wrong for either setter without naming a command.
    EditAnswer([](Report64& a) { a[0] = static_cast<std::uint8_t>(a[0] + 1); });
    EXPECT_EQ((functions.*c.setter)(1), ERR_CMD_ECHO);
}

INSTANTIATE_TEST_SUITE_P(
    Setters, GpioSetter,
    ::testing::Values(SetterCase{"Dir", &DevFunctions::SetGpioPinDir, CMD_SET_GPIO_DIR},
                      SetterCase{"Val", &DevFunctions::SetGpioPinVal, CMD_SET_GPIO_VAL}),
    [](const auto& info) { return std::string(info.param.name); });

struct GetterCase {
    const char* name;
    int (DevFunctions::*getter)();
    std::uint8_t command;
};

void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }

class GpioGetter : public Gpio, public ::testing::WithParamInterface<GetterCase> {};

TEST_P(GpioGetter, ReturnsAnswerBytesFourAndFiveUnmasked) {
    const GetterCase& c = GetParam();
    // Returns an edit for a given word; the bytes are captured by copy since the edit outlives
    // this call.
    auto word = [](std::uint8_t low, std::uint8_t high) {
        return [low, high](Report64& a) {
            a[2] = 0x11;  // bytes around the word must not leak into it
            a[3] = 0x22;
            a[4] = low;
            a[5] = high;
            a[6] = 0x33;
        };
    };
    // 0x34 + 0x01 * 256 = 0x134.
    EditAnswer(word(0x34, 0x01));
    EXPECT_EQ((functions.*c.getter)(), 0x134);
    // All sixteen bits set must give 65535, not a negative number that could pass for an error.
    EditAnswer(word(0xFF, 0xFF));
    EXPECT_EQ((functions.*c.getter)(), 65535);
    EditAnswer(word(0x00, 0x00));
    EXPECT_EQ((functions.*c.getter)(), 0);
    EXPECT_EQ(Sent(), std::vector<Report64>(3, Bytes({c.command})));
}

TEST_P(GpioGetter, PassesStatusBytesOnAndChecksTheEcho) {
    const GetterCase& c = GetParam();
    EditAnswer([](Report64& a) {
        // The word's low byte is non-zero as well, so 248 shows that the status is returned alone
        // and not merged with the value.
        a[1] = 0xF8;
        a[4] = 0x12;
    });
    EXPECT_EQ((functions.*c.getter)(), 248);
    EditAnswer([](Report64& a) { a[1] = 0x01; });
    EXPECT_EQ((functions.*c.getter)(), 1);
    // A valid command code, but not the one either getter sends.
    EditAnswer([](Report64& a) { a[0] = CMD_GET_CHIP_STATUS; });
    EXPECT_EQ((functions.*c.getter)(), ERR_CMD_ECHO);
}

TEST_P(GpioGetter, LinkFailuresGiveTheirCodes) {
    const GetterCase& c = GetParam();
    // One fault for each half of the exchange: the request that cannot be sent, then the answer
    // that does not come.
    sim.FailNext(chip, Access::Write, Outcome::Failed);
    EXPECT_EQ((functions.*c.getter)(), ERR_REPORT_WRITE);
    sim.FailNext(chip, Access::Read, Outcome::TimedOut);
    EXPECT_EQ((functions.*c.getter)(), ERR_REPORT_READ);
}

INSTANTIATE_TEST_SUITE_P(
    Getters, GpioGetter,
    ::testing::Values(GetterCase{"Dir", &DevFunctions::GetGpioPinDir, CMD_GET_GPIO_DIR},
                      GetterCase{"Val", &DevFunctions::GetGpioPinVal, CMD_GET_GPIO_VAL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gpio, RoundTripThroughTheChip) {
    // The level applied from outside to pin 8; it counts only once the direction word makes that
    // pin an input.
    State().gpioInputs = 0x0100;
    ASSERT_EQ(functions.SetGpioPinDir(0x0100), 0);  // pin 8 an input, the rest outputs
    ASSERT_EQ(functions.SetGpioPinVal(0x00A5), 0);
    EXPECT_EQ(functions.GetGpioPinDir(), 0x0100);
    // Outputs read back what was set, 0x00A5, and input pin 8 adds its outside level 0x0100,
    // giving 0x01A5.
    EXPECT_EQ(functions.GetGpioPinVal(), 0x01A5);
}

TEST_F(Gpio, WithoutADeviceEveryOperationFailsWithReportWrite) {
    // The chip goes away after SetUp connected to it. Sending the request is the first step to
    // fail, so getters and setters report the same code.
    sim.Unplug(chip);
    EXPECT_EQ(functions.GetGpioPinDir(), ERR_REPORT_WRITE);
    EXPECT_EQ(functions.SetGpioPinDir(1), ERR_REPORT_WRITE);
    EXPECT_EQ(functions.GetGpioPinVal(), ERR_REPORT_WRITE);
    EXPECT_EQ(functions.SetGpioPinVal(1), ERR_REPORT_WRITE);
}

}  // namespace
}  // namespace Tarvik::Test
