// The hidraw backend's enumeration against a sysfs tree laid out by the test, and what its
// opens report when they fail.
#include "FakeSysfs.h"
#include "link/platform/LinuxHidHost.h"

#include <tarvik/HostDiagnostics.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <vector>

// Allocation failure on demand, for the test of what a pass leaves behind when memory runs out:
// while a FailingAllocation is alive, the allocation after `countdown` more throws bad_alloc.
namespace {
std::atomic<long> allocationsLeft{-1};  // -1: none fails
std::atomic<bool> allocationFailed{false};
}  // namespace

void* operator new(std::size_t size) {
    long left = allocationsLeft.load();
    while (left >= 0 && !allocationsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
        allocationFailed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
// GCC 12's optimiser does not see that operator new above is malloc, and calls the free in
// these a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace Tarvik::Test {
namespace {

class FailingAllocation {
public:
    explicit FailingAllocation(long countdown) {
        allocationFailed = false;
        allocationsLeft = countdown;
    }
    ~FailingAllocation() { allocationsLeft = -1; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    bool Failed() const { return allocationFailed; }
};

namespace fs = std::filesystem;
using detail::LinuxHidHost;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

constexpr const char* kUsbUevent =
    "DRIVER=hid-generic\nHID_ID=0003:000004D8:000000DE\nHID_NAME=Tarvik bridge\n"
    "HID_PHYS=usb-0000:00:14.0-2/input0\nHID_UNIQ=\nMODALIAS=hid:b0003g0001v000004D8p000000DE\n";

TEST_F(FakeSysfs, ListsNodesInNumericOrderWithTheirDevicePaths) {
    AddNode(10, kUsbUevent);
    AddNode(2, kUsbUevent);
    AddNode(1, kUsbUevent);
    const auto interfaces = List();
    ASSERT_EQ(interfaces.size(), 3u);
    EXPECT_EQ(interfaces[0].path, Wide(dev + "/hidraw1"));
    EXPECT_EQ(interfaces[1].path, Wide(dev + "/hidraw2"));
    EXPECT_EQ(interfaces[2].path, Wide(dev + "/hidraw10"));
    for (const auto& iface : interfaces) {
        EXPECT_EQ(iface.hardwareId, u"HID\\VID_04D8&PID_00DE&MI_00");
    }
}

// The serial numbers come from each node's uevent (HID_UNIQ, which the kernel fills with the USB
// serial-number string), without opening a node: the nodes of the test's tree do not exist.
TEST_F(FakeSysfs, SerialNumbersComeFromTheUeventWithoutOpeningTheNode) {
    AddNode(1, std::string(kUsbUevent) + "HID_UNIQ=TV000042\n");
    AddNode(2, "HID_ID=0003:000004D8:000000DE\nHID_UNIQ=\n");
    AddNode(3, "HID_ID=0003:000004D8:000000DE\nXHID_UNIQ=TV1\n");
    AddNode(4, std::nullopt);
    LinuxHidHost host(sys.string(), dev);
    const struct {
        std::string path;
        bool known;
        std::u16string serial;
    } cases[] = {
        {dev + "/hidraw1", true, u""},  // the first HID_UNIQ line counts
        {dev + "/hidraw2", true, u""},  {dev + "/hidraw3", false, u""},
        {dev + "/hidraw4", false, u""}, {dev + "/hidraw9", false, u""},
        {dev + "/hidrawx", false, u""}, {"/elsewhere/hidraw1", false, u""},
    };
    for (const auto& c : cases) {
        std::u16string serial = u"unchanged";
        EXPECT_EQ(host.SerialNumber(Wide(c.path), serial), c.known) << c.path;
        if (c.known) {
            EXPECT_EQ(serial, c.serial) << c.path;
        }
    }
    AddNode(5, "HID_ID=0003:000004D8:000000DE\nHID_UNIQ=TV000042\n");
    std::u16string serial;
    EXPECT_TRUE(host.SerialNumber(Wide(dev + "/hidraw5"), serial));
    EXPECT_EQ(serial, u"TV000042");
}

struct UeventCase {
    const char* what;
    std::optional<std::string> uevent;
    std::optional<std::string> bInterfaceNumber;
    std::optional<std::u16string> hardwareId;  // none: the node is skipped
};

void PrintTo(const UeventCase& c, std::ostream* os) { *os << c.what; }

class UeventCases : public FakeSysfs, public ::testing::WithParamInterface<UeventCase> {};

TEST_P(UeventCases, GiveTheHardwareIdOrSkipTheNode) {
    const UeventCase& c = GetParam();
    AddNode(0, kUsbUevent);  // a neighbour that is always listed
    AddNode(3, c.uevent, c.bInterfaceNumber);
    const auto interfaces = List();
    ASSERT_GE(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].path, Wide(dev + "/hidraw0"));
    if (c.hardwareId) {
        ASSERT_EQ(interfaces.size(), 2u);
        EXPECT_EQ(interfaces[1].hardwareId, *c.hardwareId);
        EXPECT_EQ(interfaces[1].path, Wide(dev + "/hidraw3"));
    } else {
        EXPECT_EQ(interfaces.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hidraw, UeventCases,
    ::testing::Values(
        UeventCase{"interface from HID_PHYS",
                   "HID_ID=0003:000004D8:000000DE\nHID_PHYS=usb-0000:00:14.0-2/input1\n",
                   std::nullopt, u"HID\\VID_04D8&PID_00DE&MI_01"},
        UeventCase{"HID_PHYS wins over bInterfaceNumber",
                   "HID_ID=0003:000004D8:000000DE\nHID_PHYS=usb-0000:00:14.0-2/input1\n", "03",
                   u"HID\\VID_04D8&PID_00DE&MI_01"},
        UeventCase{"interface from bInterfaceNumber",
                   "HID_ID=0003:000004D8:000000DE\nHID_PHYS=usb-0000:00:14.0-2\n", "02",
                   u"HID\\VID_04D8&PID_00DE&MI_02"},
        UeventCase{"interface unknown", "HID_ID=0003:000004D8:000000DE\n", std::nullopt,
                   u"HID\\VID_04D8&PID_00DE"},
        UeventCase{"lower-case digits become upper case",
                   "HID_PHYS=usb-1/input0\nHID_ID=0003:0000abcd:0000ef01\n", std::nullopt,
                   u"HID\\VID_ABCD&PID_EF01&MI_00"},
        UeventCase{"Bluetooth is skipped",
                   "HID_ID=0005:000004D8:000000DE\nHID_PHYS=aa:bb:cc:dd:ee:ff\n", std::nullopt,
                   std::nullopt},
        UeventCase{"I2C is skipped", "HID_ID=0018:000004D8:000000DE\n", std::nullopt, std::nullopt},
        UeventCase{"malformed HID_ID is skipped", "HID_ID=0003:04D8\n", std::nullopt, std::nullopt},
        UeventCase{"HID_ID with junk is skipped", "HID_ID=0003:000004D8:000000DEx\n", std::nullopt,
                   std::nullopt},
        UeventCase{"no HID_ID is skipped", "HID_NAME=HID_ID=0003:000004D8:000000DE\n", std::nullopt,
                   std::nullopt},
        UeventCase{"missing uevent is skipped", std::nullopt, "00", std::nullopt}));

// Every hidraw node, of any bus, with what sysfs tells of it: the IDs, the USB product string the
// kernel read at enumeration (in the USB device's folder) or else HID_NAME, and the hardware ID
// that ListHidInterfaces gives, empty for a node it leaves out.
struct AllDevicesCase {
    const char* what;
    std::string uevent;
    std::optional<std::string> usbProduct;  // the USB device folder's "product" file
    std::uint16_t vid;
    std::uint16_t pid;
    std::u16string product;
    std::u16string hardwareId;
};

void PrintTo(const AllDevicesCase& c, std::ostream* os) { *os << c.what; }

class AllDevicesCases : public FakeSysfs, public ::testing::WithParamInterface<AllDevicesCase> {};

TEST_P(AllDevicesCases, DescribeEveryNodeFromSysfs) {
    const AllDevicesCase& c = GetParam();
    AddNode(0, kUsbUevent);
    AddNode(7, c.uevent);
    AddNode(8, std::nullopt);  // no uevent: nothing to tell, left out
    if (c.usbProduct) {
        WriteFile(sys / "devices" / "usb-7" / "product", *c.usbProduct);
    }
    LinuxHidHost host(sys.string(), dev);
    const auto devices = host.ListAllHidDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].path, Wide(dev + "/hidraw0"));
    EXPECT_EQ(devices[0].product, u"Tarvik bridge");  // HID_NAME: no product file
    const HidHost::DeviceInfo& d = devices[1];
    EXPECT_EQ(d.path, Wide(dev + "/hidraw7"));
    EXPECT_EQ(d.vid, c.vid);
    EXPECT_EQ(d.pid, c.pid);
    EXPECT_EQ(d.product, c.product);
    EXPECT_EQ(d.hardwareId, c.hardwareId);
    // The hardware IDs are those of the interfaces the link lists, and only those.
    const auto interfaces = host.ListHidInterfaces();
    ASSERT_EQ(interfaces.size(), c.hardwareId.empty() ? 1u : 2u);
    EXPECT_EQ(interfaces.back().hardwareId,
              c.hardwareId.empty() ? devices[0].hardwareId : c.hardwareId);
}

INSTANTIATE_TEST_SUITE_P(
    Hidraw, AllDevicesCases,
    ::testing::Values(
        AllDevicesCase{"USB with its product string",
                       "HID_ID=0003:00001234:00005678\nHID_NAME=Maker Bridge\n"
                       "HID_PHYS=usb-0000:00:14.0-2/input0\n",
                       "Bridge\n", 0x1234, 0x5678, u"Bridge", u"HID\\VID_1234&PID_5678&MI_00"},
        AllDevicesCase{"USB without one takes HID_NAME",
                       "HID_ID=0003:00001234:00005678\nHID_NAME=Maker Bridge\n", std::nullopt,
                       0x1234, 0x5678, u"Maker Bridge", u"HID\\VID_1234&PID_5678"},
        AllDevicesCase{"Bluetooth: HID_NAME, no hardware ID",
                       "HID_ID=0005:0000046D:0000B016\nHID_NAME=BT Keyboard\n"
                       "HID_PHYS=aa:bb:cc:dd:ee:ff\n",
                       "not read for another bus", 0x046D, 0xB016, u"BT Keyboard", u""},
        AllDevicesCase{"I2C without a name", "HID_ID=0018:000004F3:00003057\n", std::nullopt,
                       0x04F3, 0x3057, u"", u""},
        AllDevicesCase{"IDs beyond 16 bits read as 0", "HID_ID=0003:00012345:00005678\n",
                       std::nullopt, 0, 0x5678, u"", u""},
        AllDevicesCase{"a UTF-8 name", "HID_ID=0003:00001234:00005678\n",
                       "Br\xC3\xBC"
                       "cke\n",
                       0x1234, 0x5678, u"Br\u00FCcke", u"HID\\VID_1234&PID_5678"}));

// The device root is UTF-8 text; the listed path is its UTF-16 form.
struct RootCase {
    const char* devRoot;
    const char16_t* path;
};

class DeviceRoots : public FakeSysfs, public ::testing::WithParamInterface<RootCase> {};

TEST_P(DeviceRoots, AreWidenedIntoThePath) {
    AddNode(1, kUsbUevent);
    const auto interfaces = LinuxHidHost(sys.string(), GetParam().devRoot).ListHidInterfaces();
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].path, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Utf8, DeviceRoots,
                         ::testing::Values(RootCase{"/d\xC3\xA9v", u"/d\u00E9v/hidraw1"},
                                           RootCase{"/\xE2\x82\xAC", u"/\u20AC/hidraw1"},
                                           RootCase{"/\xF0\x9F\x98\x80", u"/\U0001F600/hidraw1"},
                                           RootCase{"/d\xFFv", u"/d\uFFFDv/hidraw1"},
                                           RootCase{"/d\xC3", u"/d\uFFFD/hidraw1"}));

// A listed path opens the node it names, also where the device root is not ASCII.
TEST_F(FakeSysfs, ListedPathOpensTheNode) {
    dev = (root / "d\xC3\xA9v").string();
    fs::create_directories(dev);
    WriteFile(fs::path(dev) / "hidraw5", "");
    AddNode(5, kUsbUevent);
    LinuxHidHost host(sys.string(), dev);
    const auto interfaces = host.ListHidInterfaces();
    ASSERT_EQ(interfaces.size(), 1u);
    const HidHost::Handle handle = host.Open(interfaces[0].path, HidHost::Access::Read);
    EXPECT_NE(handle, HidHost::kInvalidHandle) << host.LastOpenError();
    host.Close(handle);
}

TEST_F(FakeSysfs, IgnoresEntriesThatAreNotHidrawNodes) {
    AddNode(4, kUsbUevent);
    fs::create_directories(sys / "class" / "hidraw" / "hidrawx");
    fs::create_directories(sys / "class" / "hidraw" / "hidraw");
    fs::create_directories(sys / "class" / "hidraw" / "other7");
    const auto interfaces = List();
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].path, Wide(dev + "/hidraw4"));
}

