// Faster SPI transfers and the simulator's link timing: the fast poll policy's pauses and its
// bound, the sized transfer that skips the settings read and every case in which it must not,
// and the timing model the benchmarks measure with.
#include "SimFixture.h"
#include "runtime/SpiTransfer.h"

#include <tarvik/ext/SpiPacing.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <utility>

namespace Tarvik::Test {
namespace {

using Ext::SpiPollPolicy;
using Sim::SimHost;

constexpr std::uint8_t kGuard = 0xEE;

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 13 + 5) % 251);
    }
    return bytes;
}

unsigned Sum(const std::vector<unsigned>& values) {
    return std::accumulate(values.begin(), values.end(), 0u);
}

// A transfer fixture whose process-wide choices are back at their defaults after every test.
class SpiPacing : public SimTest {
public:
    // For the tables of cases below.
    using SimTest::chip;
    using SimTest::functions;
    using SimTest::settings;
    using SimTest::sim;
    using SimTest::special;

protected:
    void SetUp() override { Connect(); }
    void TearDown() override {
        Ext::SetSpiPollPolicy(SpiPollPolicy::Described);
        Ext::SetSpiSizedTransfer(false);
        SimTest::TearDown();
    }

    void SetSize(std::size_t size) {
        State().spiCurrent.txferSize = static_cast<std::uint16_t>(size);
    }
    // One transfer of the chip's current size; its received bytes must equal what was sent
    // (the default peripheral is a loopback) when it succeeds.
    int Transfer() {
        const std::size_t size = State().spiCurrent.txferSize;
        const auto tx = Pattern(size);
        std::vector<std::uint8_t> rx(size, kGuard);
        const int result = functions.TxferSpiData(tx.data(), rx.data());
        if (result == SUCCESS) {
            EXPECT_EQ(rx, tx);
        }
        return result;
    }
    // Link timing on, the clock at a frame boundary (after one exchange) and the log empty.
    void TimeTheLink(unsigned frameUs = 1000) {
        sim.SetLinkTiming(SimHost::LinkTiming{frameUs});
        ASSERT_EQ(functions.GetSpiBusCurOwner(), 0);
        sim.ClearEvents();
    }
    bool StartsWithSettingsRead() const {
        const auto sent = Sent();
        return !sent.empty() && sent.front()[0] == CMD_GET_SPI_SETTINGS;
    }
};

// --- The simulator's link timing -------------------------------------------------------------

TEST_F(SpiPacing, LinkTimingIsOffByDefaultAndReportsCostNothing) {
    EXPECT_FALSE(sim.GetLinkTiming().has_value());
    const auto before = sim.NowUs();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(sim.NowUs(), before);
}

class LinkFrames : public SpiPacing, public ::testing::WithParamInterface<unsigned> {};

TEST_P(LinkFrames, AnExchangeCostsOneFrame) {
    TimeTheLink(GetParam());
    const auto start = sim.NowUs();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    EXPECT_EQ(sim.NowUs() - start, GetParam());
    EXPECT_EQ(functions.GetGpioPinDir(), State().gpioDir);
    EXPECT_EQ(sim.NowUs() - start, 2 * GetParam());
}

INSTANTIATE_TEST_SUITE_P(Frames, LinkFrames, ::testing::Values(1000u, 125u, 2000u));

TEST_F(SpiPacing, ARequestWaitsForTheNextFrameAndItsAnswerForTheFramesEnd) {
    TimeTheLink(2000);
    const auto boundary = sim.NowUs();
    sim.SleepMs(1);  // half a frame
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    const auto& events = sim.Events();
    ASSERT_EQ(events.size(), 3u);  // the sleep, the write, the read
    EXPECT_EQ(events[1].atUs, boundary + 2000);
    EXPECT_EQ(events[2].atUs, boundary + 4000);
}

TEST_F(SpiPacing, APollBeforeTheChunksBusTimeFindsTheEngineBusy) {
    // 4 bytes at 1000 bit/s and 2 * 100 us of delays: 32.2 ms on the bus.
    State().spiCurrent.bitRate = 1000;
    State().spiCurrent.csToDataDly = 1;
    State().spiCurrent.dataToCsDly = 1;
    SetSize(4);
    sim.Chip(chip).SetBusyPolls(0);  // the bus time decides, not a number of polls
    TimeTheLink();
    ASSERT_EQ(Transfer(), 0);
    const std::uint64_t busUs = detail::SpiChunkBusTimeUs(4, 1000, 1, 0, 1);
    ASSERT_EQ(busUs, 32200u);
    std::uint64_t chunkAt = 0;
    int polls = 0;
    const auto& events = sim.Events();
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const SimHost::Event& e = events[i];
        if (e.kind != SimHost::Event::Kind::Write || e.wire[1] != CMD_SPI_TXFER) {
            continue;
        }
        if (e.wire[2] != 0) {
            chunkAt = e.atUs;
            continue;
        }
        const SimHost::Event& answer = events[i + 1];
        ASSERT_EQ(answer.kind, SimHost::Event::Kind::Read);
        const bool busy = e.atUs < chunkAt + busUs;
        EXPECT_EQ(answer.wire[4], busy ? SPI_ENGINE_BUSY : SPI_ENGINE_DONE) << "poll at " << e.atUs;
        ++polls;
    }
    // Polls 5 ms apart (4 ms pause, 1 ms exchange): six find it busy, the seventh done.
    EXPECT_EQ(polls, 7);
}

