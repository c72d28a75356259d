// The SetupAPI backend's opens and overlapped report I/O, on named pipes whose far end the test
// plays: one report per transfer, the time-out with its cancellation, a far end that goes
// away, and a transfer refused at the start while the event is still signalled.
#include "PipePeer.h"
#include "link/platform/WindowsHidHost.h"

#include <tarvik/HostDiagnostics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace Tarvik::Test {
namespace {

using detail::WindowsHidHost;
using Outcome = HidHost::Outcome;
using Access = HidHost::Access;
using namespace std::chrono_literals;

constexpr std::uint8_t kUntouched = 0xEE;

HidHost::Report Pattern(std::uint8_t seed) {
    HidHost::Report wire;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        wire[i] = static_cast<std::uint8_t>(seed + i);
    }
    wire[0] = 0;
    return wire;
}

HidHost::Report Untouched() {
    HidHost::Report wire;
    wire.fill(kUntouched);
    return wire;
}

class WindowsIo : public ::testing::Test {
protected:
    WindowsHidHost host;
    PipePeer peer;
    HidHost::Handle handle = HidHost::kInvalidHandle;

    void OpenAs(Access access) {
        ASSERT_TRUE(peer.Valid());
        handle = host.Open(peer.Path(), access);
        ASSERT_NE(handle, HidHost::kInvalidHandle) << host.LastOpenError();
        EXPECT_EQ(host.LastOpenError(), 0);
        ASSERT_TRUE(peer.Accept());
    }
    void TearDown() override {
        if (handle != HidHost::kInvalidHandle) {
            host.Close(handle);
        }
    }
};

TEST_F(WindowsIo, WriteSendsOneWholeReport) {
    OpenAs(Access::Write);
    ASSERT_EQ(host.Write(handle, Pattern(3), 1000), Outcome::Completed);
    std::uint8_t got[2 * HidHost::kReportSize] = {};
    ASSERT_EQ(peer.Receive(got, sizeof got), HidHost::kReportSize);
    EXPECT_TRUE(std::equal(got, got + HidHost::kReportSize, Pattern(3).begin()));
}

TEST_F(WindowsIo, ReadReceivesTheAnswer) {
    OpenAs(Access::Read);
    peer.Send(Pattern(9));
    HidHost::Report report = Untouched();
    ASSERT_EQ(host.Read(handle, report, 1000), Outcome::Completed);
    EXPECT_EQ(report, Pattern(9));
}

TEST_F(WindowsIo, SilentPeerTimesOutAndTheCancelledReadWritesNothingLater) {
    OpenAs(Access::Read);
    HidHost::Report report = Untouched();
    EXPECT_EQ(host.Read(handle, report, 50), Outcome::TimedOut);
    peer.Send(Pattern(5));  // arrives after the time-out: the next read takes it
    HidHost::Report next = Untouched();
    EXPECT_EQ(host.Read(handle, next, 1000), Outcome::Completed);
    EXPECT_EQ(next, Pattern(5));
    EXPECT_EQ(report, Untouched());
}

TEST_F(WindowsIo, LateAnswerWithinTheTimeOutIsRead) {
    OpenAs(Access::Read);
    std::thread late([&] {
        std::this_thread::sleep_for(30ms);
        peer.Send(Pattern(7));
    });
    HidHost::Report report = Untouched();
    EXPECT_EQ(host.Read(handle, report, 10000), Outcome::Completed);
    late.join();
    EXPECT_EQ(report, Pattern(7));
}

TEST_F(WindowsIo, PeerThatHangsUpDuringTheWaitIsGone) {
    OpenAs(Access::Read);
    std::thread away([&] {
        std::this_thread::sleep_for(30ms);
        peer.HangUp();
    });
    HidHost::Report report = Untouched();
    EXPECT_EQ(host.Read(handle, report, 10000), Outcome::Gone);
    away.join();
    EXPECT_EQ(report, Untouched());
}

TEST_F(WindowsIo, PeerThatHasGoneIsGoneAtTheStart) {
    OpenAs(Access::Write);
    peer.HangUp();
    EXPECT_EQ(host.Write(handle, Pattern(1), 1000), Outcome::Gone);
}

// After a completed transfer the manual-reset event is still signalled; a transfer that the
// system refuses to start must not be taken for a completion.
TEST_F(WindowsIo, RefusedStartFailsEvenWithTheEventStillSignalled) {
    OpenAs(Access::Read);
    peer.Send(Pattern(2));
    HidHost::Report report = Untouched();
    ASSERT_EQ(host.Read(handle, report, 1000), Outcome::Completed);
    EXPECT_EQ(host.Write(handle, Pattern(4), 1000), Outcome::Failed);  // opened for reading
}

