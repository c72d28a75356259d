// The hidraw backend's report I/O on socket pairs whose far end plays the chip: one message per
// report, the report-ID byte of devices without numbered reports, the time-out bound (also
// under signals), and a far end that goes away.
#include "ChipPeer.h"
#include "link/platform/LinuxHidHost.h"

#include <tarvik/Protocol.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

namespace Tarvik::Test {
namespace {

using detail::LinuxHidHost;
using Outcome = HidHost::Outcome;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kVid = 0x1234;
constexpr std::uint16_t kPid = 0x0042;
constexpr std::uint8_t kUntouched = 0xEE;

HidHost::Report StatusRequest() {
    HidHost::Report wire{};
    wire[1] = CMD_GET_CHIP_STATUS;
    return wire;
}

HidHost::Report Untouched() {
    HidHost::Report wire;
    wire.fill(kUntouched);
    return wire;
}

// What the chip answers to the status request, as it arrives with report ID `reportId`.
HidHost::Report ExpectedStatusAnswer(std::uint8_t reportId) {
    Sim::SimChip twin(kVid, kPid);
    twin.State().busOwner = 7;
    Sim::Report64 request{};
    request[0] = CMD_GET_CHIP_STATUS;
    const Sim::Report64 answer = twin.Answer(request);
    HidHost::Report wire;
    wire[0] = reportId;
    std::copy(answer.begin(), answer.end(), wire.begin() + 1);
    return wire;
}

class ReportIo : public ::testing::Test {
protected:
    SocketPair pair;
    LinuxHidHost host;
    Sim::SimChip chip{kVid, kPid};

