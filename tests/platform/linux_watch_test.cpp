// The hidraw backend's watch: uevent messages, as the kernel sends them, on a socket pair that
// stands for the netlink socket, against a sysfs tree laid out by the test; and the real netlink
// socket, which the backend opens without privileges.
#include "FakeSysfs.h"
#include "link/platform/LinuxInterfaceWatch.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

namespace Tarvik::Test {
namespace {

using detail::LinuxHidHost;
using detail::LinuxInterfaceWatch;

constexpr const char* kChipUevent =
    "HID_ID=0003:00001234:00000042\nHID_NAME=Tarvik bridge\n"
    "HID_PHYS=usb-0000:00:14.0-2/input0\nHID_UNIQ=TV000007\n";
constexpr const char* kMouseUevent =
    "HID_ID=0005:0000046D:0000B01A\nHID_PHYS=aa:bb:cc\nHID_UNIQ=mouse\n";  // Bluetooth

// A uevent message in the kernel's format: "action@devpath", then NUL-separated fields.
std::string Uevent(const std::string& action, const std::string& name,
                   const std::string& subsystem = "hidraw") {
    const std::string devpath = "/devices/virtual/x/hidraw/" + name;
    std::string m = action + "@" + devpath;
    for (const std::string& field : std::vector<std::string>{
             "ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem, "MAJOR=241",
             "MINOR=3", "DEVNAME=" + name, "SEQNUM=4711"}) {
        m += '\0' + field;
    }
    return m + '\0';
}

std::string Lines(const std::vector<HidInterfaceChange>& changes) {
    std::string text;
    for (const HidInterfaceChange& c : changes) {
        text += c.arrived ? (c.present ? "present " : "arrived ") : "departed ";
        text += std::string(c.path.begin(), c.path.end()) + " " +
                std::string(c.hardwareId.begin(), c.hardwareId.end()) + " " +
                std::string(c.serial.begin(), c.serial.end()) + "; ";
    }
    return text;
}

class WatchedSysfs : public FakeSysfs {
protected:
    void SetUp() override {
        FakeSysfs::SetUp();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair_), 0);
    }
    void TearDown() override {
        watch_.reset();
        if (pair_[1] >= 0) {
            ::close(pair_[1]);
        }
        FakeSysfs::TearDown();
    }
    LinuxInterfaceWatch& Watch() {
        if (!watch_) {
            watch_ =
                std::make_unique<LinuxInterfaceWatch>(LinuxHidHost(sys.string(), dev), pair_[0]);
        }
        return *watch_;
    }
    void Send(const std::string& message) {
        ASSERT_EQ(::send(pair_[1], message.data(), message.size(), 0),
                  static_cast<ssize_t>(message.size()));
    }
    // What the next Wait gives (bounded: the messages are there already).
    std::string Next() {
        std::vector<HidInterfaceChange> changes;
        EXPECT_TRUE(Watch().Wait(changes, 10000));
        return Lines(changes);
    }

    int pair_[2] = {-1, -1};
    std::unique_ptr<LinuxInterfaceWatch> watch_;
};

TEST_F(WatchedSysfs, NodesThatComeAndGoAreIdentifiedFromSysfsAndRememberedForTheirDeparture) {
    AddNode(1, kChipUevent);
    AddNode(2, kMouseUevent);
    EXPECT_EQ(Next(), "present /dev-under-test/hidraw1 HID\\VID_1234&PID_0042&MI_00 TV000007; ");

    AddNode(3, kChipUevent);
    Send(Uevent("add", "hidraw3"));
    EXPECT_EQ(Next(), "arrived /dev-under-test/hidraw3 HID\\VID_1234&PID_0042&MI_00 TV000007; ");

    // Gone from sysfs by the time its remove is read: the identity it arrived with.
    RemoveNode(1);
    RemoveNode(3);
    Send(Uevent("remove", "hidraw1"));
    Send(Uevent("remove", "hidraw3"));
    Send(Uevent("remove", "hidraw2"));  // never a USB node: nothing
    EXPECT_EQ(Next(),
              "departed /dev-under-test/hidraw1 HID\\VID_1234&PID_0042&MI_00 TV000007; "
              "departed /dev-under-test/hidraw3 HID\\VID_1234&PID_0042&MI_00 TV000007; ");
}

TEST_F(WatchedSysfs, OnlyTheKernelsHidrawMessagesWithANodeNameCount) {
    AddNode(4, kChipUevent);
    Watch();
    ASSERT_NE(Next(), "");  // the present node
    AddNode(5, kChipUevent);
    for (const std::string& ignored : std::vector<std::string>{
             Uevent("add", "hidraw5", "usb"),               // another subsystem
             Uevent("add", "../hidraw5"),                   // not a node name
             Uevent("add", "hidraw5/../../x"),              // not a node name
             Uevent("add", "hidraw"),                       // no number
             Uevent("add", "hidraw9"),                      // not in sysfs: gone again already
             Uevent("add", "hidraw4"),                      // known already, the same chip
             Uevent("change", "hidraw5"),                   // neither add nor remove
             std::string("libudev\0\xfe\xed\xca\xfe", 12),  // udev's own format
             std::string("add@/x"),                         // no fields
         }) {
        Send(ignored);
    }
    Send(Uevent("add", "hidraw5"));
    EXPECT_EQ(Next(), "arrived /dev-under-test/hidraw5 HID\\VID_1234&PID_0042&MI_00 TV000007; ");
}

TEST_F(WatchedSysfs, AfterLostMessagesTheNodesAreListedAgainAndTheDifferenceReported) {
    AddNode(1, kChipUevent);
    AddNode(2, kChipUevent);
    Watch();
    ASSERT_NE(Next(), "");
    RemoveNode(1);
    AddNode(6, kChipUevent);
    std::vector<HidInterfaceChange> changes;
    Watch().Resync(changes);
    EXPECT_EQ(Lines(changes),
              "departed /dev-under-test/hidraw1 HID\\VID_1234&PID_0042&MI_00 TV000007; "
              "arrived /dev-under-test/hidraw6 HID\\VID_1234&PID_0042&MI_00 TV000007; ");
}

TEST_F(WatchedSysfs, AWakeEndsAWaitAndABrokenSourceEndsTheWatch) {
    Watch();
    ASSERT_EQ(Next(), "");
    auto waiting = std::async(std::launch::async, [this] {
        std::vector<HidInterfaceChange> changes;
        return Watch().Wait(changes, 60000);
    });
    Watch().Wake();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    ::close(pair_[1]);
    pair_[1] = -1;
    std::vector<HidInterfaceChange> changes;
    EXPECT_FALSE(Watch().Wait(changes, 10000));
}

TEST(LinuxWatch, TheBackendWatchesTheKernelsUeventsWithoutPrivileges) {
    LinuxHidHost host;
    std::unique_ptr<HidInterfaceWatch> watch = host.WatchHidInterfaces();
    ASSERT_NE(watch, nullptr);
    auto* uevents = dynamic_cast<LinuxInterfaceWatch*>(watch.get());
    ASSERT_NE(uevents, nullptr) << "not the uevent watch: the netlink socket was refused";
    std::vector<HidInterfaceChange> changes;
    EXPECT_TRUE(watch->Wait(changes, 0));
    for (const HidInterfaceChange& c : changes) {
        EXPECT_TRUE(c.present);
    }
    watch->Wake();
    EXPECT_TRUE(watch->Wait(changes, 60000));
}

}  // namespace
}  // namespace Tarvik::Test
