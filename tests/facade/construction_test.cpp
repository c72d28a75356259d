// DevIO's construction (the link initialised for its IDs), DllConstants, and Dispose.
#include "FacadeFixture.h"

namespace Tarvik::Test {
namespace {

// The checks are static_asserts, so a wrong value stops the build and the test body has nothing to
// do at run time. The two single-copy selectors are compared with the native constants, which
// keeps facade and native calls interchangeable.
TEST(Constants, HaveTheirValues) {
    static_assert(DllConstants::OFF == 0 && DllConstants::DISABLED == 0);
    static_assert(DllConstants::ON == 1 && DllConstants::ENABLED == 1);
    static_assert(DllConstants::CURRENT_SETTINGS_ONLY == CURRENT_SETTINGS_ONLY);
    static_assert(DllConstants::PWRUP_DEFAULTS_ONLY == PWRUP_DEFAULTS_ONLY);
    static_assert(DllConstants::BOTH == 2);
}

// Built on SimTest rather than FacadeTest, whose DevIO member would already exist before the test
// body and hide what constructing one does to the link.
class Construction : public SimTest {};

TEST_F(Construction, InitialisesTheLinkForItsIds) {
    const auto other = sim.AddChip(0x4321, 0x0007);
    Connect();
    ASSERT_EQ(special.GetDevCount(), 1);

    DevIO io(0x4321, 0x0007);
    // The link starts again: the old connection's handles are closed, the table is empty.
    EXPECT_EQ(sim.OpenHandles(), 0);
    // Has to come before GetConnectionStatus: the constructor leaves the table empty, and the
    // count of 1 appears after the status query.
    EXPECT_EQ(io.Special->GetDevCount(), 0);
    ASSERT_TRUE(io.Settings && io.Functions && io.Special);
    ASSERT_TRUE(io.Settings->GetConnectionStatus());
    EXPECT_EQ(io.Special->GetSelectedDevInfo(), Text(sim.Path(other)));
    EXPECT_EQ(io.Special->GetDevCount(), 1);
    // Link queries send no reports, so one real command is needed to show which of the two chips
    // now receives them.
    EXPECT_GE(io.Functions->GetSpiBusCurOwner(), 0);
    EXPECT_FALSE(sim.Requests(other).empty());
    EXPECT_TRUE(sim.Requests(chip).empty());
}

TEST_F(Construction, LaterDevIoTakesOverTheLinkForAll) {
    const auto other = sim.AddChip(0x4321, 0x0007);
    DevIO first(kVid, kPid);
    DevIO second(0x4321, 0x0007);
    ASSERT_TRUE(first.Settings->GetConnectionStatus());
    // The first DevIO was made for the other IDs, yet it reports the second one's chip: both share
    // one link, and the latest construction decides its IDs.
    EXPECT_EQ(first.Special->GetSelectedDevInfo(), Text(sim.Path(other)));
}

class Dispose : public FacadeTest {};

TEST_F(Dispose, OfDevIoLeavesTheWrappersWorking) {
    const auto functions = io.Functions;
    io.Dispose();
    io.Dispose();
    EXPECT_EQ(io.Functions, functions);
    ASSERT_TRUE(io.Settings->GetConnectionStatus());
    EXPECT_EQ(io.Settings->GetSerialNumber(), Text(State().serial));
    EXPECT_EQ(io.Special->GetDevCount(), 1);
}

TEST_F(Dispose, TwiceIsHarmlessAndTheWrappersStillServe) {
    // The second round disposes each wrapper after all three have been disposed once.
    for (int round = 0; round < 2; ++round) {
        io.Functions->Dispose();
        io.Settings->Dispose();
        io.Special->Dispose();
    }
    ASSERT_TRUE(Settings().GetConnectionStatus());
    EXPECT_EQ(Settings().GetStringManufacturer(), Text(State().manufacturer));
    EXPECT_EQ(Special().GetSelectedDevInfo(), Text(sim.Path(chip)));
    State().eeprom[3] = 0x5A;
    EXPECT_EQ(Functions().ReadEEProm(3), 0x5A);
}

TEST_F(Dispose, OfTheSettingsWrapperLeavesTheLinkAsItWas) {
    Connect();
    io.Settings->Dispose();
    EXPECT_EQ(Special().GetDevCount(), 1);
    // Still no enumeration after Dispose and a real command: the connection made by Connect is the
    // one in use, not a new one found by searching again.
    EXPECT_EQ(sim.Enumerations(), 0);
    EXPECT_GE(Functions().GetSpiBusCurOwner(), 0);
    EXPECT_EQ(sim.Enumerations(), 0);
}

}  // namespace
}  // namespace Tarvik::Test
