// The link cases (LinkSuite.h) over the hidraw backend: a host whose interface is a socket pair
// with a simulated chip at the far end.
#include "ChipPeer.h"
#include "LinkSuite.h"
#include "link/platform/LinuxHidHost.h"

#include <poll.h>
#include <unistd.h>

#include <memory>

namespace Tarvik::Test {
namespace {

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

struct SocketPeer {
    using Host = SocketHost;
    // A chip plugged in: a socket pair, the chip's model and the thread that plays it.
    struct Chip {
        SocketPair pair;
        Sim::SimChip chip{kLinkVid, kLinkPid};
        std::unique_ptr<ChipPeer> peer;
        Chip() {
            chip.State().busOwner = 7;
            peer = std::make_unique<ChipPeer>(chip, pair.peer);
            pair.peer = -1;
        }
    };
    static void Plug(Host& host, Chip* chip) { host.deviceFd = chip ? chip->pair.host : -1; }
    static int Requests(Chip& chip) { return chip.peer->Requests(); }
    static void DropNextAnswer(Chip& chip) { chip.peer->DropNextAnswers(1); }
    static void AwaitReconnect(Chip&) {}  // the socket takes the next descriptor at once
    static void HangUp(Chip& chip) { chip.peer->HangUp(); }
    static constexpr int kHungUpResult = ERR_REPORT_WRITE;  // the write finds the socket closed
};

// A message of another size ends the read as Failed and leaves the answer queued behind it, as
// a real host does: the failed call drains it, so that the same command, asked again after the
// chip's value changed, returns the new value and not the one left behind.
TEST(HidrawLink, AnswerLeftBehindAFailedReadIsDrainedBeforeTheNextRequest) {
    SocketHost host;
    SocketPeer::Chip chip;
    SocketPeer::Plug(host, &chip);
    HidHost* previous = UseHidHost(&host);
    {
        DevSettings settings(kLinkVid, kLinkPid);
        DevFunctions functions;
        ASSERT_EQ(functions.GetSpiBusCurOwner(), 7);
        chip.peer->SendJunkBeforeNextAnswer();
        EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);
        pollfd queued{chip.pair.host, POLLIN, 0};
        EXPECT_EQ(::poll(&queued, 1, 0), 0);  // the answer left behind is gone already
        chip.chip.State().busOwner = 9;
        EXPECT_EQ(functions.GetSpiBusCurOwner(), 9);
        EXPECT_EQ(functions.GetSpiBusCurOwner(), 9);
        EXPECT_EQ(host.lists, 1);  // a failed read keeps the link
    }
    DevSettings reset(0, 0);
    UseHidHost(previous);
    EXPECT_EQ(host.opens, host.closes);
}

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Hidraw, LibraryOverBackend, SocketPeer);

}  // namespace Tarvik::Test
