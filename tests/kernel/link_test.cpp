// The library through its default host against chips emulated in the kernel: discovery in sysfs,
// every capability, several chips, unplug and a chip that stops answering. No test hooks: the
// library finds and drives the chips as it would real ones.
#include "GuestNodes.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/Protocol.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace Tarvik::Guest {
namespace {

using Sim::ChipState;
using Sim::SimChip;

std::string SelectedPath() {
    char path[256] = {};
    DevSpecial().GetSelectedDevInfo(path);
    return path;
}

// One chip with the test IDs, plugged for the test; a fresh link for its IDs.
class GuestChipTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int count = 0;
        std::string tag = std::to_string(count++);
        chip_ = PlugChip(tag.insert(0, 1, 'c'));
        ASSERT_TRUE(chip_) << "cannot plug an emulated chip";
        settings_ = std::make_unique<DevSettings>(kVid, kPid);
    }
    template <typename F>
    decltype(auto) State(F&& f) {
        return chip_->With([&](SimChip& c) { return f(c.State()); });
    }

    std::unique_ptr<Sim::UhidChip> chip_;
    std::unique_ptr<DevSettings> settings_;
    DevFunctions functions_;
};

TEST_F(GuestChipTest, DiscoveryFindsTheChipByItsIdsAmongOtherHidDevices) {
    auto other = PlugChip("other", kVid, kPid + 1);
    ASSERT_TRUE(other);
    EXPECT_TRUE(settings_->GetConnectionStatus());
    EXPECT_EQ(DevSpecial().GetDevCount(), 1);
    EXPECT_EQ(SelectedPath(), FindNode(chip_->Phys())->devPath);
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(other->RequestCount(), 0u);
}

TEST_F(GuestChipTest, StatusEepromAndGpio) {
    State([](ChipState& s) {
        s.busOwner = 2;
        s.busRelExtReq = 1;
        s.eeprom[0xFF] = 0x99;
        s.gpioInputs = 0x150;
        s.eventCount = 7;
    });
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), 2);
    EXPECT_EQ(functions_.GetSpiBusRelExtReqStatus(), 1);
    EXPECT_EQ(functions_.GetEvntCntFromIntPin(), 7);

    EXPECT_EQ(functions_.WriteEEProm(0x10, 0x77), SUCCESS);
    EXPECT_EQ(functions_.ReadEEProm(0x10), 0x77);
    EXPECT_EQ(functions_.ReadEEProm(0xFF), 0x99);
    EXPECT_EQ(State([](ChipState& s) { return s.eeprom[0x10]; }), 0x77);

    EXPECT_EQ(functions_.SetGpioPinDir(0x1F0), SUCCESS);  // pins 4-8 inputs, 0-3 outputs
    EXPECT_EQ(functions_.SetGpioPinVal(0x00A), SUCCESS);
    EXPECT_EQ(functions_.GetGpioPinDir(), 0x1F0);
    EXPECT_EQ(functions_.GetGpioPinVal(), 0x15A);
    EXPECT_EQ(State([](ChipState& s) { return s.gpioVal; }), 0x00A);
}

TEST_F(GuestChipTest, ChipSettingsInBothCopies) {
    const std::uint8_t current[9] = {0, 1, 0, 1, 0, 1, 0, 1, 0};
    const std::uint8_t powerUp[9] = {1, 1, 1, 0, 0, 0, 1, 1, 1};
    ASSERT_EQ(
        settings_->SetAllChipSettings(CURRENT_SETTINGS_ONLY, current, 0x003, 0x1F0, true, 2, false),
        SUCCESS);
    ASSERT_EQ(
        settings_->SetAllChipSettings(PWRUP_DEFAULTS_ONLY, powerUp, 0x100, 0x00F, false, 1, true),
        SUCCESS);

    std::uint8_t des[9] = {};
    int output = -1;
    int dir = -1;
    bool wakeUp = false;
    std::uint8_t intMode = 0;
    bool busRelease = false;
    ASSERT_EQ(settings_->GetAllChipSettings(CURRENT_SETTINGS_ONLY, des, &output, &dir, &wakeUp,
                                            &intMode, &busRelease),
              SUCCESS);
    EXPECT_EQ(std::memcmp(des, current, 9), 0);
    EXPECT_EQ(output, 0x003);
    EXPECT_EQ(dir, 0x1F0);
    EXPECT_TRUE(wakeUp);
    EXPECT_EQ(intMode, 2);
    EXPECT_FALSE(busRelease);
    ASSERT_EQ(settings_->GetAllChipSettings(PWRUP_DEFAULTS_ONLY, des, &output, &dir, &wakeUp,
                                            &intMode, &busRelease),
              SUCCESS);
    EXPECT_EQ(std::memcmp(des, powerUp, 9), 0);
    EXPECT_EQ(output, 0x100);
    EXPECT_EQ(dir, 0x00F);
    EXPECT_FALSE(wakeUp);
    EXPECT_EQ(intMode, 1);
    EXPECT_TRUE(busRelease);
    EXPECT_EQ(State([](ChipState& s) { return s.chipPowerUp.dfltDir; }), 0x00F);
    EXPECT_EQ(State([](ChipState& s) { return s.chipCurrent.dfltDir; }), 0x1F0);
}

