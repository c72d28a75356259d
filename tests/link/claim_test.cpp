// Claims: the link takes only the device it connects to for its process, a device that another
// process holds is refused at once with the reason, and nothing stays claimed once the link
// moves away from a device, drops it or starts over.
#include "SimFixture.h"

#include <tarvik/HostDiagnostics.h>

namespace Tarvik::Test {
namespace {

class Claims : public SimTest {
protected:
    Sim::SimHost::DeviceId other = sim.AddChip(kVid, kPid);
};

TEST_F(Claims, OnlyTheConnectedDeviceIsClaimed) {
    ASSERT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(special.GetDevCount(), 2);
    EXPECT_EQ(sim.OpenHandles(), 4);  // discovery opens every matching device ...
    EXPECT_TRUE(sim.Claimed(chip));
    EXPECT_FALSE(sim.Claimed(other));  // ... but claims only the selected one
}

TEST_F(Claims, DeviceHeldByAnotherProcessIsRefusedAtOnceWithTheReason) {
    sim.HoldElsewhere(chip, true);
    EXPECT_FALSE(settings.GetConnectionStatus());
    EXPECT_EQ(LastOpenError(), kDeviceInUse);
    EXPECT_STREQ(DescribeOpenError(LastOpenError()), "in use by another process");
    const auto before = sim.NowMs();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
    EXPECT_EQ(sim.NowMs(), before);  // nothing waited
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(sim.Claimed(chip));

    sim.HoldElsewhere(chip, false);  // the other process let it go
    State().busOwner = 2;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 2);
    EXPECT_TRUE(sim.Claimed(chip));
    EXPECT_EQ(LastOpenError(), 0);
}

TEST_F(Claims, AnotherProcessOnOneDeviceLeavesTheOtherUsable) {
    sim.HoldElsewhere(chip, true);
    EXPECT_FALSE(settings.GetConnectionStatus());
    ASSERT_EQ(special.SelectDev(1), 0);
    EXPECT_TRUE(settings.GetConnectionStatus());
    sim.ClearEvents();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(sim.Requests(other).size(), 1u);
    EXPECT_TRUE(sim.Claimed(other));
    EXPECT_FALSE(sim.Claimed(chip));
}

TEST_F(Claims, NothingStaysClaimedWhenTheLinkMovesDropsOrStartsOver) {
    ASSERT_TRUE(settings.GetConnectionStatus());
    ASSERT_EQ(special.SelectDev(1), 0);
    ASSERT_TRUE(settings.GetConnectionStatus());  // the selection moves at this pass
    EXPECT_FALSE(sim.Claimed(chip));
    EXPECT_TRUE(sim.Claimed(other));

    sim.DropNextAnswers(other);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);  // timed out: dropped
    EXPECT_FALSE(sim.Claimed(other));
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);  // reconnected, claimed again
    EXPECT_TRUE(sim.Claimed(other));

    sim.Unplug(other);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
    EXPECT_FALSE(sim.Claimed(other));
    sim.Plug(other);
    ASSERT_TRUE(settings.GetConnectionStatus());

    DevSettings reinit(kVid, kPid);  // a new link closes every handle
    EXPECT_FALSE(sim.Claimed(chip));
    EXPECT_FALSE(sim.Claimed(other));
    EXPECT_EQ(sim.OpenHandles(), 0);
}

}  // namespace
}  // namespace Tarvik::Test
