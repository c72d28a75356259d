// The tool's USB command end to end: the power-up USB parameters, and new IDs after a restart.
#include "ToolTest.h"

namespace Tarvik::Test {
namespace {

// --- USB ---------------------------------------------------------------------------------

TEST_F(ToolTest, UsbParametersAreChangedInThePowerUpCopy) {
    Result r = Sim({"usb", "--manufacturer", "Acme Systèmes", "--product", "Bridge", "--current",
                    "200", "--power", "self", "--remote-wakeup", "on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("changed the power-up copy"), std::string::npos) << r.out;
    const Json usb = SimJson({"usb"})["usb"];
    EXPECT_EQ(usb["manufacturer"], "Acme Systèmes");
    EXPECT_EQ(usb["product"], "Bridge");
    EXPECT_EQ(usb["currentMa"], 200);
    EXPECT_EQ(usb["power"], "self");
    EXPECT_EQ(usb["remoteWakeupCapable"], true);
    EXPECT_EQ(usb["serial"], "TV000001");

    // Only one of the power options: the other stays.
    EXPECT_EQ(Sim({"usb", "--remote-wakeup", "off"}).status, 0);
    EXPECT_EQ(SimJson({"usb"})["usb"]["power"], "self");
}

TEST_F(ToolTest, NewUsbIdsTakeEffectWhenTheChipRestarts) {
    const Result r = Sim({"usb", "--new-vid", "0x04d8", "--new-pid", "0x00de"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--vid and --pid"), std::string::npos) << r.out;
    EXPECT_EQ(SimJson({"usb"})["usb"]["vid"], 0x04d8);
    EXPECT_EQ(SimJson({"list"})["vid"], 0x1234);  // still enumerated as before
    const Json after = SimJson({"--sim-power-cycle", "list"});
    EXPECT_EQ(after["vid"], 0x04d8);
    EXPECT_EQ(after["pid"], 0x00de);
    EXPECT_EQ(after["devices"].size(), 1u);
}

}  // namespace
}  // namespace Tarvik::Test
