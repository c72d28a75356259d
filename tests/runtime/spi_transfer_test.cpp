// SPI data transfer: chunking, polling, pacing, what is stored where, how the wait for a chunk
// ends, and its bound.
#include "SimFixture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Tarvik::Test {
namespace {

using Sim::SimHost;

constexpr std::uint8_t kGuard = 0xEE;  // what dataRx holds where nothing may be stored

// Bytes that differ from chunk to chunk and from the guard.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed = 1) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
    }
    return bytes;
}

// The chunk request of `n` bytes of `tx` from `offset`, as it must go out.
Report64 ChunkRequest(const std::vector<std::uint8_t>& tx, std::size_t offset, std::size_t n) {
    Report64 r = Bytes({CMD_SPI_TXFER, static_cast<std::uint8_t>(n)});
    std::copy_n(tx.begin() + static_cast<std::ptrdiff_t>(offset), n, r.begin() + 4);
    return r;
}

const Report64 kPoll = Bytes({CMD_SPI_TXFER, 0});
const Report64 kSettingsRead = Bytes({CMD_GET_SPI_SETTINGS});

class SpiTransfer : public SimTest {
protected:
    void SetUp() override { Connect(); }

    void SetSize(std::size_t size) {
        State().spiCurrent.txferSize = static_cast<std::uint16_t>(size);
    }

    using Action = std::function<void(Report64&)>;

    // Runs each action on the answer of its exchange, counted from now (0 = the settings read,
    // then the chunk requests and polls in order). One call per test: the edits queue up.
    void OnExchanges(std::map<int, Action> actions) {
        auto seen = std::make_shared<int>(0);
        const int count = actions.rbegin()->first + 1;
        EditAnswer(
            [seen, actions = std::move(actions)](Report64& a) {
                const auto it = actions.find((*seen)++);
                if (it != actions.end()) {
                    it->second(a);
                }
            },
            count);
    }
    void OnExchange(int index, Action action) { OnExchanges({{index, std::move(action)}}); }

    std::vector<std::string> Trace() const { return SeamTrace(sim); }

    int PollCount() const {
        const auto sent = Sent();
        return static_cast<int>(std::count(sent.begin(), sent.end(), kPoll));
    }
};

// --- Sizes -----------------------------------------------------------------------------------

class SpiTransferSize : public SpiTransfer, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SpiTransferSize, SendsEveryChunkOncePollsEachAndStoresExactlyTheSize) {
    const std::size_t size = GetParam();
    SetSize(size);
    const auto tx = Pattern(size + 8);  // more than the transfer size: only `size` are read
    std::vector<std::uint8_t> rx(size + 8, kGuard);

    ASSERT_EQ(functions.TxferSpiData(tx.data(), rx.data()), 0);

    // The loopback returns what was sent: received byte k is stored at k, nothing beyond.
    std::vector<std::uint8_t> expected(tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(size));
    expected.resize(size + 8, kGuard);
    EXPECT_EQ(rx, expected);

    // The settings read, then per chunk its request and two polls (the default chip stays busy
    // for one poll).
    std::vector<Report64> wire{kSettingsRead};
    for (std::size_t offset = 0; offset < size; offset += 60) {
        wire.push_back(ChunkRequest(tx, offset, std::min<std::size_t>(60, size - offset)));
        wire.push_back(kPoll);
        wire.push_back(kPoll);
    }
    EXPECT_EQ(Sent(), wire);
    const std::size_t chunks = (size + 59) / 60;
    EXPECT_EQ(sim.Sleeps(), std::vector<unsigned>(2 * chunks, 4));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SpiTransferSize,
                         ::testing::Values(1, 59, 60, 61, 119, 120, 121, 4000, 65535),
                         [](const auto& info) { return std::to_string(info.param); });

TEST_F(SpiTransfer, SizeZeroSendsNothingAfterTheSettingsReadAndStoresNothing) {
    SetSize(0);
    const auto tx = Pattern(4);
    std::vector<std::uint8_t> rx(4, kGuard);
    EXPECT_EQ(functions.TxferSpiData(tx.data(), rx.data()), 0);
    EXPECT_EQ(rx, std::vector<std::uint8_t>(4, kGuard));
    EXPECT_EQ(Sent(), std::vector<Report64>{kSettingsRead});
    EXPECT_TRUE(sim.Sleeps().empty());
}