TEST_F(SpiPacing, WithoutLinkTimingTheCountOfBusyPollsStillDecides) {
    State().spiCurrent.bitRate = 1000;  // 32 ms on the bus, which the untimed chip ignores
    SetSize(4);
    sim.Chip(chip).SetBusyPolls(2);
    ASSERT_EQ(Transfer(), 0);
    EXPECT_EQ(sim.Sleeps(), std::vector<unsigned>(3, 4));
}

// --- The fast poll policy --------------------------------------------------------------------

TEST_F(SpiPacing, TheDescribedPolicyAndTheFullReadAreTheDefaults) {
    EXPECT_EQ(Ext::GetSpiPollPolicy(), SpiPollPolicy::Described);
    EXPECT_FALSE(Ext::GetSpiSizedTransfer());
}

TEST_F(SpiPacing, AnUnknownPolicyIsRefusedAndChangesNothing) {
    ASSERT_EQ(Ext::SetSpiPollPolicy(SpiPollPolicy::Fast), 0);
    EXPECT_EQ(Ext::SetSpiPollPolicy(static_cast<SpiPollPolicy>(7)), ERR_PARAM_1);
    EXPECT_EQ(Ext::GetSpiPollPolicy(), SpiPollPolicy::Fast);
}

TEST_F(SpiPacing, AFastFourByteTransactionIsThreeExchangesWithoutAPause) {
    SetSize(4);
    sim.Chip(chip).SetBusyPolls(0);
    Ext::SetSpiPollPolicy(SpiPollPolicy::Fast);
    TimeTheLink();
    const auto start = sim.NowUs();
    ASSERT_EQ(Transfer(), 0);
    EXPECT_EQ(SeamTrace(sim),
              (std::vector<std::string>{"w41/00", "r", "w42/04", "r", "w42/00", "r"}));
    EXPECT_EQ(sim.NowUs() - start, 3000u);
}

TEST_F(SpiPacing, FastChunksAtAUsualBitRateArePolledAtOnceEachTime) {
    SetSize(121);
    sim.Chip(chip).SetBusyPolls(0);
    Ext::SetSpiPollPolicy(SpiPollPolicy::Fast);
    TimeTheLink();
    const auto start = sim.NowUs();
    ASSERT_EQ(Transfer(), 0);
    // The settings read, then a chunk request and one poll for each of the three chunks.
    EXPECT_EQ(Sent().size(), 7u);
    EXPECT_TRUE(sim.Sleeps().empty());
    EXPECT_EQ(sim.NowUs() - start, 7000u);
}

struct BackoffCase {
    const char* name;
    std::uint32_t bitRate;         // 4 bytes: 32 bits on the bus
    std::vector<unsigned> sleeps;  // before the seven polls of a chunk busy for six
};

void PrintTo(const BackoffCase& c, std::ostream* os) { *os << c.name; }

class FastBackoff : public SpiPacing, public ::testing::WithParamInterface<BackoffCase> {};

TEST_P(FastBackoff, PausesUntilTheBusTimeThenOneTwoFourWhileBusy) {
    State().spiCurrent.bitRate = GetParam().bitRate;
    SetSize(4);
    sim.Chip(chip).SetBusyPolls(6);
    Ext::SetSpiPollPolicy(SpiPollPolicy::Fast);
    ASSERT_EQ(Transfer(), 0);
    EXPECT_EQ(sim.Sleeps(), GetParam().sleeps);
    const auto sent = Sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes({CMD_SPI_TXFER, 0})), 7);
}

