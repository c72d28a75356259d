// The link cases (LinkSuite.h) over the hidraw backend: a host whose interface is a socket pair
// with a simulated chip at the far end.
#include "ChipPeer.h"
#include "LinkSuite.h"
#include "link/platform/LinuxHidHost.h"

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

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Hidraw, LibraryOverBackend, SocketPeer);

}  // namespace Tarvik::Test