TEST_F(FakeSysfs, NoHidrawClassMeansNoInterfaces) {
    fs::remove_all(sys / "class");
    EXPECT_TRUE(List().empty());
}

// Files in sysfs that are not regular files: a FIFO or a device where a uevent or an interface
// number should be must not block the pass or feed it without end. The pass runs on a thread of
// its own, so that a pass that blocks fails the test instead of hanging it.
struct OddFileCase {
    const char* what;
    bool fifo;      // else a link to /dev/zero, a device that never ends
    bool asUevent;  // else as bInterfaceNumber
};

void PrintTo(const OddFileCase& c, std::ostream* os) { *os << c.what; }

class OddSysfsFiles : public FakeSysfs, public ::testing::WithParamInterface<OddFileCase> {};

TEST_P(OddSysfsFiles, NeitherBlockNorFeedThePass) {
    const OddFileCase& c = GetParam();
    AddNode(0, kUsbUevent);
    AddNode(1, c.asUevent ? std::nullopt
                          : std::optional<std::string>("HID_ID=0003:000004D8:000000DE\n"));
    const fs::path hidDevice = fs::canonical(sys / "class" / "hidraw" / "hidraw1" / "device");
    const fs::path odd =
        c.asUevent ? hidDevice / "uevent" : hidDevice.parent_path() / "bInterfaceNumber";
    if (c.fifo) {
        ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
    } else {
        fs::create_symlink("/dev/zero", odd);
    }
    auto pass = std::async(std::launch::async, [this] { return List(); });
    if (pass.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the pass blocked on " << c.what;
        if (c.fifo) {
            const int unblock = ::open(odd.c_str(), O_WRONLY);  // lets the blocked open return
            ::close(unblock);
        }
        return;
    }
    const auto interfaces = pass.get();
    ASSERT_GE(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].path, Wide(dev + "/hidraw0"));
    if (c.asUevent) {
        EXPECT_EQ(interfaces.size(), 1u);  // no uevent to read: skipped
    } else {
        ASSERT_EQ(interfaces.size(), 2u);  // listed, without an interface number
        EXPECT_EQ(interfaces[1].hardwareId, u"HID\\VID_04D8&PID_00DE");
    }
}