INSTANTIATE_TEST_SUITE_P(BusTimes, FastBackoff,
                         ::testing::Values(
                             // 32 us: rounded to 0 ms, the first poll at once (no sleep at all).
                             BackoffCase{"Short", 1000000, {1, 2, 4, 4, 4, 4}},
                             // 2 ms: the first poll after 2 ms.
                             BackoffCase{"TwoMs", 16000, {2, 1, 2, 4, 4, 4, 4}},
                             // 16 ms: never more than 4 ms at a time, then the back-off.
                             BackoffCase{"Long", 2000, {4, 4, 4, 4, 1, 2, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bit rate and transfer size.
class FastBound : public SpiPacing,
                  public ::testing::WithParamInterface<std::pair<std::uint32_t, std::size_t>> {};

TEST_P(FastBound, AChipThatStaysBusyGetsNoLessTimeThanUnderTheDescribedPolicy) {
    State().spiCurrent.bitRate = GetParam().first;
    SetSize(GetParam().second);
    sim.Chip(chip).SetBusyPolls(100000);
    ASSERT_EQ(Transfer(), ERR_REPORT_READ);
    const unsigned described = Sum(sim.Sleeps());

    sim.ClearEvents();
    Ext::SetSpiPollPolicy(SpiPollPolicy::Fast);
    ASSERT_EQ(Transfer(), ERR_REPORT_READ);
    const auto sleeps = sim.Sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_GE(Sum(sleeps), described);
    EXPECT_LT(Sum(sleeps) - sleeps.back(), described);  // and it stops once it has given that
    EXPECT_LE(*std::max_element(sleeps.begin(), sleeps.end()), 4u);
    // Only the wait was given up: the link still works.
    EXPECT_EQ(functions.GetGpioPinDir(), State().gpioDir);
}

INSTANTIATE_TEST_SUITE_P(BitRates, FastBound,
                         ::testing::Values(std::pair{1000000u, std::size_t{60}},
                                           std::pair{2400u, std::size_t{60}},
                                           std::pair{0u, std::size_t{1}}));

TEST_F(SpiPacing, TheDescribedPolicyKeepsItsPausesUnderLinkTiming) {
    SetSize(61);
    sim.Chip(chip).SetBusyPolls(0);
    TimeTheLink();
    const auto start = sim.NowUs();
    ASSERT_EQ(Transfer(), 0);
    EXPECT_EQ(SeamTrace(sim),
              (std::vector<std::string>{"w41/00", "r", "w42/3c", "r", "s4", "w42/00", "r", "w42/01",
                                        "r", "s4", "w42/00", "r"}));
    // 5 exchanges of 1 ms and two pauses of 4 ms.
    EXPECT_EQ(sim.NowUs() - start, 13000u);
}

// --- The sized transfer ----------------------------------------------------------------------

TEST_F(SpiPacing, WithoutTheSizedTransferEveryCallReadsTheSettings) {
    SetSize(4);
    ASSERT_EQ(Transfer(), 0);
    sim.ClearEvents();
    ASSERT_EQ(Transfer(), 0);
    EXPECT_TRUE(StartsWithSettingsRead());
}

TEST_F(SpiPacing, TheSizedTransferSkipsTheReadOnceTheLibraryReadTheSize) {
    Ext::SetSpiSizedTransfer(true);
    SetSize(4);
    ASSERT_EQ(Transfer(), 0);
    EXPECT_TRUE(StartsWithSettingsRead());
    sim.ClearEvents();
    ASSERT_EQ(Transfer(), 0);
    EXPECT_EQ(Commands(Sent()), (std::vector<int>{CMD_SPI_TXFER, CMD_SPI_TXFER, CMD_SPI_TXFER}));
}

TEST_F(SpiPacing, TheSizedTransferUsesTheSizeTheLibraryWrote) {
    Ext::SetSpiSizedTransfer(true);
    ASSERT_EQ(settings.SetSpiTxferSize(CURRENT_SETTINGS_ONLY, 61), 0);
    sim.ClearEvents();
    ASSERT_EQ(Transfer(), 0);
    // The chunks of 61 bytes at once: 60, its polls, 1, its polls.
    const auto sent = CommandsWithParam(Sent());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), CMD_SPI_TXFER * 256 + 60);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), CMD_SPI_TXFER * 256 + 1), 1);
}

TEST_F(SpiPacing, AFastSizedFourByteTransactionIsTwoExchanges) {
    SetSize(4);
    sim.Chip(chip).SetBusyPolls(0);
    Ext::SetSpiPollPolicy(SpiPollPolicy::Fast);
    Ext::SetSpiSizedTransfer(true);
    ASSERT_EQ(Transfer(), 0);
    TimeTheLink();
    const auto start = sim.NowUs();
    ASSERT_EQ(Transfer(), 0);
    EXPECT_EQ(SeamTrace(sim), (std::vector<std::string>{"w42/04", "r", "w42/00", "r"}));
    EXPECT_EQ(sim.NowUs() - start, 2000u);
}

// What happens between a transfer that learnt the size and the next one; each makes the next
// transfer read the settings again.
struct UnsureCase {
    const char* name;
    std::function<void(SpiPacing&)> happen;
};

void PrintTo(const UnsureCase& c, std::ostream* os) { *os << c.name; }

class SizedUnsure : public SpiPacing, public ::testing::WithParamInterface<UnsureCase> {};

