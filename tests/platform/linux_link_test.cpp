// The whole library over the hidraw backend: a host whose interface is a socket pair with a
// simulated chip at the far end, made the current host for one exchange, a time-out and a
// chip that goes away and comes back.
#include "ChipPeer.h"
#include "link/platform/LinuxHidHost.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

namespace Tarvik::Test {
namespace {

constexpr std::uint16_t kVid = 0x1234;
constexpr std::uint16_t kPid = 0x0042;

// The hidraw backend with one interface whose device is the host end of a socket pair: every
// Open hands out a descriptor of its own on it.
class SocketHost : public detail::LinuxHidHost {
public:
    int deviceFd = -1;  // -1: unplugged
    int lists = 0;
    int opens = 0;
    int closes = 0;

    std::vector<Interface> ListHidInterfaces() override {
        ++lists;
        if (deviceFd < 0) {
            return {};
        }
        return {{u"HID\\VID_1234&PID_0042&MI_00", u"/dev/hidraw7"}};
    }
    Handle Open(const std::u16string&, Access) override {
        ++opens;
        return deviceFd < 0 ? kInvalidHandle : static_cast<Handle>(::dup(deviceFd));
    }
    void Close(Handle handle) override {
        ++closes;
        LinuxHidHost::Close(handle);
    }
};

// A chip plugged in: a socket pair, the chip's model and the thread that plays it.
struct PluggedChip {
    SocketPair pair;
    Sim::SimChip chip{kVid, kPid};
    std::unique_ptr<ChipPeer> peer;
    PluggedChip() {
        chip.State().busOwner = 7;
        peer = std::make_unique<ChipPeer>(chip, pair.peer);
        pair.peer = -1;
    }
};

class LibraryOverHidraw : public ::testing::Test {
protected:
    SocketHost host;
    std::unique_ptr<PluggedChip> plugged = std::make_unique<PluggedChip>();
    HidHost* previous = nullptr;

    void SetUp() override {
        host.deviceFd = plugged->pair.host;
        previous = UseHidHost(&host);
    }
    void TearDown() override {
        DevSettings reset(0, 0);  // closes the link's handles on this host
        UseHidHost(previous);
        EXPECT_EQ(host.opens, host.closes) << "every descriptor closed once";
    }
};

TEST_F(LibraryOverHidraw, OneExchangeReachesTheChipAndComesBack) {
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 7);
    EXPECT_EQ(plugged->peer->Requests(), 1);
    EXPECT_EQ(host.lists, 1);
    EXPECT_EQ(host.opens, 2);
}

TEST_F(LibraryOverHidraw, TimeOutDropsTheDescriptorsAndTheNextExchangeReconnects) {
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    ASSERT_TRUE(settings.GetConnectionStatus());
    plugged->peer->DropNextAnswers(1);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);
    EXPECT_EQ(host.closes, host.opens);

    EXPECT_EQ(functions.GetSpiBusCurOwner(), 7);
    EXPECT_EQ(host.lists, 2);
    EXPECT_EQ(plugged->peer->Requests(), 2);
}

TEST_F(LibraryOverHidraw, ChipThatGoesAwayIsDroppedAndFoundAgainWhenItComesBack) {
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    ASSERT_EQ(functions.GetSpiBusCurOwner(), 7);

    plugged->peer->HangUp();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
    EXPECT_EQ(host.closes, host.opens);

    plugged.reset();
    host.deviceFd = -1;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);  // nothing there

    plugged = std::make_unique<PluggedChip>();
    host.deviceFd = plugged->pair.host;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 7);
    EXPECT_EQ(plugged->peer->Requests(), 1);
}

}  // namespace
}  // namespace Tarvik::Test