    void SetUp() override {
        ASSERT_GE(pair.host, 0);
        chip.State().busOwner = 7;
    }
    void SendFromPeer(const void* bytes, std::size_t size) {
        ASSERT_EQ(::send(pair.peer, bytes, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
    }
    // A read with no answer on its way times out after the whole `timeout` and leaves the report
    // as it was.
    void ExpectReadTimesOut(std::chrono::milliseconds timeout) {
        HidHost::Report report = Untouched();
        const auto start = Clock::now();
        EXPECT_EQ(host.Read(pair.host, report, static_cast<unsigned>(timeout.count())),
                  Outcome::TimedOut);
        EXPECT_GE(Clock::now() - start, timeout);
        EXPECT_EQ(report, Untouched());
    }
    // The far end sends the status answer `delay` after the read began; a read with a time-out
    // well beyond that gets it whole.
    void ExpectLateAnswerRead(std::chrono::milliseconds delay) {
        std::thread late([&] {
            std::this_thread::sleep_for(delay);
            const HidHost::Report answer = ExpectedStatusAnswer(0);
            ::send(pair.peer, answer.data() + 1, 64, MSG_NOSIGNAL);
        });
        HidHost::Report report = Untouched();
        EXPECT_EQ(host.Read(pair.host, report, 10000), Outcome::Completed);
        late.join();
        EXPECT_EQ(report, ExpectedStatusAnswer(0));
    }
};

TEST_F(ReportIo, WriteSendsTheWholeReportAsOneMessage) {
    HidHost::Report wire;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        wire[i] = static_cast<std::uint8_t>(i);
    }
    wire[0] = 0;
    ASSERT_EQ(host.Write(pair.host, wire, 1000), Outcome::Completed);
    std::uint8_t got[HidHost::kReportSize + 1] = {};
    ASSERT_EQ(::recv(pair.peer, got, sizeof got, MSG_DONTWAIT), 65);
    EXPECT_TRUE(std::equal(wire.begin(), wire.end(), got));
    EXPECT_EQ(::recv(pair.peer, got, sizeof got, MSG_DONTWAIT), -1) << "one message only";
}

TEST_F(ReportIo, AnswerWithoutReportIdGetsAZeroInFront) {
    ChipPeer peer(chip, pair.peer, ChipPeer::Framing::Unnumbered);
    pair.peer = -1;
    ASSERT_EQ(host.Write(pair.host, StatusRequest(), 1000), Outcome::Completed);
    HidHost::Report report = Untouched();
    ASSERT_EQ(host.Read(pair.host, report, 5000), Outcome::Completed);
    EXPECT_EQ(report, ExpectedStatusAnswer(0));
}

TEST_F(ReportIo, AnswerWithReportIdIsKeptAsItIs) {
    HidHost::Report answer = ExpectedStatusAnswer(0x5A);
    SendFromPeer(answer.data(), answer.size());
    HidHost::Report report = Untouched();
    ASSERT_EQ(host.Read(pair.host, report, 1000), Outcome::Completed);
    EXPECT_EQ(report, answer);
}

TEST_F(ReportIo, AnswerOfAnotherLengthFails) {
    const std::uint8_t shortAnswer[10] = {CMD_GET_CHIP_STATUS};
    SendFromPeer(shortAnswer, sizeof shortAnswer);
    HidHost::Report report = Untouched();
    EXPECT_EQ(host.Read(pair.host, report, 1000), Outcome::Failed);
}

TEST_F(ReportIo, PeerThatNeverAnswersTimesOutAndLeavesTheReportAlone) {
    ChipPeer peer(chip, pair.peer);
    pair.peer = -1;
    peer.DropNextAnswers(1);
    ASSERT_EQ(host.Write(pair.host, StatusRequest(), 1000), Outcome::Completed);
    ExpectReadTimesOut(50ms);
}

TEST_F(ReportIo, AnswerThatComesLateButWithinTheTimeOutIsRead) { ExpectLateAnswerRead(30ms); }

// An answer after the time-out stays queued on the descriptor: the report of the timed-out
// read is not touched, and only a fresh descriptor is rid of it (which is why the link drops
// the device's descriptors after a time-out).
TEST_F(ReportIo, AnswerAfterTheTimeOutDoesNotReachTheTimedOutRead) {
    std::promise<void> timedOut;
    std::thread late([&, done = timedOut.get_future()] {
        done.wait();
        const HidHost::Report answer = ExpectedStatusAnswer(0);
        ::send(pair.peer, answer.data() + 1, 64, MSG_NOSIGNAL);
    });
    HidHost::Report report = Untouched();
    EXPECT_EQ(host.Read(pair.host, report, 20), Outcome::TimedOut);
    timedOut.set_value();
    late.join();
    EXPECT_EQ(report, Untouched());
    HidHost::Report next = Untouched();
    EXPECT_EQ(host.Read(pair.host, next, 1000), Outcome::Completed);
    EXPECT_EQ(next, ExpectedStatusAnswer(0));
}

TEST_F(ReportIo, PeerThatHangsUpIsGoneForReadAndWrite) {
    pair.ClosePeer();
    HidHost::Report report = Untouched();
    EXPECT_EQ(host.Read(pair.host, report, 1000), Outcome::Gone);
    EXPECT_EQ(report, Untouched());
    EXPECT_EQ(host.Write(pair.host, StatusRequest(), 1000), Outcome::Gone);
}

TEST_F(ReportIo, AnswerSentBeforeTheHangUpIsStillDelivered) {
    const HidHost::Report answer = ExpectedStatusAnswer(0);
    SendFromPeer(answer.data() + 1, 64);
    pair.ClosePeer();
    HidHost::Report report = Untouched();
    EXPECT_EQ(host.Read(pair.host, report, 1000), Outcome::Completed);
    EXPECT_EQ(report, answer);
    EXPECT_EQ(host.Read(pair.host, report, 1000), Outcome::Gone);
}

TEST_F(ReportIo, DescriptorThatIsNotOpenFails) {
    HidHost::Report report = Untouched();
    constexpr HidHost::Handle kNotOpen = 1 << 20;
    EXPECT_EQ(host.Read(kNotOpen, report, 100), Outcome::Failed);
    EXPECT_EQ(host.Write(kNotOpen, StatusRequest(), 100), Outcome::Failed);
}

// Signals keep interrupting the wait: it goes on with the time that is left.
class UnderSignals : public ReportIo {
protected:
    struct sigaction previous {};
    std::atomic<bool> stop{false};
    std::thread signaller;

    void SetUp() override {
        ReportIo::SetUp();
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: every signal ends a wait with EINTR
        ::sigaction(SIGUSR1, &action, &previous);
        signaller = std::thread([this, target = ::pthread_self()] {
            while (!stop) {
                ::pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    void TearDown() override {
        stop = true;
        signaller.join();
        ::sigaction(SIGUSR1, &previous, nullptr);
    }
};

TEST_F(UnderSignals, SilentPeerStillTimesOutAfterTheWholeTimeOut) { ExpectReadTimesOut(100ms); }

TEST_F(UnderSignals, LateAnswerIsStillRead) { ExpectLateAnswerRead(40ms); }

TEST_F(UnderSignals, SleepLastsAtLeastItsTime) {
    const auto start = Clock::now();
    host.SleepMs(30);
    EXPECT_GE(Clock::now() - start, 30ms);
}

}  // namespace
}  // namespace Tarvik::Test
