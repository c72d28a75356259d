// The report transport: the report ID in front, the first input byte dropped, the 1000 ms
// bound, and what a time-out, a vanished device or another failure does to the link.
#include "SimFixture.h"

#include <tarvik/HostDiagnostics.h>

#include <cerrno>

namespace Tarvik::Test {
namespace {

using Event = Sim::SimHost::Event;

class Transport : public SimTest {};

#ifdef _WIN32
constexpr int kPermissionDenied = 5;  // ERROR_ACCESS_DENIED
#else
constexpr int kPermissionDenied = EACCES;
#endif

TEST_F(Transport, ReportIdZeroGoesInFrontOfTheRequest) {
    Connect();
    functions.GetSpiBusCurOwner();
    const auto& events = sim.Events();
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events[0].kind, Event::Kind::Write);
    HidHost::Report expected{};
    expected[1] = CMD_GET_CHIP_STATUS;
    EXPECT_EQ(events[0].wire, expected);
}

TEST_F(Transport, FirstInputByteIsDroppedWhateverItHolds) {
    Connect();
    sim.SetInputReportId(chip, 0x5A);
    State().busOwner = 7;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 7);
}

TEST_F(Transport, ReadTimeOutDropsTheLinkAndTheNextExchangeRediscovers) {
    Connect();
    sim.DropNextAnswers(chip);
    const auto before = sim.NowMs();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);
    EXPECT_EQ(sim.NowMs() - before, 1000u);  // one read time-out, nothing more
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(sim.Enumerations(), 0);

    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(sim.Enumerations(), 1);
    EXPECT_EQ(sim.OpenHandles(), 2);
}

TEST_F(Transport, WriteTimeOutDropsTheLinkAndSkipsTheRead) {
    Connect();
    sim.FailNext(chip, Access::Write, Outcome::TimedOut);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
    EXPECT_EQ(sim.OpenHandles(), 0);
    int reads = 0;
    for (const Event& e : sim.Events()) {
        reads += e.kind == Event::Kind::Read;
    }
    EXPECT_EQ(reads, 0);
}

TEST_F(Transport, GoneIsHandledLikeATimeOut) {
    Connect();
    sim.FailNext(chip, Access::Read, Outcome::Gone);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(sim.Enumerations(), 1);
}

TEST_F(Transport, OtherFailuresLeaveTheLinkConnected) {
    Connect();
    sim.FailNext(chip, Access::Write, Outcome::Failed);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
    sim.FailNext(chip, Access::Read, Outcome::Failed);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);
    EXPECT_EQ(sim.OpenHandles(), 2);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(sim.Enumerations(), 0);
}

TEST_F(Transport, NoDeviceCostsOneDiscoveryPassPerExchangeAndSendsNothing) {
    sim.Unplug(chip);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
    EXPECT_EQ(functions.CancelSpiTxfer(), ERR_REPORT_WRITE);
    EXPECT_EQ(sim.Enumerations(), 2);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Transport, ConnectedLinkNeverEnumerates) {
    Connect();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(functions.RequestSpiBusRel(), 0);
    }
    EXPECT_EQ(sim.Enumerations(), 0);
}

// A chip whose node cannot be opened (a missing udev rule, say) is not connected: the reason is
// LastOpenError's, every exchange runs discovery again, and the chip is reached once the open
// works, with no call of the application's.
TEST_F(Transport, DeviceThatCannotBeOpenedIsNotConnectedAndIsFoundOnceItOpens) {
    sim.SetOpenError(chip, kPermissionDenied);
    DevSettings reinit(kVid, kPid);
    EXPECT_FALSE(reinit.GetConnectionStatus());
    EXPECT_EQ(LastOpenError(), kPermissionDenied);
    EXPECT_STREQ(DescribeOpenError(LastOpenError()), "permission denied");
    EXPECT_EQ(special.GetDevCount(), 1);
    const int passes = sim.Enumerations();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
    EXPECT_EQ(sim.Enumerations(), passes + 2);  // each exchange looked again
    EXPECT_TRUE(Sent().empty());

    sim.SetOpenError(chip, 0);
    State().busOwner = 5;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 5);
    EXPECT_EQ(LastOpenError(), 0);
    EXPECT_TRUE(settings.GetConnectionStatus());
}

// The error that LastOpenError reports is the selected device's, also when devices opened in
// the same pass after it opened fine.
TEST_F(Transport, OpenErrorOfTheSelectedDeviceIsNotHiddenByTheOthers) {
    sim.AddChip(kVid, kPid);
    sim.SetOpenError(chip, kPermissionDenied);
    DevSettings reinit(kVid, kPid);
    EXPECT_FALSE(reinit.GetConnectionStatus());
    EXPECT_EQ(special.GetDevCount(), 2);
    EXPECT_EQ(LastOpenError(), kPermissionDenied);
}

}  // namespace
}  // namespace Tarvik::Test
