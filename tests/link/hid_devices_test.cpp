// Every HID device of the host (Tarvik::Ext::ListHidDevices): what each host tells of its
// devices, which of them discovery would take for chips with the IDs asked about, and that the
// listing opens nothing, sends nothing and leaves the link as it was.
#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/ReturnCodes.h>
#include <tarvik/TracingHidHost.h>
#include <tarvik/ext/HidDevices.h>
#include <tarvik/sim/SimHost.h>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace Tarvik::Test {
namespace {

using Ext::HidDeviceEntry;
using Ext::ListHidDevices;

// A host of only the seam's abstract members: its devices come from the default, the interfaces
// with the IDs their hardware IDs name. It counts what would reach a device.
class PlainHost : public HidHost {
public:
    std::vector<Interface> interfaces;
    int opens = 0;
    int writes = 0;
    int reads = 0;
    std::vector<Interface> ListHidInterfaces() override { return interfaces; }
    Handle Open(const std::u16string&, Access) override {
        ++opens;
        return 1;
    }
    Outcome Write(Handle, const Report&, unsigned) override {
        ++writes;
        return Outcome::Completed;
    }
    Outcome Read(Handle, Report&, unsigned) override {
        ++reads;
        return Outcome::TimedOut;
    }
    void Close(Handle) override {}
    void SleepMs(unsigned) override {}
};

struct Expected {
    std::u16string path;
    std::uint16_t vid;
    std::uint16_t pid;
    bool matches;
};

void ExpectDevices(const std::vector<HidDeviceEntry>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].device.path, want[i].path);
        EXPECT_EQ(got[i].device.vid, want[i].vid);
        EXPECT_EQ(got[i].device.pid, want[i].pid);
        EXPECT_EQ(got[i].matches, want[i].matches);
    }
}

TEST(HidDevices, TheSeamsDefaultReadsTheIdsFromTheHardwareIdsAndDiscoveryMarksTheChips) {
    PlainHost host;
    host.interfaces = {
        {u"HID\\VID_1234&PID_5678&MI_00", u"fake://chip"},
        {u"hid\\vid_046d&pid_c31c", u"fake://keyboard"},  // any case
        {u"HID\\VID_1234&PID_5679", u"fake://other-product"},
        {u"HID\\{00001124-0000-1000-8000-00805f9b34fb}_VID&0002046d_PID&b016", u"fake://bt"},
        {u"USB\\VID_12&PID_5678", u"fake://short"},  // fewer than four digits: no ID
        {u"", u"fake://no-id"},
        {u"HID\\VID_1234&PID_5678", u"fake://chip-again"},
    };
    Sim::ScopedHost use(host);
    std::vector<HidDeviceEntry> devices{{}, {}};  // emptied first
    EXPECT_EQ(ListHidDevices(0x1234, 0x5678, devices), 7);
    ExpectDevices(devices, {{u"fake://chip", 0x1234, 0x5678, true},
                            {u"fake://keyboard", 0x046D, 0xC31C, false},
                            {u"fake://other-product", 0x1234, 0x5679, false},
                            {u"fake://bt", 0, 0, false},
                            {u"fake://short", 0, 0x5678, false},
                            {u"fake://no-id", 0, 0, false},
                            {u"fake://chip-again", 0x1234, 0x5678, true}});
    for (const HidDeviceEntry& e : devices) {
        EXPECT_TRUE(e.device.product.empty());
        EXPECT_FALSE(e.device.hardwareId.empty() && e.device.path != u"fake://no-id");
    }
    // Other IDs mark other devices, by discovery's rule (case and the interface suffix aside).
    EXPECT_EQ(ListHidDevices(0x046D, 0xC31C, devices), 7);
    EXPECT_TRUE(devices[1].matches);
    EXPECT_FALSE(devices[0].matches);
    EXPECT_EQ(host.opens + host.writes + host.reads, 0);
}

