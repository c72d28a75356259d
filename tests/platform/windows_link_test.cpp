// The link cases (LinkSuite.h) over the SetupAPI backend's transfers: a host whose interface is
// a pair of named pipes with a simulated chip at the far end.
#include "LinkSuite.h"
#include "PipePeer.h"
#include "link/platform/WindowsHidHost.h"

#include <memory>

namespace Tarvik::Test {
namespace {

// The SetupAPI backend with one interface whose two handles are the pipes of a PipeChip.
class PipeHost : public detail::WindowsHidHost {
public:
    PipeChip* chip = nullptr;  // null: unplugged
    int lists = 0;
    int opens = 0;
    int closes = 0;

    std::vector<Interface> ListHidInterfaces() override {
        ++lists;
        if (chip == nullptr) {
            return {};
        }
        return {{u"HID\\VID_1234&PID_0042&REV_0100", u"\\\\?\\hid#vid_1234&pid_0042#pipe"}};
    }
    Handle Open(const std::u16string&, Access access) override {
        if (chip == nullptr) {
            return kInvalidHandle;
        }
        const Handle handle = WindowsHidHost::Open(
            access == Access::Write ? chip->RequestsPath() : chip->AnswersPath(), access);
        opens += handle != kInvalidHandle;
        return handle;
    }
    void Close(Handle handle) override {
        ++closes;
        WindowsHidHost::Close(handle);
    }
};

struct PipePeerOfChip {
    using Host = PipeHost;
    struct Chip {
        Sim::SimChip chip{kLinkVid, kLinkPid};
        std::unique_ptr<PipeChip> pipes;
        Chip() {
            chip.State().busOwner = 7;
            pipes = std::make_unique<PipeChip>(chip);
        }
    };
    static void Plug(Host& host, Chip* chip) { host.chip = chip ? chip->pipes.get() : nullptr; }
    static int Requests(Chip& chip) { return chip.pipes->Requests(); }
    static void DropNextAnswer(Chip& chip) { chip.pipes->DropNextAnswers(1); }
    static void AwaitReconnect(Chip& chip) { chip.pipes->WaitListening(); }
    static void HangUp(Chip& chip) { chip.pipes->HangUpAtNextRequest(); }
    static constexpr int kHungUpResult = ERR_REPORT_READ;  // the pending read ends: gone
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(SetupApi, LibraryOverBackend, PipePeerOfChip);

}  // namespace Tarvik::Test