TEST_F(GuestChipTest, SpiSettingsInBothCopies) {
    ASSERT_EQ(
        settings_->SetAllSpiSettings(CURRENT_SETTINGS_ONLY, 2000000, 0x1FF, 0x1EF, 1, 2, 3, 16, 1),
        SUCCESS);
    ASSERT_EQ(
        settings_->SetAllSpiSettings(PWRUP_DEFAULTS_ONLY, 500000, 0x0FF, 0x0FE, 4, 5, 6, 8, 3),
        SUCCESS);
    struct Copy {
        std::uint32_t bitRate = 0;
        std::uint16_t idle = 0, active = 0, csToData = 0, dataToData = 0, dataToCs = 0, size = 0;
        std::uint8_t mode = 0;
    };
    auto get = [&](int which) {
        Copy c;
        EXPECT_EQ(settings_->GetAllSpiSettings(which, &c.bitRate, &c.idle, &c.active, &c.csToData,
                                               &c.dataToData, &c.dataToCs, &c.size, &c.mode),
                  SUCCESS);
        return c;
    };
    Copy cur = get(CURRENT_SETTINGS_ONLY);
    EXPECT_EQ(cur.bitRate, 2000000u);
    EXPECT_EQ(cur.active, 0x1EF);
    EXPECT_EQ(cur.dataToCs, 3);
    EXPECT_EQ(cur.size, 16);
    EXPECT_EQ(cur.mode, 1);
    Copy up = get(PWRUP_DEFAULTS_ONLY);
    EXPECT_EQ(up.bitRate, 500000u);
    EXPECT_EQ(up.idle, 0x0FF);
    EXPECT_EQ(up.csToData, 4);
    EXPECT_EQ(up.size, 8);
    EXPECT_EQ(up.mode, 3);
    EXPECT_EQ(settings_->GetSpiTxferSize(CURRENT_SETTINGS_ONLY), 16);
    EXPECT_EQ(State([](ChipState& s) { return s.spiPowerUp.bitRate; }), 500000u);
}

TEST_F(GuestChipTest, UsbParametersAndStrings) {
    EXPECT_EQ(settings_->SetVidPid(0x1111, 0x2222), SUCCESS);
    EXPECT_EQ(settings_->GetVid(), 0x1111);
    EXPECT_EQ(settings_->GetPid(), 0x2222);
    EXPECT_EQ(settings_->SetPwrConfig(1, true), SUCCESS);
    EXPECT_EQ(settings_->GetPwrConfigSrc(), 1);
    EXPECT_EQ(settings_->GetPwrConfigRmtWkupCpbl(), 1);
    EXPECT_EQ(settings_->SetReqdCurrentLd(200), SUCCESS);
    EXPECT_EQ(settings_->GetReqdCurrentLd(), 200);
    EXPECT_EQ(State([](ChipState& s) { return s.usb.pwrOptions; }), 0x60);

    EXPECT_EQ(settings_->SetStringManufacturer(u"Guest maker"), SUCCESS);
    EXPECT_EQ(settings_->SetStringDescriptor(u"Guest bridge"), SUCCESS);
    std::array<char16_t, 64> text{};
    EXPECT_EQ(settings_->GetStringManufacturer(text.data()), SUCCESS);
    EXPECT_EQ(std::u16string(text.data()), u"Guest maker");
    text = {};
    EXPECT_EQ(settings_->GetStringDescriptor(text.data()), SUCCESS);
    EXPECT_EQ(std::u16string(text.data()), u"Guest bridge");
    text = {};
    EXPECT_EQ(settings_->GetSerialNumber(text.data()), SUCCESS);
    EXPECT_EQ(std::u16string(text.data()), State([](ChipState& s) { return s.serial; }));
    // The IDs the chip will enumerate with next time; discovery still looks for the given ones.
    EXPECT_TRUE(settings_->GetConnectionStatus());
}