TEST_F(SpiTransfer, SixtyOneBytesEndWithAOneByteChunkStoredAtSixty) {
    SetSize(61);
    const auto tx = Pattern(61);
    std::vector<std::uint8_t> rx(62, kGuard);
    // The final chunk's done poll carries distinct bytes in its whole data area.
    OnExchange(6, [](Report64& a) {
        for (std::size_t i = 4; i < 64; ++i) {
            a[i] = static_cast<std::uint8_t>(0xC0 + i);
        }
    });
    ASSERT_EQ(functions.TxferSpiData(tx.data(), rx.data()), 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[1][1], 60);
    EXPECT_EQ(sent[4], BytesAt({{0, CMD_SPI_TXFER}, {1, 1}, {4, tx[60]}}));
    EXPECT_TRUE(std::equal(tx.begin(), tx.begin() + 60, rx.begin()));
    EXPECT_EQ(rx[60], 0xC4);    // answer byte 4 of the poll that ended the wait
    EXPECT_EQ(rx[61], kGuard);  // exactly one byte stored
}

TEST_F(SpiTransfer, SleepsComeBeforeEveryPollAndAfterThePreviousAnswer) {
    SetSize(61);
    sim.Chip(chip).SetBusyPolls(2);
    const auto tx = Pattern(61);
    std::vector<std::uint8_t> rx(61);
    ASSERT_EQ(functions.TxferSpiData(tx.data(), rx.data()), 0);
    const std::vector<std::string> poll{"s4", "w42/00", "r"};
    std::vector<std::string> expected{"w41/00", "r", "w42/3c", "r"};
    for (int i = 0; i < 3; ++i) {
        expected.insert(expected.end(), poll.begin(), poll.end());
    }
    expected.insert(expected.end(), {"w42/01", "r"});
    for (int i = 0; i < 3; ++i) {
        expected.insert(expected.end(), poll.begin(), poll.end());
    }
    EXPECT_EQ(Trace(), expected);
}

// --- Polling ---------------------------------------------------------------------------------

class SpiTransferBusyPolls : public SpiTransfer, public ::testing::WithParamInterface<unsigned> {};

TEST_P(SpiTransferBusyPolls, PollsUntilTheEngineIsDoneAndAtLeastOnce) {
    const unsigned busy = GetParam();
    sim.Chip(chip).SetBusyPolls(busy);
    SetSize(120);
    const auto tx = Pattern(120);
    std::vector<std::uint8_t> rx(120);
    ASSERT_EQ(functions.TxferSpiData(tx.data(), rx.data()), 0);
    EXPECT_EQ(rx, tx);
    const int pollsPerChunk = static_cast<int>(busy) + 1;
    EXPECT_EQ(PollCount(), 2 * pollsPerChunk);
    EXPECT_EQ(sim.Sleeps(), std::vector<unsigned>(2 * pollsPerChunk, 4));
}

INSTANTIATE_TEST_SUITE_P(Busy, SpiTransferBusyPolls, ::testing::Values(0u, 1u, 7u));

TEST_F(SpiTransfer, AChunkRequestAnsweredDoneIsStillPolledAndThePollSuppliesTheData) {
    SetSize(4);
    sim.Chip(chip).SetBusyPolls(0);
    const auto tx = Pattern(4);
    std::vector<std::uint8_t> rx(4, kGuard);
    OnExchange(1, [](Report64& a) {  // the chunk request: done, with data of its own
        a[3] = SPI_ENGINE_DONE;
        std::fill(a.begin() + 4, a.end(), 0xAA);
    });
    ASSERT_EQ(functions.TxferSpiData(tx.data(), rx.data()), 0);
    EXPECT_EQ(PollCount(), 1);
    EXPECT_EQ(rx, tx);
}

TEST_F(SpiTransfer, StoredBytesComeFromThePollThatEndedTheWait) {
    SetSize(3);
    sim.Chip(chip).SetBusyPolls(3);
    const auto tx = Pattern(3);
    std::vector<std::uint8_t> rx(3, kGuard);
    auto fill = [](std::uint8_t engine, std::uint8_t value) {
        return [engine, value](Report64& a) {
            a[3] = engine;
            std::fill(a.begin() + 4, a.end(), value);
        };
    };
    OnExchanges({{2, fill(SPI_ENGINE_BUSY, 0xB1)},
                 {3, fill(0x55, 0xB2)},  // another engine status: data not taken
                 {4, fill(SPI_ENGINE_DONE_ALT, 0xB3)}});
    ASSERT_EQ(functions.TxferSpiData(tx.data(), rx.data()), 0);
    EXPECT_EQ(PollCount(), 3);
    EXPECT_EQ(rx, std::vector<std::uint8_t>(3, 0xB3));
}