TEST_P(SizedUnsure, TheNextTransferReadsTheSettingsAgain) {
    Ext::SetSpiSizedTransfer(true);
    SetSize(4);
    ASSERT_EQ(Transfer(), 0);
    GetParam().happen(*this);
    sim.ClearFaults();
    sim.ClearEvents();
    Transfer();
    EXPECT_TRUE(StartsWithSettingsRead());
}

// The chip's next answer carries `status`.
void AnswerStatus(SpiPacing& t, std::uint8_t status) {
    t.sim.EditNextAnswers(t.chip, [status](Report64& a) { a[1] = status; });
}

// The read of a read-modify-write passes; then `fault` is set up for the write that follows.
void FaultAfterTheRead(SpiPacing& t, std::function<void(SimHost&, SimHost::DeviceId)> fault) {
    SimHost& sim = t.sim;
    const SimHost::DeviceId chip = t.chip;
    sim.EditNextAnswers(chip, [&sim, chip, fault](Report64&) { fault(sim, chip); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizedUnsure,
    ::testing::Values(
        UnsureCase{"DiscoveryPass",
                   [](SpiPacing& t) { EXPECT_TRUE(t.settings.GetConnectionStatus()); }},
        UnsureCase{"Selection", [](SpiPacing& t) { EXPECT_EQ(t.special.SelectDev(0), 0); }},
        UnsureCase{"LinkInitialised", [](SpiPacing&) { DevSettings again(kVid, kPid); }},
        UnsureCase{"HostChanged",
                   [](SpiPacing&) {
                       SimHost other;
                       Sim::ScopedHost elsewhere(other);
                   }},
        UnsureCase{"SettingsWriteRefused",
                   [](SpiPacing& t) {
                       FaultAfterTheRead(t, [](SimHost& sim, SimHost::DeviceId chip) {
                           sim.EditNextAnswers(chip, [](Report64& a) { a[1] = 0xFE; });
                       });
                       EXPECT_NE(t.settings.SetSpiTxferSize(CURRENT_SETTINGS_ONLY, 8), 0);
                   }},
        UnsureCase{"SettingsWriteNotSent",
                   [](SpiPacing& t) {
                       FaultAfterTheRead(t, [](SimHost& sim, SimHost::DeviceId chip) {
                           sim.FailNext(chip, Access::Write, Outcome::Failed);
                       });
                       EXPECT_EQ(t.settings.SetSpiTxferSize(CURRENT_SETTINGS_ONLY, 8),
                                 ERR_REPORT_WRITE);
                   }},
        UnsureCase{"SettingsWriteUnanswered",
                   [](SpiPacing& t) {
                       FaultAfterTheRead(t, [](SimHost& sim, SimHost::DeviceId chip) {
                           sim.FailNext(chip, Access::Read, Outcome::Failed);
                       });
                       EXPECT_EQ(t.settings.SetSpiTxferSize(CURRENT_SETTINGS_ONLY, 8),
                                 ERR_REPORT_READ);
                   }},
        UnsureCase{"SettingsReadFailed",
                   [](SpiPacing& t) {
                       AnswerStatus(t, 0xFE);
                       EXPECT_NE(t.settings.GetSpiTxferSize(CURRENT_SETTINGS_ONLY), 4);
                   }},
        UnsureCase{"TransferFailed",
                   [](SpiPacing& t) {
                       AnswerStatus(t, STATUS_SPI_F8);  // the chunk request
                       std::vector<std::uint8_t> tx(4), rx(4);
                       EXPECT_EQ(t.functions.TxferSpiData(tx.data(), rx.data()), ERR_SPI_STATUS_F8);
                   }},
        UnsureCase{"ReportTimedOut",
                   [](SpiPacing& t) {
                       t.sim.DropNextAnswers(t.chip);
                       EXPECT_EQ(t.functions.GetSpiBusCurOwner(), ERR_REPORT_READ);
                   }},
        UnsureCase{"Unplugged",
                   [](SpiPacing& t) {
                       t.sim.Unplug(t.chip);
                       t.sim.Plug(t.chip);
                       EXPECT_EQ(t.functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpiPacing, APowerUpCopyWriteKeepsTheKnownCurrentSize) {
    Ext::SetSpiSizedTransfer(true);
    SetSize(4);
    ASSERT_EQ(Transfer(), 0);
    ASSERT_EQ(settings.SetSpiTxferSize(PWRUP_DEFAULTS_ONLY, 8), 0);
    sim.ClearEvents();
    ASSERT_EQ(Transfer(), 0);
    EXPECT_FALSE(StartsWithSettingsRead());
    EXPECT_EQ(CommandsWithParam(Sent()).front(), CMD_SPI_TXFER * 256 + 4);
}

}  // namespace
}  // namespace Tarvik::Test
