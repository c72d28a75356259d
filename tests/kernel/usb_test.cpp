// The library through a real USB stack: a gadget chip on the kernel's dummy host controller,
// seen through usbhid (TARVIK_GUEST_CHIP=gadget), or that gadget through USB/IP (usbip). What
// uhid does not show: USB descriptors and strings, the interface number, several USB devices
// told apart by serial number, an OUT endpoint that stops taking reports, answers that come
// late; and, through USB/IP, that the chip's users never make the exporting side cancel a
// request that is still arriving.
#include "GuestChipTest.h"

#include <tarvik/HidHost.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvik::Test::Guest {
namespace {

namespace fs = std::filesystem;

std::string ReadLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The sysfs directories above a hidraw node: the HID device, its USB interface, its USB device.
struct UsbTree {
    fs::path hid, interface, device;
};

UsbTree TreeOf(const std::string& devPath) {
    UsbTree tree;
    std::error_code ec;
    tree.hid =
        fs::canonical("/sys/class/hidraw/" + fs::path(devPath).filename().string() + "/device", ec);
    tree.interface = tree.hid.parent_path();
    tree.device = tree.interface.parent_path();
    return tree;
}

Sim::GadgetChip& Usb(Sim::KernelChip& chip) { return dynamic_cast<Sim::GadgetChip&>(chip); }

// A chip with this serial number, plugged.
std::unique_ptr<Sim::KernelChip> PlugWithSerial(const std::string& tag,
                                                const std::u16string& serial,
                                                std::uint16_t vid = kVid,
                                                std::uint16_t pid = kPid) {
    auto chip = MakeChip(tag, vid, pid);
    chip->With([&](SimChip& c) { c.State().serial = serial; });
    return PlugAndWait(*chip) ? std::move(chip) : nullptr;
}

TEST(GuestUsb, DiscoveryFindsTheChipByItsUsbIdsSerialAndInterfaceNumber) {
    auto chip = PlugWithSerial("ids", u"TV123456", 0x04AB, 0x0007);
    ASSERT_TRUE(chip);
    const auto node = FindNode(chip->Phys());
    ASSERT_TRUE(node);
    EXPECT_NE(node->uevent.find("HID_ID=0003:000004AB:00000007\n"), std::string::npos)
        << node->uevent;
    EXPECT_NE(node->uevent.find("HID_UNIQ=TV123456\n"), std::string::npos) << node->uevent;
    EXPECT_EQ(chip->Phys().rfind("usb-", 0), 0u) << chip->Phys();

    // The kernel's USB view: the interface (HID class, number 0) of a device with the IDs and
    // the strings that the chip gives.
    const UsbTree tree = TreeOf(node->devPath);
    EXPECT_EQ(ReadLine(tree.interface / "bInterfaceNumber"), "00") << tree.interface;
    EXPECT_EQ(ReadLine(tree.interface / "bInterfaceClass"), "03");
    EXPECT_EQ(ReadLine(tree.device / "idVendor"), "04ab") << tree.device;
    EXPECT_EQ(ReadLine(tree.device / "idProduct"), "0007");
    EXPECT_EQ(ReadLine(tree.device / "serial"), "TV123456");
    EXPECT_EQ(ReadLine(tree.device / "manufacturer"), "Tarvik");

    // The library's host names the interface as the chip's hardware ID with its number.
    bool listed = false;
    std::u16string wantPath(node->devPath.begin(), node->devPath.end());
    for (const HidHost::Interface& interface : CurrentHidHost().ListHidInterfaces()) {
        if (interface.path == wantPath) {
            listed = true;
            EXPECT_TRUE(interface.hardwareId == u"HID\\VID_04AB&PID_0007&MI_00");
        }
    }
    EXPECT_TRUE(listed) << node->devPath;

    DevSettings settings(0x04AB, 0x0007);
    ASSERT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(SelectedPath(), node->devPath);
    std::array<char16_t, 64> serial{};
    EXPECT_EQ(settings.GetSerialNumber(serial.data()), SUCCESS);
    EXPECT_EQ(std::u16string(serial.data()), u"TV123456");
}

// How often the kernel log says that usbip-host cancelled a request for the importing host:
// each is a moment in which 6.1's usbip-host can use a request's freed state (see HoldNode in
// the USB/IP chip).
unsigned ExporterCancels() {
    constexpr std::string_view kCancelled = "unlinked by a call to usb_unlink_urb()";
    unsigned count = 0;
    const int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char record[8192];
    // One record a read, from the oldest one kept; EPIPE: records were overwritten meanwhile.
    for (ssize_t n; fd >= 0 && ((n = read(fd, record, sizeof record)) > 0 || errno == EPIPE);) {
        if (n > 0 && std::string_view(record, static_cast<std::size_t>(n)).find(kCancelled) !=
                         std::string_view::npos) {
            ++count;
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return count;
}

TEST(GuestUsbip, ClosingTheNodeRightAfterAnswersLeavesTheExporterNothingToCancel) {
    if (GuestTransport() != Sim::Transport::Usbip) {
        GTEST_SKIP() << "a case of chips reached through USB/IP";
    }
    // A program that opens the node, asks, takes the answer and closes, again and again: the
    // host's last close stops the IN endpoint's polling just as the gadget's zero-length packet
    // after the answer arrives.
    auto chip = PlugChip("cancel");
    ASSERT_TRUE(chip);
    const std::string devPath = FindNode(chip->Phys())->devPath;
    const unsigned before = ExporterCancels();
    std::array<std::uint8_t, 65> request{};
    request[1] = CMD_GET_CHIP_STATUS;
    for (int round = 0; round < 100; ++round) {
        const int fd = OpenNode(devPath, O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, request.data(), request.size()), 65);
        pollfd p{fd, POLLIN, 0};
        std::array<std::uint8_t, 64> answer{};
        ASSERT_EQ(poll(&p, 1, 1000), 1) << "round " << round;
        ASSERT_EQ(read(fd, answer.data(), answer.size()), 64);
        EXPECT_EQ(answer[0], CMD_GET_CHIP_STATUS);
        close(fd);
    }
    EXPECT_EQ(ExporterCancels(), before);
}

TEST(GuestUsb, AFeatureReportReadsAsZeroBytesNotAsAnError) {
    // The gadget's function answers any report asked for on the control pipe with zeros, where
    // the uhid chip refuses: nothing of the library's may rely on feature reports failing.
    auto chip = PlugChip("feature");
    ASSERT_TRUE(chip);
    const int fd = OpenNode(FindNode(chip->Phys())->devPath, O_RDWR);
    ASSERT_GE(fd, 0);
    std::array<std::uint8_t, 65> buffer{};
    buffer.fill(0xEE);
    buffer[0] = 0;
    errno = 0;
    EXPECT_EQ(ioctl(fd, HIDIOCGFEATURE(buffer.size()), buffer.data()), 65) << std::strerror(errno);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
    close(fd);
}

TEST(GuestUsb, AnAnswerThatArrivedWhileTheNodeWasClosedIsNotReadAfterItOpens) {
    // usbhid stops polling the IN endpoint while no file is open, and on open drops the input
    // of its first moments: an answer left over from before the open never reaches the reader.
    auto chip = PlugChip("closed");
    ASSERT_TRUE(chip);
    const std::string devPath = FindNode(chip->Phys())->devPath;
    std::array<std::uint8_t, 65> request{};
    request[1] = CMD_GET_CHIP_STATUS;
    Usb(*chip).SetReading(false);
    int fd = OpenNode(devPath, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, request.data(), request.size()), 65);
    close(fd);
    const unsigned before = chip->RequestCount();
    Usb(*chip).SetReading(true);
    for (int wait = 0; wait < 300 && (chip->RequestCount() == before || Usb(*chip).Unsent() > 0);
         ++wait) {
        usleep(10000);  // until the chip has read the request and handed over its answer
    }
    ASSERT_EQ(Usb(*chip).Unsent(), 0u);

    fd = OpenNode(devPath, O_RDWR);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << "the answer from before the open was delivered";
    request[1] = CMD_GET_GPIO_DIR;
    ASSERT_EQ(write(fd, request.data(), request.size()), 65);
    std::array<std::uint8_t, 64> answer{};
    EXPECT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_EQ(read(fd, answer.data(), answer.size()), 64);
    EXPECT_EQ(answer[0], CMD_GET_GPIO_DIR);
    close(fd);
}

TEST(GuestUsb, TwoChipsAreSelectedByIndexAndBySerialNumber) {
    auto a = PlugWithSerial("sa", u"TV000101");
    auto b = PlugWithSerial("sb", u"TV000102");
    ASSERT_TRUE(a && b);
    a->With([](SimChip& c) { c.State().busOwner = 1; });
    b->With([](SimChip& c) { c.State().busOwner = 2; });
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    DevSpecial special;
    ASSERT_TRUE(settings.GetConnectionStatus());
    ASSERT_EQ(special.GetDevCount(), 2);

    // By index: each slot's serial number, read from the chip, is its USB device's.
    std::vector<std::u16string> serials;
    for (int index = 0; index < 2; ++index) {
        ASSERT_EQ(special.SelectDev(index), SUCCESS);
        ASSERT_TRUE(settings.GetConnectionStatus());
        std::array<char16_t, 64> serial{};
        ASSERT_EQ(settings.GetSerialNumber(serial.data()), SUCCESS);
        const std::string usbSerial = ReadLine(TreeOf(SelectedPath()).device / "serial");
        EXPECT_TRUE(std::u16string(serial.data()) ==
                    std::u16string(usbSerial.begin(), usbSerial.end()))
            << usbSerial;
        serials.emplace_back(serial.data());
    }
    std::sort(serials.begin(), serials.end());
    EXPECT_TRUE(serials == (std::vector<std::u16string>{u"TV000101", u"TV000102"}));

    // By serial number, as a user picks a chip: the slot whose chip gives it.
    for (auto [serial, owner] : {std::pair{u"TV000102", 2}, std::pair{u"TV000101", 1}}) {
        int found = -1;
        for (int index = 0; index < 2 && found < 0; ++index) {
            std::array<char16_t, 64> text{};
            if (special.SelectDev(index) == SUCCESS && settings.GetConnectionStatus() &&
                settings.GetSerialNumber(text.data()) == SUCCESS &&
                text.data() == std::u16string(serial)) {
                found = index;
            }
        }
        ASSERT_GE(found, 0);
        EXPECT_EQ(functions.GetSpiBusCurOwner(), owner);
    }
}

// A link with values to read back: EEPROM address i holds 0x40 + i, so that an answer taken for
// another call's shows as a wrong value.
class GuestUsbStepTest : public GuestChipTest {
protected:
    void SetUp() override {
        GuestChipTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        State([](ChipState& s) {
            for (int i = 0; i < 64; ++i) {
                s.eeprom[i] = static_cast<std::uint8_t>(0x40 + i);
            }
        });
        ASSERT_EQ(functions_.ReadEEProm(0), 0x40);
    }
    // Reads addresses 8 on, `calls` times: at most the first may fail, none may give another
    // address's value, and the last half all succeed.
    void ExpectBackInStep(int calls) {
        int failures = 0;
        for (int i = 0; i < calls; ++i) {
            const int address = 8 + i;
            const int value = functions_.ReadEEProm(static_cast<std::uint8_t>(address));
            if (value < 0) {
                ++failures;
                EXPECT_TRUE(i == 0 || i < calls / 2) << "call " << i << " failed with " << value;
            } else {
                EXPECT_EQ(value, 0x40 + address) << "call " << i << " took another's answer";
            }
        }
        EXPECT_LE(failures, 1);
    }
};

TEST_F(GuestUsbStepTest, AStalledEndpointFailsWithinTheUsbTimeOutThenTheLinkIsBackInStep) {
    // The chip stops reading: the function takes a few reports, each call times out waiting
    // for its answer, then a write waits for the USB stack to give up (about 5 s).
    Usb(*chip_).SetReading(false);
    bool writeFailed = false;
    for (int call = 1; call <= 8 && !writeFailed; ++call) {
        const std::int64_t start = NowMs();
        const int result = functions_.ReadEEProm(static_cast<std::uint8_t>(call));
        const std::int64_t elapsed = NowMs() - start;
        EXPECT_LT(result, 0) << "call " << call;
        EXPECT_LT(elapsed, 8000) << "call " << call << " result " << result;
        writeFailed = result == ERR_REPORT_WRITE;
    }
    EXPECT_TRUE(writeFailed) << "no write waited out the USB time-out";
    // The chip reads on and answers the requests it holds, late.
    Usb(*chip_).SetReading(true);
    ExpectBackInStep(12);
}

TEST_F(GuestUsbStepTest, LateAnswersAreNeverTakenForLaterCallsAndTheLinkIsBackInStep) {
    Usb(*chip_).SetAnswerDelayMs(1500);
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), ERR_REPORT_READ);  // not within 1000 ms
    Usb(*chip_).SetAnswerDelayMs(0);
    ExpectBackInStep(12);  // the late status answer arrives meanwhile

    // The same command again, its late answer queued by the time of the next call: that call
    // gets the chip's new value, not the old answer.
    Usb(*chip_).SetAnswerDelayMs(1500);
    EXPECT_EQ(functions_.ReadEEProm(0x30), ERR_REPORT_READ);
    Usb(*chip_).SetAnswerDelayMs(0);
    State([](ChipState& s) { s.eeprom[0x30] = 0x99; });
    for (int wait = 0; wait < 300 && Usb(*chip_).Unsent() > 0; ++wait) {
        usleep(10000);  // the late answer goes 1500 ms after its request
    }
    ASSERT_EQ(Usb(*chip_).Unsent(), 0u);
    EXPECT_EQ(functions_.ReadEEProm(0x30), 0x99);
}

}  // namespace
}  // namespace Tarvik::Test::Guest
