// The whole library over the SetupAPI backend's transfers: a host whose interface is a pair of
// named pipes with a simulated chip at the far end, made the current host for one exchange, a
// time-out and a chip that goes away and comes back.
#include "PipePeer.h"
#include "link/platform/WindowsHidHost.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>

#include <gtest/gtest.h>

#include <memory>

namespace Tarvik::Test {
namespace {

constexpr std::uint16_t kVid = 0x1234;
constexpr std::uint16_t kPid = 0x0042;

// The SetupAPI backend with one interface whose two handles are the pipes of a PipeChip.
class PipeHost : public detail::WindowsHidHost {
public:
    PipeChip* chip = nullptr;  // null: unplugged
    int opens = 0;
    int closes = 0;

    std::vector<Interface> ListHidInterfaces() override {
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

struct PluggedChip {
    Sim::SimChip chip{kVid, kPid};
    std::unique_ptr<PipeChip> pipes;
    PluggedChip() {
        chip.State().busOwner = 7;
        pipes = std::make_unique<PipeChip>(chip);
    }
};

class LibraryOverSetupApi : public ::testing::Test {
protected:
    PipeHost host;
    std::unique_ptr<PluggedChip> plugged = std::make_unique<PluggedChip>();
    HidHost* previous = nullptr;

    void SetUp() override {
        host.chip = plugged->pipes.get();
        previous = UseHidHost(&host);
    }
    void TearDown() override {
        DevSettings reset(0, 0);  // closes the link's handles on this host
        UseHidHost(previous);
        EXPECT_EQ(host.opens, host.closes) << "every handle closed once";
    }
};

TEST_F(LibraryOverSetupApi, OneExchangeReachesTheChipAndComesBack) {
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 7);
    EXPECT_EQ(plugged->pipes->Requests(), 1);
    EXPECT_EQ(host.opens, 2);
}

TEST_F(LibraryOverSetupApi, TimeOutDropsTheHandlesAndTheNextExchangeReconnects) {
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    ASSERT_TRUE(settings.GetConnectionStatus());
    plugged->pipes->DropNextAnswers(1);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);
    EXPECT_EQ(host.closes, host.opens);

    plugged->pipes->WaitListening();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 7);
    EXPECT_EQ(plugged->pipes->Requests(), 2);
}

TEST_F(LibraryOverSetupApi, ChipThatGoesAwayIsDroppedAndFoundAgainWhenItComesBack) {
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    ASSERT_EQ(functions.GetSpiBusCurOwner(), 7);

    plugged->pipes->HangUpAtNextRequest();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);  // the pending read ends: gone
    EXPECT_EQ(host.closes, host.opens);

    host.chip = nullptr;
    plugged.reset();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);  // nothing there

    plugged = std::make_unique<PluggedChip>();
    host.chip = plugged->pipes.get();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 7);
    EXPECT_EQ(plugged->pipes->Requests(), 1);
}

}  // namespace
}  // namespace Tarvik::Test
