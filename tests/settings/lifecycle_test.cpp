// The settings object: what its constructors, destructor and DllCleanUp do to the link.
#include "SimFixture.h"

namespace Tarvik::Test {
namespace {

// Checks that destroying a second settings object and calling DllCleanUp twice leave an open link
// usable, and that each connection query looks for the device afresh.
class Lifecycle : public SimTest {};

TEST_F(Lifecycle, ShortLivedObjectsLeaveTheLinkAlone) {
    Connect();
    { DevSettings shortLived; }
    settings.DllCleanUp();
    settings.DllCleanUp();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    // Zero enumerations mean the owner query above reached the chip over the link already open.
    EXPECT_EQ(sim.Enumerations(), 0);
    EXPECT_EQ(special.GetDevCount(), 1);
}

TEST_F(Lifecycle, ConnectionStatusWithoutADeviceSendsNothing) {
    sim.Unplug(chip);
    EXPECT_FALSE(settings.GetConnectionStatus());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Lifecycle, EveryConnectionQueryRunsAPass) {
    EXPECT_TRUE(settings.GetConnectionStatus());
    EXPECT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(sim.Enumerations(), 2);
    EXPECT_EQ(sim.OpenHandles(), 2);
}

}  // namespace
}  // namespace Tarvik::Test
