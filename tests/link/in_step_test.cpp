// The link never takes an answer that is not its own exchange's: what a refused read leaves
// queued, what a stalled chip answers late and what arrives unasked is drained, so that at most
// the call that met it fails and no call returns a stale value as success. On the steady path
// nothing is added: one report out and one back.
#include "SimFixture.h"

namespace Tarvik::Test {
namespace {

using Event = Sim::SimHost::Event;

class InStep : public SimTest {
protected:
    // The chip's bus-owner byte, which GetSpiBusCurOwner reads back (one exchange).
    void SetOwner(std::uint8_t owner) { State().busOwner = owner; }
    std::vector<Event::Kind> Kinds() const {
        std::vector<Event::Kind> kinds;
        for (const Event& e : sim.Events()) {
            kinds.push_back(e.kind);
        }
        return kinds;
    }
};

// The same command twice around a failed read, the chip's value changed between: the answer
// the failed read left queued is drained, and the second call returns the new value.
TEST_F(InStep, SameCommandAfterAFailedReadReturnsTheNewValue) {
    Connect();
    SetOwner(1);
    sim.FailNext(chip, Access::Read, Outcome::Failed);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);
    SetOwner(2);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 2);
    EXPECT_EQ(sim.OpenHandles(), 2);  // a failed read keeps the link
    EXPECT_EQ(sim.Enumerations(), 0);
    // The stale answer was read off before the second request went out.
    using K = Event::Kind;
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Write, K::Read, K::Read, K::Write, K::Read}));
    EXPECT_EQ(sim.Answers(chip).size(), 2u);
}

// Another command after a failed read does not meet the stale answer's echo.
TEST_F(InStep, OtherCommandAfterAFailedReadPasses) {
    Connect();
    sim.FailNext(chip, Access::Read, Outcome::Failed);
    EXPECT_EQ(functions.RequestSpiBusRel(), ERR_REPORT_READ);
    EXPECT_EQ(functions.GetPasswdAttmptCnt(), 0);
}

// A chip that stalls and then answers the stalled requests late: each stalled call timed out;
// of the calls after it at most the first fails, every other one returns the chip's value of
// its own moment, whatever command the stalled ones were.
struct StallCase {
    const char* name;
    int stalled;
    bool sameCommand;  // the stalled calls were the same command as the later ones
};

class StalledChip : public InStep, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledChip, AnswersLateAndTheLinkGetsBackInStep) {
    const StallCase& c = GetParam();
    Connect();
    sim.StallNextAnswers(chip, c.stalled);
    for (int i = 0; i < c.stalled; ++i) {
        SetOwner(static_cast<std::uint8_t>(100 + i));
        const int stalled =
            c.sameCommand ? functions.GetSpiBusCurOwner() : functions.RequestSpiBusRel();
        EXPECT_EQ(stalled, ERR_REPORT_READ);  // timed out: the link dropped and reconnects
    }
    int failures = 0;
    for (std::uint8_t owner = 1; owner <= 8; ++owner) {
        SetOwner(owner);
        const int got = functions.GetSpiBusCurOwner();
        if (got < 0) {
            ++failures;
            EXPECT_EQ(owner, 1) << "only the first call after the stall may fail";
            EXPECT_TRUE(got == ERR_REPORT_READ || got == ERR_CMD_ECHO) << got;
        } else {
            EXPECT_EQ(got, owner) << "a stale answer passed for the call's own";
        }
    }
    EXPECT_LE(failures, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledChip,
                         ::testing::Values(StallCase{"OneSameCommand", 1, true},
                                           StallCase{"OneOtherCommand", 1, false},
                                           StallCase{"ThreeSameCommand", 3, true},
                                           StallCase{"ThreeOtherCommand", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// After a wrong echo the next call is in step again, also when the answer that met the wrong
// echo was a late one with its own answer queued behind it.
TEST_F(InStep, WrongEchoFailsOnlyItsOwnCall) {
    Connect();
    SetOwner(3);
    EditAnswer([](Report64& a) { a[0] = CMD_CANCEL_SPI_TXFER; });
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_CMD_ECHO);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 3);

    Report64 late{};
    late[0] = CMD_REQ_BUS_RELEASE;
    sim.DeliverUnasked(chip, late);
    sim.DeliverUnasked(chip, late);
    SetOwner(4);
    // In step, the link does not look: the first unasked report meets the echo check.
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_CMD_ECHO);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 4);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 4);
}

// An EEPROM answer for another address is another read's (a late one): it fails its own call
// only, and the link drains what is queued behind it before the next request.
TEST_F(InStep, AddressEchoOfAnotherReadFailsOnlyItsOwnCall) {
    for (int a = 0x10; a <= 0x40; a += 0x10) {
        State().eeprom[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a + a / 0x10);
    }
    Connect();
    ASSERT_EQ(functions.ReadEEProm(0x10), 0x11);
    const Report64 late = Bytes({CMD_READ_EEPROM, 0, 0x10, 0x11});
    sim.DeliverUnasked(chip, late);
    sim.DeliverUnasked(chip, late);
    EXPECT_EQ(functions.ReadEEProm(0x20), ERR_EEPROM_ADDR_ECHO);
    EXPECT_EQ(functions.ReadEEProm(0x30), 0x33);
    EXPECT_EQ(functions.ReadEEProm(0x40), 0x44);
}

// Reports that reached the handle before this process's first request on a new claim (answers
// to the device's previous user, which the kernel copies to every reader) are never taken.
TEST_F(InStep, ReportsQueuedBeforeTheFirstRequestAreDrained) {
    Connect();
    Report64 foreign{};
    foreign[0] = CMD_GET_CHIP_STATUS;  // the same command: only the drain tells them apart
    foreign[4] = 99;
    sim.DeliverUnasked(chip, foreign);
    SetOwner(6);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 6);
}

// The steady path is one write and one read per exchange: no drain, no look behind.
TEST_F(InStep, SteadyPathIsOneReportOutAndOneBack) {
    Connect();
    ASSERT_EQ(functions.GetSpiBusCurOwner(), 0);  // the first exchange of a claim looks
    sim.ClearEvents();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(functions.GetSpiBusCurOwner(), 0);
    }
    using K = Event::Kind;
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Write, K::Read, K::Write, K::Read, K::Write, K::Read}));
}

}  // namespace
}  // namespace Tarvik::Test
