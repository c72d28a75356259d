// The device link through the library's default host against chips emulated in the kernel:
// discovery in sysfs, several chips and selection, unplug and re-plug, a chip that stops
// answering. No test hooks: the library finds and drives the chips as it would real ones.
#include "GuestChipTest.h"

namespace Tarvik::Test::Guest {
namespace {

// A session with the chip (bus owner 3 tells its answers), then the chip unplugged.
class GuestUnplugTest : public GuestChipTest {
protected:
    void SetUp() override {
        GuestChipTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        State([](ChipState& s) { s.busOwner = 3; });
        ASSERT_EQ(functions_.GetSpiBusCurOwner(), 3);
        path_ = SelectedPath();
        chip_->Unplug();
        ASSERT_TRUE(WaitForNoNode(chip_->Phys()));
    }
    // Plugs the chip in again; its node, once it can be opened.
    HidrawNode Replug() {
        EXPECT_TRUE(chip_->Plug());
        auto node = WaitForNode(chip_->Phys());
        EXPECT_TRUE(node && NodeOpens(node->devPath));
        return node.value_or(HidrawNode{});
    }

    std::string path_;  // the node of the session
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

TEST_F(GuestUnplugTest, UnplugDuringASessionThenReplugReconnectsAtTheNextExchange) {
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), ERR_REPORT_WRITE);  // the node is gone
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), ERR_REPORT_WRITE);  // nothing to discover
    ASSERT_EQ(Replug().devPath, path_) << "the kernel gave the re-plugged chip another node";
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), 3);  // rediscovered: same path, same slot
}

TEST_F(GuestUnplugTest, ReplugBeforeTheLinkNoticesGivesANewNodeThatSelectionReconnects) {
    // The link's open files keep the old node's number taken, so the kernel names the chip anew.
    const HidrawNode node = Replug();
    ASSERT_NE(node.devPath, path_);
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), ERR_REPORT_WRITE);  // the old node is gone
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), ERR_REPORT_WRITE);  // slot 0 has another path
    EXPECT_EQ(DevSpecial().GetDevCount(), 1);
    EXPECT_EQ(DevSpecial().SelectDev(0), SUCCESS);
    EXPECT_TRUE(settings_->GetConnectionStatus());
    EXPECT_EQ(SelectedPath(), node.devPath);
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), 3);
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
    // The bus owner tells the chips apart.
    a->With([](SimChip& c) { c.State().busOwner = 1; });
    b->With([](SimChip& c) { c.State().busOwner = 2; });
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    DevSpecial special;
    ASSERT_TRUE(settings.GetConnectionStatus());
    ASSERT_EQ(special.GetDevCount(), 2);
    // Slots follow the kernel's order of hidraw nodes; learn which chip took slot 0.
    const bool aFirst = SelectedPath() == FindNode(a->Phys())->devPath;
    Sim::KernelChip& first = aFirst ? *a : *b;
    Sim::KernelChip& second = aFirst ? *b : *a;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), aFirst ? 1 : 2);

    ASSERT_EQ(special.SelectDev(1), SUCCESS);
    EXPECT_EQ(SelectedPath(), FindNode(second.Phys())->devPath);
    const unsigned firstBefore = first.RequestCount();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), aFirst ? 1 : 2);  // still the connected one
    EXPECT_EQ(first.RequestCount(), firstBefore + 1);
    ASSERT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(functions.GetSpiBusCurOwner(), aFirst ? 2 : 1);
    EXPECT_EQ(special.GetSelectedDevNum(), 1);
    EXPECT_EQ(special.SelectDev(2), ERR_DEV_INDEX);
}

}  // namespace
}  // namespace Tarvik::Test::Guest
