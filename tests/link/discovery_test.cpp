// Discovery: which interfaces match, how slots are handed out, how the selection survives a
// pass, and that every handle is opened and closed exactly once.
#include "SimFixture.h"

namespace Tarvik::Test {
namespace {

using Sim::SimHost;

// Each test adds its devices first and then builds its own DevSettings, because the ids are fixed
// at construction. The link state is shared: a pass run through a DevSettings shows up in special
// and in a DevFunctions built later. The host is declared before the ScopedHost that installs it,
// so it is destroyed after it.
class Discovery : public ::testing::Test {
protected:
    SimHost sim;
    Sim::ScopedHost use{sim};
    DevSpecial special;

    // Runs while the fixture's members still exist, so handle misuse recorded during the test body
    // fails that test even when its own expectations passed.
    void TearDown() override {
        for (const std::string& problem : sim.Problems()) {
            ADD_FAILURE() << "host misuse: " << problem;
        }
    }
};

struct MatchCase {
    std::uint32_t vid;
    std::uint32_t pid;
    const char16_t* hardwareId;
    bool matches;
};

// GoogleTest finds this overload by argument-dependent lookup and names a case by its ids, as in
// ab:7, instead of dumping the bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << std::hex << c.vid << ':' << c.pid; }

class HardwareIdMatching : public Discovery, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(HardwareIdMatching, FollowsTheMatchString) {
    const MatchCase& c = GetParam();
    sim.AddInterface(c.hardwareId, u"sim://candidate");
    DevSettings settings(c.vid, c.pid);
    // The result is ignored: the call is here to run a pass, and the slot count alone tells
    // whether the interface matched.
    settings.GetConnectionStatus();
    EXPECT_EQ(special.GetDevCount(), c.matches ? 1 : 0)
        << std::string(c.hardwareId, c.hardwareId + 10);
}

// The ids are compared as upper-case or lower-case hex padded to four digits: 0xAB must appear as
// 00AB, so VID_0AB fails. 0x100AB fails although the id text contains those very digits. In the
// case that cannot be converted, \xD800 is a lone high surrogate, which is not valid UTF-16; the
// escape ends there because H is not a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareIdMatching,
    ::testing::Values(
        MatchCase{0xAB, 0x7, u"HID\\VID_00AB&PID_0007&REV_0100", true},  // capitals
        MatchCase{0xAB, 0x7, u"hid\\vid_00ab&pid_0007", true},
        MatchCase{0x1, 0xFFFF, u"HID\\VID_0001&PID_FFFF", true},
        MatchCase{0x1, 0xFFFF, u"HID\\VID_0001&PID_FFFF&MI_02&Col01", true},  // further parts
        MatchCase{0xAB, 0x7, u"HID\\VID_00AB&PID_0008", false},
        MatchCase{0xAB, 0x7, u"HID\\VID_0AB&PID_007", false},  // no leading zeros
        MatchCase{0x100AB, 0x7, u"HID\\VID_100AB&PID_0007",
                  false},  // above 0xFFFF: nothing matches
        MatchCase{0xAB, 0x7, u"", false},
        MatchCase{0xAB, 0x7, u"\xD800HID\\VID_00AB&PID_0007", false},  // not convertible
        // The match is looked for only in the first 100 narrow bytes.
        MatchCase{0xAB, 0x7,
                  u"HID\\XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"
                  u"XXXXXXXXXXXXXXXXX_VID_00AB&PID_0007",
                  false}));

TEST_F(Discovery, FirstPassSelectsTheFirstDeviceFoundAndConnectsToIt) {
    sim.AddInterface(u"HID\\VID_046D&PID_C31C", u"sim://keyboard");
    const auto a = sim.AddChip(kVid, kPid, u"sim://a", u"HID\\VID_1234&PID_0042");
    const auto b = sim.AddChip(kVid, kPid, u"sim://b", u"HID\\VID_1234&PID_0042");
    DevSettings settings(kVid, kPid);
    EXPECT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(special.GetDevCount(), 2);
    EXPECT_EQ(special.GetSelectedDevNum(), 0);
    // Room for the longest path that gets a slot, 255 characters, and its terminator.
    char path[256];
    special.GetSelectedDevInfo(path);
    EXPECT_STREQ(path, "sim://a");

    DevFunctions functions;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    // The one request is the bus-owner query; the connection check before it sent no report.
    EXPECT_EQ(sim.Requests(a).size(), 1u);
    EXPECT_TRUE(sim.Requests(b).empty());
    EXPECT_EQ(sim.OpenHandles(), 4);  // a write and a read handle for each matching device
}

TEST_F(Discovery, PassWithoutMatchLeavesAnEmptyTable) {
    sim.AddInterface(u"HID\\VID_046D&PID_C31C", u"sim://keyboard");
    DevSettings settings(kVid, kPid);
    EXPECT_FALSE(settings.GetConnectionStatus());
    EXPECT_EQ(special.GetDevCount(), 0);
    // With an empty table even index 0 is out of range.
    EXPECT_EQ(special.SelectDev(0), ERR_DEV_INDEX);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(Discovery, SwappedEnumerationOrderDisconnectsUntilTheNewIndexIsSelected) {
    const auto a = sim.AddChip(kVid, kPid);
    const auto b = sim.AddChip(kVid, kPid);
    DevSettings settings(kVid, kPid);
    ASSERT_TRUE(settings.GetConnectionStatus());

    sim.SetEnumerationOrder({b, a});
    // The selection is slot 0 together with the path found there, that of a. Slot 0 now holds b,
    // so the link reports no connection instead of quietly talking to b or following a to slot 1.
    EXPECT_FALSE(settings.GetConnectionStatus());
    ASSERT_EQ(special.SelectDev(1), 0);
    EXPECT_TRUE(settings.GetConnectionStatus());

    sim.ClearEvents();
    DevFunctions functions;
    EXPECT_EQ(functions.GetPasswdAttmptCnt(), 0);
    EXPECT_EQ(sim.Requests(a).size(), 1u);
    EXPECT_TRUE(sim.Requests(b).empty());
}

TEST_F(Discovery, ReplugUnderTheSamePathReconnectsWithoutSelecting) {
    const auto a = sim.AddChip(kVid, kPid);
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    // No connection check comes first: an exchange on an unconnected link runs the pass itself.
    ASSERT_EQ(functions.GetSpiBusCurOwner(), 0);

    sim.Unplug(a);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);  // gone: dropped
    sim.Plug(a);
    // Clears the log so that the enumeration count below covers just the reconnecting exchange.
    sim.ClearEvents();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(sim.Enumerations(), 1);  // the next exchange rediscovered once
    EXPECT_EQ(sim.OpenHandles(), 2);
}

TEST_F(Discovery, ReplugUnderANewPathStaysDisconnectedUntilSelectedAgain) {
    const auto a = sim.AddChip(kVid, kPid, u"sim://old", u"HID\\VID_1234&PID_0042");
    DevSettings settings(kVid, kPid);
    ASSERT_TRUE(settings.GetConnectionStatus());
    sim.Unplug(a);
    sim.Plug(a, u"sim://new");
    EXPECT_FALSE(settings.GetConnectionStatus());
    // The device is found and has a slot, but its path differs from the selected one. Selecting
    // the same index again takes up the new path.
    EXPECT_EQ(special.GetDevCount(), 1);
    ASSERT_EQ(special.SelectDev(0), 0);
    EXPECT_TRUE(settings.GetConnectionStatus());
}

TEST_F(Discovery, SamePathTwiceTakesOneSlotAndKeepsOnlyTheLastHandles) {
    sim.AddChip(kVid, kPid, u"sim://same", u"HID\\VID_1234&PID_0042&MI_00");
    sim.AddInterface(u"HID\\VID_1234&PID_0042&MI_01", u"sim://same");
    DevSettings settings(kVid, kPid);
    EXPECT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(special.GetDevCount(), 1);
    // Two interfaces were opened under one path, so the first pair must be closed when the second
    // replaces it; otherwise four handles would remain.
    EXPECT_EQ(sim.OpenHandles(), 2);
}

TEST_F(Discovery, PathThatIsPartOfAnotherStillGetsItsOwnSlot) {
    // The longer path comes first on purpose: a substring search for /dev/hidraw1 would find it
    // inside /dev/hidraw10 and give the second device no slot.
    sim.AddChip(kVid, kPid, u"/dev/hidraw10", u"HID\\VID_1234&PID_0042");
    sim.AddChip(kVid, kPid, u"/dev/hidraw1", u"HID\\VID_1234&PID_0042");
    DevSettings settings(kVid, kPid);
    settings.GetConnectionStatus();
    EXPECT_EQ(special.GetDevCount(), 2);
}

// Paths are compared whole: two long paths that share their first 200 bytes are two devices,
// each with its own slot, and each slot reaches its own device.
TEST_F(Discovery, LongPathsThatShareTheirBeginningAreTwoDevices) {
    // The paths come to 222 characters, within the length limit, and differ only in the last one.
    const std::u16string common(220, u'p');
    const auto a = sim.AddChip(kVid, kPid, common + u"-a", u"HID\\VID_1234&PID_0042");
    const auto b = sim.AddChip(kVid, kPid, common + u"-b", u"HID\\VID_1234&PID_0042");
    DevSettings settings(kVid, kPid);
    ASSERT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(special.GetDevCount(), 2);
    EXPECT_EQ(sim.OpenHandles(), 4);
    DevFunctions functions;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    ASSERT_EQ(special.SelectDev(1), 0);
    ASSERT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(sim.Requests(a).size(), 1u);
    EXPECT_EQ(sim.Requests(b).size(), 1u);
}

TEST_F(Discovery, AtMostSixtyFourSlotsAndTheRestIsNotOpened) {
    for (int i = 0; i < 70; ++i) {
        sim.AddChip(kVid, kPid);
    }
    DevSettings settings(kVid, kPid);
    EXPECT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(special.GetDevCount(), 64);
    // 64 slots with two handles each; the six devices left over add none.
    EXPECT_EQ(sim.OpenHandles(), 128);
}

TEST_F(Discovery, PathLongerThanARowIsSkipped) {
    // 256 characters leave no room for a terminator in a 256-byte row, while 255 just fit. The
    // skipped device uses up no slot, so the second one lands in slot 0 and is connected.
    sim.AddChip(kVid, kPid, std::u16string(256, u'p'), u"HID\\VID_1234&PID_0042");
    sim.AddChip(kVid, kPid, std::u16string(255, u'q'), u"HID\\VID_1234&PID_0042");
    DevSettings settings(kVid, kPid);
    EXPECT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(special.GetDevCount(), 1);
    EXPECT_EQ(sim.OpenHandles(), 2);
}

TEST_F(Discovery, EveryPassClosesThePreviousPassHandlesExactlyOnce) {
    sim.AddChip(kVid, kPid);
    sim.AddChip(kVid, kPid);
    DevSettings settings(kVid, kPid);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(settings.GetConnectionStatus());
        // Two devices with two handles each. If a pass left the previous handles open, the count
        // would grow by four each time round.
        EXPECT_EQ(sim.OpenHandles(), 4);
    }
    DevSettings again(kVid, kPid);  // re-initialising closes what is still open
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(Discovery, InitLinkWhileConnectedEmptiesTheTableAndLooksForTheNewIds) {
    sim.AddChip(kVid, kPid);
    const auto other = sim.AddChip(0x0ABC, 0x0001);
    DevSettings settings(kVid, kPid);
    ASSERT_TRUE(settings.GetConnectionStatus());
    DevSettings reinit(0x0ABC, 0x0001);
    // Building the second DevSettings resets the shared link, so the table is empty before a new
    // pass has run. The exchange below then discovers by the new ids.
    EXPECT_EQ(special.GetDevCount(), 0);
    DevFunctions functions;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(sim.Requests(other).size(), 1u);
    char path[256];
    special.GetSelectedDevInfo(path);
    EXPECT_STREQ(path, "sim://tarvik/1");
}

TEST_F(Discovery, HostThatCannotListItsInterfacesCountsAsOneWithout) {
    class Throwing : public SimHost {
    public:
        std::vector<Interface> ListHidInterfaces() override { throw std::bad_alloc(); }
    } host;
    // A matching chip is present, so the missing connection comes from the failed listing. The
    // exception must stay inside the link, and the exchange then fails at its write step.
    host.AddChip(kVid, kPid);
    Sim::ScopedHost useHost(host);
    DevSettings settings(kVid, kPid);
    EXPECT_FALSE(settings.GetConnectionStatus());
    DevFunctions functions;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
    EXPECT_EQ(special.GetDevCount(), 0);
}

// A host whose handles all carry the same value still sees exactly one close for every open:
// the link closes by entry, not by value.
TEST(HandleAccounting, EqualHandleValuesAreClosedOncePerOpen) {
    class SameValueHost : public HidHost {
    public:
        int opens = 0;
        int closes = 0;
        std::vector<Interface> ListHidInterfaces() override {
            return {{u"HID\\VID_1234&PID_0042", u"fake://a"},
                    {u"HID\\VID_1234&PID_0042", u"fake://b"}};
        }
        Handle Open(const std::u16string&, Access) override {
            ++opens;
            // One value for every handle: a link that recognised handles by value would take the
            // four of a pass for one and close too few.
            return 7;
        }
        Outcome Write(Handle, const Report&, unsigned) override { return Outcome::Completed; }
        // Writes succeed and reads time out, so each exchange gets as far as the read, drops its
        // device and makes the next exchange discover again.
        Outcome Read(Handle, Report&, unsigned) override { return Outcome::TimedOut; }
        void Close(Handle) override { ++closes; }
        void SleepMs(unsigned) override {}
    } host;
    {
        Sim::ScopedHost use(host);
        DevSettings settings(kVid, kPid);
        DevFunctions functions;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);  // each drops the pair
        }
        EXPECT_TRUE(settings.GetConnectionStatus());
        DevSettings reinit(kVid, kPid);  // closes what is still open
        EXPECT_EQ(host.closes, host.opens);
    }
    // Three failed exchanges and the connection check each ran a pass: 4 x 2 x 2 = 16. The fixed
    // number also shows that the equality above was not met by zero opens.
    EXPECT_EQ(host.opens, 16);  // four passes of two devices with two handles each
}

}  // namespace
}  // namespace Tarvik::Test