TEST_F(SpiTransfer, OtherEngineStatusesKeepTheWaitGoing) {
    SetSize(2);
    sim.Chip(chip).SetBusyPolls(0);
    for (std::uint8_t engine : {0x00, 0x01, 0x0F, 0x11, 0x40, 0x7F, 0xFF}) {
        sim.Chip(chip).QueueEngineStatus(engine);
    }
    const auto tx = Pattern(2);
    std::vector<std::uint8_t> rx(2, kGuard);
    ASSERT_EQ(functions.TxferSpiData(tx.data(), rx.data()), 0);
    EXPECT_EQ(PollCount(), 8);
    EXPECT_EQ(sim.Sleeps(), std::vector<unsigned>(8, 4));
    EXPECT_EQ(rx, tx);
}

// --- Failures --------------------------------------------------------------------------------

TEST_F(SpiTransfer, AbsentBuffersAreRefusedBeforeAnyReport) {
    std::uint8_t buffer[4] = {kGuard, kGuard, kGuard, kGuard};
    EXPECT_EQ(functions.TxferSpiData(nullptr, buffer), ERR_PARAM_1);
    EXPECT_EQ(functions.TxferSpiData(buffer, nullptr), ERR_PARAM_1);
    EXPECT_EQ(functions.TxferSpiData(nullptr, nullptr), ERR_PARAM_1);
    EXPECT_TRUE(sim.Events().empty());
}

struct SettingsFailure {
    const char* name;
    std::function<void(SimHost&, SimHost::DeviceId)> inject;
    int result;
};

void PrintTo(const SettingsFailure& c, std::ostream* os) { *os << c.name; }

class SpiTransferSettingsFailure : public SpiTransfer,
                                   public ::testing::WithParamInterface<SettingsFailure> {};

