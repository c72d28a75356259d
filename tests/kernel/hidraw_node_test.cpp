// The emulated chip as the kernel shows it, checked on the bare hidraw node: what the library's
// Linux host relies on (sysfs identity, report sizes, time-out and unplug behaviour).
#include "GuestNodes.h"

#include <tarvik/Protocol.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace Tarvik::Test::Guest {
namespace {

using Wire = std::array<std::uint8_t, 65>;  // report ID 0, then the 64-byte report

// The head starts at index 1, behind the zero report ID, and the rest stays zero:
// {CMD_READ_EEPROM, 0x22} puts the command at 1 and the address at 2. At most 64 bytes fit.
Wire Request(std::initializer_list<std::uint8_t> head) {
    Wire wire{};
    std::size_t i = 1;
    for (std::uint8_t b : head) {
        wire[i++] = b;
    }
    return wire;
}

// Owns one open descriptor on a hidraw node and closes it on destruction. A failed open leaves it
// negative, so tests assert fd() before using the node.
class Node {
public:
    explicit Node(const std::string& devPath) : fd_(OpenNode(devPath, O_RDWR)) {}
    ~Node() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int fd() const { return fd_; }
    // Poll result for input within timeoutMs.
    short WaitInput(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        // poll reports POLLERR and POLLHUP without being asked, so the result can hold them too. 0
        // means that nothing came in time or that poll itself failed.
        return poll(&p, 1, timeoutMs) > 0 ? p.revents : 0;
    }
    // One request out, one 64-byte answer back.
    std::array<std::uint8_t, 64> Exchange(const Wire& request) {
        std::array<std::uint8_t, 64> answer{};
        // The write counts 65 bytes because it includes the report ID. The read gives 64, as
        // hidraw adds no ID to reports that are not numbered.
        EXPECT_EQ(write(fd_, request.data(), request.size()), 65);
        EXPECT_EQ(WaitInput(1000) & POLLIN, POLLIN);
        EXPECT_EQ(read(fd_, answer.data(), answer.size()), 64);
        return answer;
    }

private:
    int fd_;
};

TEST(HidrawNode, SysfsShowsTheIdsAndThePhysicalPath) {
    auto chip = PlugChip("ids", 0x04AB, 0x0007);
    ASSERT_TRUE(chip);
    auto node = FindNode(chip->Phys());
    ASSERT_TRUE(node);
    // HID_ID is bus, vendor and product in upper-case hex, the IDs padded to eight digits; bus
    // 0003 is USB.
    EXPECT_NE(node->uevent.find("HID_ID=0003:000004AB:00000007\n"), std::string::npos)
        << node->uevent;
    // The tag handed to PlugChip becomes part of the physical path, which is how FindNode tells
    // chips with equal IDs apart.
    EXPECT_NE(node->uevent.find("HID_PHYS=tarvik-uhid-ids/input0\n"), std::string::npos);
    Node open(node->devPath);
    EXPECT_GE(open.fd(), 0) << node->devPath;
}

TEST(HidrawNode, EveryRequestIsAnsweredByTheChipModelIn64Bytes) {
    auto chip = PlugChip("answers");
    ASSERT_TRUE(chip);
    Node node(FindNode(chip->Phys())->devPath);
    ASSERT_GE(node.fd(), 0);

    auto written = node.Exchange(Request({CMD_WRITE_EEPROM, 0x21, 0x5A}));
    EXPECT_EQ(written[0], CMD_WRITE_EEPROM);
    EXPECT_EQ(written[1], STATUS_SUCCESS);
    // Checks the model too, since an answer with a success status does not show that the byte was
    // stored.
    EXPECT_EQ(chip->With([](Sim::SimChip& c) { return c.State().eeprom[0x21]; }), 0x5A);

    // Stored behind the library's and the kernel's back, so the value read next can only have come
    // from the model.
    chip->With([](Sim::SimChip& c) { c.State().eeprom[0x22] = 0xC3; });
    auto read = node.Exchange(Request({CMD_READ_EEPROM, 0x22}));
    EXPECT_EQ(read[0], CMD_READ_EEPROM);
    EXPECT_EQ(read[3], 0xC3);
    // Only the two exchanges count; access through With is not a request.
    EXPECT_EQ(chip->RequestCount(), 2u);
}

TEST(HidrawNode, ControlPipeReportsAreAnsweredAndFeatureReportsFailAtOnce) {
    auto chip = PlugChip("control");
    ASSERT_TRUE(chip);
    Node node(FindNode(chip->Phys())->devPath);
    ASSERT_GE(node.fd(), 0);
    auto status = node.Exchange(Request({CMD_GET_CHIP_STATUS}));

    std::array<std::uint8_t, 65> buffer{};
    // Here byte 0 of the buffer is the report ID, so the answer starts at index 1 and the length
    // is 65.
    EXPECT_EQ(ioctl(node.fd(), HIDIOCGINPUT(buffer.size()), buffer.data()), 65);
    EXPECT_EQ(buffer[1], status[0]);

    // An output report sent on the control pipe is a request like any other.
    Wire request = Request({CMD_READ_EEPROM, 0x05});
    chip->With([](Sim::SimChip& c) { c.State().eeprom[0x05] = 0x6B; });
    EXPECT_EQ(ioctl(node.fd(), HIDIOCSOUTPUT(request.size()), request.data()), 65);
    // The request went over the control pipe, but its answer still arrives as an ordinary input
    // report through read.
    ASSERT_EQ(node.WaitInput(1000) & POLLIN, POLLIN);
    std::array<std::uint8_t, 64> answer{};
    EXPECT_EQ(read(node.fd(), answer.data(), answer.size()), 64);
    EXPECT_EQ(answer[0], CMD_READ_EEPROM);
    EXPECT_EQ(answer[3], 0x6B);

    // One limit covers both feature calls, so neither may wait for a time-out.
    const std::int64_t start = NowMs();
    buffer = {};
    EXPECT_LT(ioctl(node.fd(), HIDIOCGFEATURE(buffer.size()), buffer.data()), 0);
    EXPECT_LT(ioctl(node.fd(), HIDIOCSFEATURE(buffer.size()), buffer.data()), 0);
    EXPECT_LT(NowMs() - start, 1000);  // answered, not left to the kernel's time-out
}

TEST(HidrawNode, AMutedChipTakesRequestsAndAnswersNone) {
    auto chip = PlugChip("mute");
    ASSERT_TRUE(chip);
    Node node(FindNode(chip->Phys())->devPath);
    ASSERT_GE(node.fd(), 0);
    chip->SetAnswering(false);
    Wire request = Request({CMD_GET_CHIP_STATUS});
    EXPECT_EQ(write(node.fd(), request.data(), request.size()), 65);
    // Exactly 0: no input, and no error or hang-up either, since the chip is silent but still
    // plugged.
    EXPECT_EQ(node.WaitInput(300), 0);
    EXPECT_EQ(chip->RequestCount(), 1u);

    chip->SetAnswering(true);
    // Uses another command than the muted request, so a late answer to that one would show in the
    // echoed command byte.
    EXPECT_EQ(node.Exchange(Request({CMD_GET_GPIO_DIR}))[0], CMD_GET_GPIO_DIR);
}

TEST(HidrawNode, UnplugWakesTheReaderAndFailsTransfersThenReplugServesAgain) {
    auto chip = PlugChip("unplug");
    ASSERT_TRUE(chip);
    const std::string devPath = FindNode(chip->Phys())->devPath;
    Node node(devPath);
    ASSERT_GE(node.fd(), 0);

    chip->Unplug();
    // The hang-up must be visible to poll on the descriptor that was already open, or a waiting
    // reader would sleep until its time-out.
    EXPECT_EQ(node.WaitInput(1000) & (POLLERR | POLLHUP), POLLERR | POLLHUP);
    std::array<std::uint8_t, 64> answer{};
    errno = 0;
    EXPECT_LT(read(node.fd(), answer.data(), answer.size()), 0);
    // The two directions fail differently after an unplug: read gives EIO, write gives ENODEV.
    // errno is cleared before each call so that an older value cannot match.
    EXPECT_EQ(errno, EIO);
    Wire request = Request({CMD_GET_CHIP_STATUS});
    errno = 0;
    EXPECT_LT(write(node.fd(), request.data(), request.size()), 0);
    EXPECT_EQ(errno, ENODEV);
    // The sysfs entry goes although the old descriptor is still open.
    EXPECT_TRUE(WaitForNoNode(chip->Phys()));

    ASSERT_TRUE(chip->Plug());
    auto again = WaitForNode(chip->Phys());
    ASSERT_TRUE(again);
    // Opened by the path just found, not the old one: the descriptor still held by node can keep
    // the old number taken. That descriptor does not come back to life with the replug.
    Node fresh(again->devPath);
    ASSERT_GE(fresh.fd(), 0);
    EXPECT_EQ(fresh.Exchange(request)[0], CMD_GET_CHIP_STATUS);
}

// Both chips carry the same default IDs, so only their physical paths tell them apart.
TEST(HidrawNode, TwoChipsHaveANodeEachAndKeepTheirOwnState) {
    auto first = PlugChip("first");
    auto second = PlugChip("second");
    ASSERT_TRUE(first && second);
    first->With([](Sim::SimChip& c) { c.State().eeprom[0] = 0x11; });
    second->With([](Sim::SimChip& c) { c.State().eeprom[0] = 0x22; });
    const std::string firstPath = FindNode(first->Phys())->devPath;
    const std::string secondPath = FindNode(second->Phys())->devPath;
    ASSERT_NE(firstPath, secondPath);
    Node a(firstPath);
    Node b(secondPath);
    // The same address is read on both nodes, so a state shared between the chips would give the
    // same byte twice.
    EXPECT_EQ(a.Exchange(Request({CMD_READ_EEPROM, 0}))[3], 0x11);
    EXPECT_EQ(b.Exchange(Request({CMD_READ_EEPROM, 0}))[3], 0x22);
}

}  // namespace
}  // namespace Tarvik::Test::Guest