INSTANTIATE_TEST_SUITE_P(Sysfs, OddSysfsFiles,
                         ::testing::Values(OddFileCase{"a FIFO as uevent", true, true},
                                           OddFileCase{"a FIFO as bInterfaceNumber", true, false},
                                           OddFileCase{"/dev/zero as uevent", false, true},
                                           OddFileCase{"/dev/zero as bInterfaceNumber", false,
                                                       false}));

// The descriptors open in this process.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A pass that runs out of memory at any point keeps no descriptor and no directory stream: the
// k-th allocation of the pass throws, for every k until a pass completes.
TEST_F(FakeSysfs, PassThatRunsOutOfMemoryAnywhereLeaksNothing) {
    for (int n = 0; n < 4; ++n) {
        AddNode(n, kUsbUevent, "00");
    }
    const std::size_t all = List().size();
    ASSERT_EQ(all, 4u);
    const int before = OpenDescriptors();
    bool completed = false;
    for (long k = 0; k < 10000 && !completed; ++k) {
        LinuxHidHost host(sys.string(), dev);
        std::vector<HidHost::Interface> listed;
        {
            const FailingAllocation failing(k);
            listed = host.ListHidInterfaces();
            completed = !failing.Failed();
        }
        EXPECT_EQ(OpenDescriptors(), before) << "after a failure at allocation " << k;
    }
    EXPECT_TRUE(completed);
}

