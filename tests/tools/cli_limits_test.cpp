// The chip's limits, checked before anything is sent and from the library's one definition
// (<tarvik/ext/ChipLimits.h>), as the Python package checks them
// (tests/python/test_device.py::test_the_chips_limits_are_refused_before_anything_is_sent).
#include "ToolTest.h"

#include <tuple>

namespace Tarvik::Test {
namespace {

TEST_F(ToolTest, TheChipsLimitsAreRefusedBeforeAnythingIsSent) {
    Quiet({"eeprom", "write", "0", "01"});  // a state to compare with
    const std::string kept = Slurp(State());
    const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases{
        {{"gpio", "set", "--val", "0x200"}, "", "--val: 0x200 sets pins beyond the chip's 9"},
        {{"gpio", "set", "--dir", "0x3FF"}, "", "--dir: 0x3FF sets pins beyond the chip's 9"},
        {{"gpio", "config", "--default-dir", "0x200"}, "", "sets pins beyond the chip's 9"},
        {{"gpio", "config", "--default-output", "512"}, "", "sets pins beyond the chip's 9"},
        {{"password", "set", "--password-stdin"}, "seven77\n", "exactly 8 characters"},
        {{"password", "set", "--password-stdin"}, "ninechars\n", "exactly 8 characters"},
        {{"usb", "--manufacturer", std::string(30, 'x')}, "", "at most 29 characters"},
        {{"usb", "--product", std::string(30, 'y')}, "", "at most 29 characters"},
    };
    for (const auto& [args, input, message] : cases) {
        const Result r = Sim(args, input);
        EXPECT_EQ(r.status, 2) << args.front() << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << message << " in:\n" << r.err;
        EXPECT_EQ(Slurp(State()), kept) << args.front();
    }
    // At the limits: taken.
    EXPECT_EQ(Sim({"usb", "--manufacturer", std::string(29, 'x')}).status, 0);
    EXPECT_EQ(Sim({"gpio", "config", "--default-dir", "0x1FF"}).status, 0);
}

}  // namespace
}  // namespace Tarvik::Test