TEST_F(GuestChipTest, PasswordSetEnterAndDisable) {
    ASSERT_EQ(settings_->SetPasswdEnStatus(true, "Secret12"), SUCCESS);
    EXPECT_EQ(settings_->GetPasswdEnStatus(), 1);
    EXPECT_EQ(State([](ChipState& s) { return s.chipPowerUp.accessCtrl; }), ACCESS_PASSWD);

    chip_->With([](SimChip& c) { c.PowerCycle(); });  // access is revoked at power-up
    EXPECT_EQ(functions_.GetPasswdAccessStatus(), 0);
    EXPECT_LT(settings_->SetSpiBitRate(PWRUP_DEFAULTS_ONLY, 250000), 0);
    EXPECT_EQ(State([](ChipState& s) { return s.spiPowerUp.bitRate; }), 1000000u);

    EXPECT_EQ(functions_.EnterAccessPasswd("Wrong123"), ERR_PASSWD_STATUS_FD);
    EXPECT_EQ(functions_.GetPasswdAttmptCnt(), 1);
    EXPECT_EQ(functions_.EnterAccessPasswd("Secret12"), SUCCESS);
    EXPECT_EQ(functions_.GetPasswdAccessStatus(), 1);
    EXPECT_EQ(settings_->SetSpiBitRate(PWRUP_DEFAULTS_ONLY, 250000), SUCCESS);

    EXPECT_EQ(settings_->SetPasswdEnStatus(false, nullptr), SUCCESS);
    EXPECT_EQ(settings_->GetPasswdEnStatus(), 0);
    EXPECT_EQ(State([](ChipState& s) { return s.chipPowerUp.accessCtrl; }), ACCESS_OPEN);
}

TEST_F(GuestChipTest, UnplugDuringASessionThenReplugReconnectsAtTheNextExchange) {
    ASSERT_EQ(functions_.WriteEEProm(1, 0x42), SUCCESS);
    const std::string path = SelectedPath();
    chip_->Unplug();
    ASSERT_TRUE(WaitForNoNode(chip_->Phys()));
    EXPECT_EQ(functions_.ReadEEProm(1), ERR_REPORT_WRITE);  // the node is gone
    EXPECT_EQ(functions_.ReadEEProm(1), ERR_REPORT_WRITE);  // nothing to discover

    ASSERT_TRUE(chip_->Plug());
    auto node = WaitForNode(chip_->Phys());
    ASSERT_TRUE(node);
    ASSERT_EQ(node->devPath, path) << "the kernel gave the re-plugged chip another node";
    ASSERT_GE(OpenNode(node->devPath, 0), 0);   // devtmpfs has made the node
    EXPECT_EQ(functions_.ReadEEProm(1), 0x42);  // rediscovered: same path, same slot
}

TEST_F(GuestChipTest, AChipThatStopsAnsweringTimesOutAfter1000MsAndIsRediscovered) {
    ASSERT_EQ(functions_.GetSpiBusCurOwner(), 0);
    chip_->SetAnswering(false);
    const unsigned before = chip_->RequestCount();
    const std::int64_t start = NowMs();
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), ERR_REPORT_READ);
    const std::int64_t elapsed = NowMs() - start;
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, 3000);
    EXPECT_EQ(chip_->RequestCount(), before + 1);  // the request was delivered

    chip_->SetAnswering(true);
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(chip_->RequestCount(), before + 2);
}

TEST(GuestTwoChips, EachIsFoundAndTheSelectedOneAnswers) {
    auto a = PlugChip("a");
    auto b = PlugChip("b");
    ASSERT_TRUE(a && b);
    a->With([](SimChip& c) { c.State().eeprom[0] = 0xA1; });
    b->With([](SimChip& c) { c.State().eeprom[0] = 0xB2; });
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    DevSpecial special;
    ASSERT_TRUE(settings.GetConnectionStatus());
    ASSERT_EQ(special.GetDevCount(), 2);
    // Slots follow the kernel's order of hidraw nodes; learn which chip took slot 0.
    const bool aFirst = SelectedPath() == FindNode(a->Phys())->devPath;
    Sim::UhidChip& first = aFirst ? *a : *b;
    Sim::UhidChip& second = aFirst ? *b : *a;
    EXPECT_EQ(functions.ReadEEProm(0), aFirst ? 0xA1 : 0xB2);

    ASSERT_EQ(special.SelectDev(1), SUCCESS);
    EXPECT_EQ(SelectedPath(), FindNode(second.Phys())->devPath);
    const unsigned firstBefore = first.RequestCount();
    EXPECT_EQ(functions.ReadEEProm(0), aFirst ? 0xA1 : 0xB2);  // still the connected one
    EXPECT_EQ(first.RequestCount(), firstBefore + 1);
    ASSERT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(functions.ReadEEProm(0), aFirst ? 0xB2 : 0xA1);
    EXPECT_EQ(special.GetSelectedDevNum(), 1);
    EXPECT_EQ(special.SelectDev(2), ERR_DEV_INDEX);
}

}  // namespace
}  // namespace Tarvik::Guest