TEST_P(SpiTransferSettingsFailure, EndsTheTransferBeforeAnyChunkWithRxUntouched) {
    SetSize(8);
    GetParam().inject(sim, chip);
    const auto tx = Pattern(8);
    std::vector<std::uint8_t> rx(8, kGuard);
    EXPECT_EQ(functions.TxferSpiData(tx.data(), rx.data()), GetParam().result);
    EXPECT_EQ(rx, std::vector<std::uint8_t>(8, kGuard));
    for (const Report64& r : Sent()) {
        EXPECT_NE(r[0], CMD_SPI_TXFER);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SpiTransferSettingsFailure,
    ::testing::Values(SettingsFailure{"WriteFails",
                                      [](SimHost& s, SimHost::DeviceId d) {
                                          s.FailNext(d, Access::Write, Outcome::Failed);
                                      },
                                      ERR_REPORT_WRITE},
                      SettingsFailure{"ReadTimesOut",
                                      [](SimHost& s, SimHost::DeviceId d) {
                                          s.FailNext(d, Access::Read, Outcome::TimedOut);
                                      },
                                      ERR_REPORT_READ},
                      SettingsFailure{"Echo",
                                      [](SimHost& s, SimHost::DeviceId d) {
                                          s.EditNextAnswers(
                                              d, [](Report64& a) { a[0] = CMD_SPI_TXFER; });
                                      },
                                      ERR_CMD_ECHO},
                      SettingsFailure{"StatusPassedThroughMapping",
                                      [](SimHost& s, SimHost::DeviceId d) {
                                          s.EditNextAnswers(d, [](Report64& a) { a[1] = 0x42; });
                                      },
                                      0x42}),
    [](const auto& info) { return std::string(info.param.name); });

// A fault of one chunk exchange: what it does to the answer (or the seam), and the result.
struct ChunkFault {
    const char* name;
    int result;
    bool writeFails;  // the faulty exchange's request never reaches the chip
    std::function<void(SimHost&, SimHost::DeviceId, Report64&)> onAnswer;
};

void PrintTo(const ChunkFault& c, std::ostream* os) { *os << c.name; }

ChunkFault Status(const char* name, std::uint8_t status, int result, std::uint8_t engine) {
    return {name, result, false, [status, engine](SimHost&, SimHost::DeviceId, Report64& a) {
                a[1] = status;
                a[3] = engine;  // an engine status that, read, would end or continue the wait
            }};
}

std::vector<ChunkFault> ChunkFaults() {
    return {
        {"WriteFails", ERR_REPORT_WRITE, true, nullptr},
        {"ReadTimesOut", ERR_REPORT_READ, false,
         [](SimHost& s, SimHost::DeviceId d, Report64&) {
             s.FailNext(d, Access::Read, Outcome::TimedOut);
         }},
        {"ReadGone", ERR_REPORT_READ, false,
         [](SimHost& s, SimHost::DeviceId d, Report64&) {
             s.FailNext(d, Access::Read, Outcome::Gone);
         }},
        {"Echo", ERR_CMD_ECHO, false,
         [](SimHost&, SimHost::DeviceId, Report64& a) { a[0] = CMD_GET_SPI_SETTINGS; }},
        Status("StatusF7", 0xF7, ERR_SPI_STATUS_F7, SPI_ENGINE_DONE),
        Status("StatusF8", 0xF8, ERR_SPI_STATUS_F8, SPI_ENGINE_DONE),
        // Chip status bytes with the values of engine statuses are chip status bytes.
        Status("Status10", 0x10, 0x10, SPI_ENGINE_DONE),
        Status("Status20", 0x20, 0x20, SPI_ENGINE_BUSY),
        Status("Status30", 0x30, 0x30, SPI_ENGINE_DONE_ALT),
        Status("Status40", 0x40, 0x40, SPI_ENGINE_DONE),
        Status("Status01", 0x01, 0x01, SPI_ENGINE_DONE),
        Status("StatusFB", 0xFB, 0xFB, SPI_ENGINE_DONE),
        Status("StatusFF", 0xFF, 0xFF, SPI_ENGINE_DONE),
    };
}

// Where the fault strikes in a transfer of 120 bytes (exchange 0 is the settings read; then
// request, busy poll and done poll of each chunk).
struct FaultPlace {
    const char* name;
    int exchange;
    std::size_t storedBefore;  // bytes of dataRx stored by chunks that completed before it
};

const FaultPlace kPlaces[] = {
    {"FirstChunkRequest", 1, 0},   {"FirstBusyPoll", 2, 0},   {"FirstDonePoll", 3, 0},
    {"SecondChunkRequest", 4, 60}, {"SecondDonePoll", 6, 60},
};

class SpiTransferChunkFault
    : public SpiTransfer,
      public ::testing::WithParamInterface<std::tuple<ChunkFault, FaultPlace>> {};

TEST_P(SpiTransferChunkFault, EndsTheTransferAtOnceWithItsCode) {
    const auto& [fault, place] = GetParam();
    SetSize(120);
    if (fault.writeFails) {
        OnExchange(place.exchange - 1,
                   [this](Report64&) { sim.FailNext(chip, Access::Write, Outcome::Failed); });
    } else {
        OnExchange(place.exchange,
                   [this, onAnswer = fault.onAnswer](Report64& a) { onAnswer(sim, chip, a); });
    }
    const auto tx = Pattern(120);
    std::vector<std::uint8_t> rx(120, kGuard);

    EXPECT_EQ(functions.TxferSpiData(tx.data(), rx.data()), fault.result);

    // Nothing after the faulty exchange.
    EXPECT_EQ(Sent().size(), static_cast<std::size_t>(place.exchange + (fault.writeFails ? 0 : 1)));
    // Chunks that completed are stored, the rest is untouched.
    std::vector<std::uint8_t> expected(120, kGuard);
    std::copy_n(tx.begin(), place.storedBefore, expected.begin());
    EXPECT_EQ(rx, expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, SpiTransferChunkFault,
                         ::testing::Combine(::testing::ValuesIn(ChunkFaults()),
                                            ::testing::ValuesIn(kPlaces)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_at_" +
                                    std::get<1>(info.param).name;
                         });

// --- The bound on the wait for a chunk -------------------------------------------------------

// The bound as SpiTransfer.h states it.
std::uint64_t Bound(std::size_t n, const Sim::SpiSettingsCopy& s) {
    const std::uint64_t rate = std::max<std::uint64_t>(s.bitRate, 1);
    std::uint64_t us = (8 * n * 1000000 + rate - 1) / rate;
    us += 100 * (std::uint64_t{s.csToDataDly} + s.dataToCsDly + (n - 1) * s.dataToDataDly);
    return 250 + (4 * us + 3999) / 4000;
}

struct BoundCase {
    const char* name;
    Sim::SpiSettingsCopy timing;
    std::size_t size;
    std::uint64_t bound;  // polls allowed for the (only) chunk, worked out by hand
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

Sim::SpiSettingsCopy Timing(std::uint32_t bitRate, std::uint16_t csToData, std::uint16_t dataToData,
                            std::uint16_t dataToCs) {
    Sim::SpiSettingsCopy s;
    s.bitRate = bitRate;
    s.csToDataDly = csToData;
    s.dataToDataDly = dataToData;
    s.dataToCsDly = dataToCs;
    return s;
}

class SpiTransferBound : public SpiTransfer, public ::testing::WithParamInterface<BoundCase> {
protected:
    int Run(unsigned busyPolls) {
        const BoundCase& c = GetParam();
        State().spiCurrent = c.timing;
        SetSize(c.size);
        sim.Chip(chip).SetBusyPolls(busyPolls);
        const auto tx = Pattern(c.size);
        std::vector<std::uint8_t> rx(c.size, kGuard);
        return functions.TxferSpiData(tx.data(), rx.data());
    }
};

TEST_P(SpiTransferBound, MatchesTheStatedFormula) {
    EXPECT_EQ(Bound(GetParam().size, GetParam().timing), GetParam().bound);
}

TEST_P(SpiTransferBound, AChunkDoneAtTheLastAllowedPollSucceeds) {
    const auto bound = static_cast<unsigned>(GetParam().bound);
    EXPECT_EQ(Run(bound - 1), 0);
    EXPECT_EQ(PollCount(), static_cast<int>(bound));
}

TEST_P(SpiTransferBound, AChipThatStaysBusyEndsTheTransferWithReportRead) {
    const auto bound = static_cast<unsigned>(GetParam().bound);
    EXPECT_EQ(Run(bound), ERR_REPORT_READ);
    EXPECT_EQ(PollCount(), static_cast<int>(bound));
    EXPECT_EQ(sim.Sleeps(), std::vector<unsigned>(bound, 4));
    // Only the wait was given up: the link still works.
    EXPECT_EQ(functions.GetGpioPinDir(), State().gpioDir);
}

INSTANTIATE_TEST_SUITE_P(
    Timings, SpiTransferBound,
    ::testing::Values(
        // 32 us on the bus: the floor and one more poll.
        BoundCase{"Default", Timing(1000000, 0, 0, 0), 4, 251},
        // 200000 us of bits + 100 us * (10 + 20 + 59 * 3) = 220700 us; 4x in 4 ms polls: 221.
        BoundCase{"SlowWithDelays", Timing(2400, 10, 3, 20), 60, 471},
        // 8 bits at 1 bit/s (a bit rate of 0 is counted as 1): 8 s, 4x in 4 ms polls: 8000.
        BoundCase{"BitRateZero", Timing(0, 0, 0, 0), 1, 8250}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpiTransfer, EachChunkIsBoundedByItsOwnSize) {
    // 61 bytes at 2400 bit/s with delays: the 60-byte chunk may take 471 polls, the 1-byte chunk
    // 250 + ceil(4 * (3334 + 100 * 30) / 4000) = 257. A chip busy for 257 polls passes the first
    // and fails the second.
    State().spiCurrent = Timing(2400, 10, 3, 20);
    ASSERT_EQ(Bound(1, State().spiCurrent), 257u);
    SetSize(61);
    sim.Chip(chip).SetBusyPolls(257);
    const auto tx = Pattern(61);
    std::vector<std::uint8_t> rx(61, kGuard);
    EXPECT_EQ(functions.TxferSpiData(tx.data(), rx.data()), ERR_REPORT_READ);
    EXPECT_EQ(PollCount(), 258 + 257);
    EXPECT_TRUE(std::equal(tx.begin(), tx.begin() + 60, rx.begin()));
    EXPECT_EQ(rx[60], kGuard);
}

}  // namespace
}  // namespace Tarvik::Test