// Open failures keep errno, so that "no permission" can be told from "not there".
class OpenErrors : public FakeSysfs {};

TEST_F(OpenErrors, MissingNodeIsNotFound) {
    LinuxHidHost host(sys.string(), dev);
    EXPECT_EQ(host.Open(Wide((root / "hidraw9").string()), HidHost::Access::Write),
              HidHost::kInvalidHandle);
    EXPECT_EQ(host.LastOpenError(), ENOENT);
}

TEST_F(OpenErrors, UnreadableNodeIsPermissionDenied) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens any file";
    }
    const fs::path node = root / "hidraw0";
    WriteFile(node, "");
    ::chmod(node.c_str(), 0);
    LinuxHidHost host(sys.string(), dev);
    EXPECT_EQ(host.Open(Wide(node.string()), HidHost::Access::Read), HidHost::kInvalidHandle);
    EXPECT_EQ(host.LastOpenError(), EACCES);
}

TEST_F(OpenErrors, SuccessClearsTheErrorAndGivesADescriptorPerOpen) {
    const fs::path node = root / "hidraw0";
    WriteFile(node, "");
    LinuxHidHost host(sys.string(), dev);
    EXPECT_EQ(host.Open(u"/no/such/hidraw", HidHost::Access::Read), HidHost::kInvalidHandle);
    const HidHost::Handle a = host.Open(Wide(node.string()), HidHost::Access::Write);
    const HidHost::Handle b = host.Open(Wide(node.string()), HidHost::Access::Read);
    ASSERT_NE(a, HidHost::kInvalidHandle);
    ASSERT_NE(b, HidHost::kInvalidHandle);
    EXPECT_NE(a, b);
    EXPECT_EQ(host.LastOpenError(), 0);
    EXPECT_EQ(::fcntl(static_cast<int>(a), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::fcntl(static_cast<int>(a), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR);
    host.Close(a);
    host.Close(b);
}

TEST_F(OpenErrors, PathWithAZeroInsideIsRefused) {
    const fs::path node = root / "hidraw1";
    WriteFile(node, "");
    LinuxHidHost host(sys.string(), dev);
    std::u16string path = Wide((root / "hidraw1").string());
    path.append(u"\0tail", 5);
    EXPECT_EQ(host.Open(path, HidHost::Access::Read), HidHost::kInvalidHandle);
    EXPECT_EQ(host.LastOpenError(), EINVAL);
}

// The system's own host is the hidraw backend, and LastOpenError reports its opens.
TEST(SystemHost, IsTheHidrawBackendAndReportsItsOpenErrors) {
    HidHost& host = CurrentHidHost();
    EXPECT_EQ(host.Open(u"/nonexistent-tarvik/hidraw0", HidHost::Access::Read),
              HidHost::kInvalidHandle);
    EXPECT_EQ(LastOpenError(), ENOENT);
    for (const auto& iface : host.ListHidInterfaces()) {
        EXPECT_EQ(iface.path.substr(0, 11), u"/dev/hidraw");
        EXPECT_EQ(iface.hardwareId.substr(0, 8), u"HID\\VID_");
    }
}

}  // namespace
}  // namespace Tarvik::Test