// The stack below a frame, as a write or a copy left it: `use` runs, then the stack it used
// (below this function's frame) is searched, with no call of this function's own, for the 64
// bytes after a report's ID.
template <typename Use>
__attribute__((noinline)) bool StackBelowHolds(const HidHost::Report& report, Use use) {
    volatile std::uint8_t mark = 0;
    use();
    const auto top = reinterpret_cast<std::uintptr_t>(&mark);
    constexpr std::uintptr_t kDepth = 4096;
    for (std::uintptr_t at = top - kDepth; at + 64 <= top; ++at) {
        const auto* bytes = reinterpret_cast<const volatile std::uint8_t*>(at);
        std::size_t same = 0;
        while (same < 64 && bytes[same] == report[1 + same]) {
            ++same;
        }
        if (same == 64) {
            return true;
        }
    }
    return false;
}

__attribute__((noinline)) std::uint8_t CopyWithoutWipe(const HidHost::Report& report) {
    volatile std::uint8_t copy[HidHost::kReportSize];
    for (std::size_t i = 0; i < report.size(); ++i) {
        copy[i] = report[i];
    }
    return copy[1];
}

// A request may carry a password: the backend's copy of it does not outlive the write.
TEST_F(WindowsIo, WriteLeavesNoCopyOfTheReportOnTheStack) {
    OpenAs(Access::Write);
    const HidHost::Report secret = Pattern(0x5B);
    ASSERT_TRUE(StackBelowHolds(secret, [&] { CopyWithoutWipe(secret); }))
        << "the search does not see a copy that was left";
    Outcome outcome = Outcome::Failed;
    EXPECT_FALSE(StackBelowHolds(secret, [&] { outcome = host.Write(handle, secret, 1000); }));
    EXPECT_EQ(outcome, Outcome::Completed);
    std::uint8_t got[2 * HidHost::kReportSize] = {};
    EXPECT_EQ(peer.Receive(got, sizeof got), HidHost::kReportSize);
}

// A drain takes the reports already buffered and returns at once when there are none.
TEST_F(WindowsIo, DrainTakesWhatIsBufferedWithoutWaiting) {
    OpenAs(Access::Read);
    EXPECT_EQ(host.Drain(handle, 0), 0);
    peer.Send(Pattern(1));
    peer.Send(Pattern(2));
    EXPECT_EQ(host.Drain(handle, 0), 2);
    EXPECT_EQ(host.Drain(handle, 0), 0);
}

// A claim is a named object per device path: a second claim of the path (by another process, or
// by another host in this one), whatever the case of its letters, is refused until the handle
// that holds the claim is closed.
TEST(WindowsClaims, APathIsClaimedOnceUntilItsHandleCloses) {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    const std::u16string path =
        u"\\\\?\\hid#vid_1234&pid_0042#claim-test-" + std::u16string(tag.begin(), tag.end());
    std::u16string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; });
    // Any kernel handle stands in for the device's.
    auto handle = [] {
        return reinterpret_cast<HidHost::Handle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    };
    WindowsHidHost first;
    WindowsHidHost second;
    const auto held = handle();
    ASSERT_TRUE(first.Claim(held, path));
    EXPECT_EQ(first.LastOpenError(), 0);

    const auto refused = handle();
    EXPECT_FALSE(second.Claim(refused, upper));
    EXPECT_EQ(second.LastOpenError(), kDeviceInUse);
    EXPECT_TRUE(second.Claim(refused, path + u"-other"));  // another device is free
    second.Close(refused);

    first.Close(held);
    const auto next = handle();
    EXPECT_TRUE(second.Claim(next, path));
    EXPECT_EQ(second.LastOpenError(), 0);
    second.Close(next);
}

TEST(WindowsOpen, MissingPathIsNotFound) {
    WindowsHidHost host;
    EXPECT_EQ(host.Open(u"\\\\.\\pipe\\tarvik-no-such-device", Access::Read),
              HidHost::kInvalidHandle);
    EXPECT_EQ(host.LastOpenError(), ERROR_FILE_NOT_FOUND);
}

TEST(WindowsOpen, PathWithAZeroInsideIsRefused) {
    WindowsHidHost host;
    std::u16string path = u"\\\\.\\pipe\\x";
    path.append(u"\0tail", 5);
    EXPECT_EQ(host.Open(path, Access::Read), HidHost::kInvalidHandle);
    EXPECT_EQ(host.LastOpenError(), ERROR_INVALID_NAME);
}

// The system's own host is the SetupAPI backend, and LastOpenError reports its opens.
TEST(WindowsSystemHost, ReportsItsOpenErrorsAndListsWithoutFault) {
    HidHost& host = CurrentHidHost();
    EXPECT_EQ(host.Open(u"\\\\.\\pipe\\tarvik-no-such-device", Access::Write),
              HidHost::kInvalidHandle);
    EXPECT_EQ(LastOpenError(), ERROR_FILE_NOT_FOUND);
    for (const auto& iface : host.ListHidInterfaces()) {
        EXPECT_FALSE(iface.hardwareId.empty());
        EXPECT_FALSE(iface.path.empty());
    }
}

}  // namespace
}  // namespace Tarvik::Test