// The marks are the devices that discovery then takes: the same count, the same paths.
TEST(HidDevices, TheMarkedDevicesAreTheOnesDiscoveryFinds) {
    PlainHost host;
    host.interfaces = {{u"HID\\VID_1234&PID_5678&MI_01", u"fake://a"},
                       {u"HID\\VID_1111&PID_5678", u"fake://b"},
                       {u"HID\\VID_1234&PID_5678", u"fake://c"}};
    Sim::ScopedHost use(host);
    std::vector<HidDeviceEntry> devices;
    ListHidDevices(0x1234, 0x5678, devices);
    std::vector<std::u16string> marked;
    for (const HidDeviceEntry& e : devices) {
        if (e.matches) {
            marked.push_back(e.device.path);
        }
    }
    EXPECT_EQ(host.opens, 0);
    DevSettings settings(0x1234, 0x5678);
    settings.GetConnectionStatus();
    DevSpecial special;
    ASSERT_EQ(special.GetDevCount(), static_cast<int>(marked.size()));
    EXPECT_EQ(marked, (std::vector<std::u16string>{u"fake://a", u"fake://c"}));
}

TEST(HidDevices, TheSimulatorTellsItsChipsProductStringsAndNothingReachesADevice) {
    Sim::SimHost sim;
    const auto chip = sim.AddChip(0x1234, 0x5678);
    sim.AddInterface(u"HID\\VID_046D&PID_C31C&MI_00", u"sim://keyboard");
    const auto second = sim.AddChip(0x1234, 0x5678);
    sim.Chip(second).State().product = u"Bench bridge \u00E9";
    const auto gone = sim.AddChip(0x1234, 0x5678);
    sim.Unplug(gone);
    Sim::ScopedHost use(sim);

    // A link that is connected stays so, on the same chip, with nothing sent in between.
    DevSettings settings(0x1234, 0x5678);
    ASSERT_TRUE(settings.GetConnectionStatus());
    const std::size_t events = sim.Events().size();
    const std::size_t requests = sim.AllRequests().size();

    std::vector<HidDeviceEntry> devices;
    EXPECT_EQ(ListHidDevices(0x1234, 0x5678, devices), 3);
    ExpectDevices(devices, {{sim.Path(chip), 0x1234, 0x5678, true},
                            {u"sim://keyboard", 0x046D, 0xC31C, false},
                            {sim.Path(second), 0x1234, 0x5678, true}});
    EXPECT_EQ(devices[0].device.product, u"Tarvik USB-SPI bridge");
    EXPECT_EQ(devices[1].device.product, u"");
    EXPECT_EQ(devices[2].device.product, u"Bench bridge \u00E9");
    EXPECT_EQ(devices[1].device.hardwareId, u"HID\\VID_046D&PID_C31C&MI_00");

    const std::vector<Sim::SimHost::Event> log = sim.Events();
    ASSERT_EQ(log.size(), events + 1);
    EXPECT_EQ(log.back().kind, Sim::SimHost::Event::Kind::List);
    EXPECT_EQ(sim.AllRequests().size(), requests);
    DevFunctions functions;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(sim.Enumerations(), 2);  // the listing, and the one discovery pass before it
    EXPECT_TRUE(sim.Problems().empty());
}

// The tracing host hands on its inner host's devices whole, and says that it listed them.
TEST(HidDevices, TheTracingHostHandsOnTheInnerHostsDevices) {
    Sim::SimHost sim;
    sim.AddChip(0x1234, 0x5678);
    std::vector<std::string> lines;
    TracingHidHost trace(sim, [&](std::string_view line) { lines.emplace_back(line); });
    Sim::ScopedHost use(trace);
    std::vector<HidDeviceEntry> devices;
    ASSERT_EQ(ListHidDevices(0x1234, 0x5678, devices), 1);
    EXPECT_EQ(devices[0].device.product, u"Tarvik USB-SPI bridge");
    EXPECT_TRUE(devices[0].matches);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("list: 1 HID devices"), std::string::npos) << lines[0];
}

// A host that cannot list its devices lists none, and no exception leaves the library.
TEST(HidDevices, AHostThatThrowsListsNone) {
    class ThrowingHost : public PlainHost {
    public:
        std::vector<DeviceInfo> ListAllHidDevices() override { throw std::bad_alloc(); }
    } host;
    Sim::ScopedHost use(host);
    std::vector<HidDeviceEntry> devices(3);
    EXPECT_EQ(ListHidDevices(0x1234, 0x5678, devices), 0);
    EXPECT_TRUE(devices.empty());
}

}  // namespace
}  // namespace Tarvik::Test
