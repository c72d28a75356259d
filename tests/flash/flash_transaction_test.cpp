// The flash layer's exchanges: the reports of one page program cycle under each poll policy, a
// job that reads the SPI settings once at its start and never again, and the compare that reads
// each erase block only as far as it must.
#include "FlashFixture.h"

#include <tarvik/flash/SpiFlashPlan.h>

#include <algorithm>
#include <string>
#include <utility>

namespace Tarvik::Test {
namespace {

constexpr std::size_t kSector = 4096;

// The requests the chip received at each progress report of a job, with the report's phase.
struct Report {
    SpiFlashPhase phase;
    std::size_t requests;
};

class FlashExchanges : public FlashTest {
protected:
    void SetUp() override { Use(Config()); }

    // Options whose progress callback notes the requests so far at each report, and runs
    // `at(index)` first.
    SpiFlashOptions Noting(std::function<void(std::size_t)> at = {}) {
        SpiFlashOptions options;
        options.progress = [this, at](SpiFlashPhase phase, std::uint64_t, std::uint64_t) {
            if (at) {
                at(reports.size());
            }
            reports.push_back({phase, Sent().size()});
            return true;
        };
        return options;
    }
    // The requests between the first and the last report of `phase`.
    std::size_t Between(SpiFlashPhase phase) const {
        std::vector<std::size_t> of;
        for (const Report& r : reports) {
            if (r.phase == phase) {
                of.push_back(r.requests);
            }
        }
        return of.empty() ? 0 : of.back() - of.front();
    }
    // The lengths of the read transactions (opcode 0x03) the flash saw.
    std::vector<std::size_t> ReadLengths() const {
        std::vector<std::size_t> lengths;
        for (std::size_t i = 0; i < bus->heads.size(); ++i) {
            if (!bus->heads[i].empty() && bus->heads[i][0] == 0x03) {
                lengths.push_back(bus->lengths[i]);
            }
        }
        return lengths;
    }

    std::vector<Report> reports;
};

// ---- one page program cycle ----------------------------------------------------------------

struct CycleCase {
    const char* name;
    bool paced;
    std::vector<std::string> trace;
    long requests;
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

// Write enable (1 byte), page program (4 + 256 bytes: five chunks), status read (2 bytes), each
// after the one settings write that gives it its transfer size. Polled at once, the flash is
// still busy (0.7 ms) at the first status read and ready at the second, after a 1 ms pause,
// which needs no size write; paced, the program's last poll comes 4 ms later and the first
// status read finds it ready.
std::vector<std::string> Cycle(bool paced) {
    const auto exchange = [](std::vector<std::string>& out, const char* request, bool poll) {
        out.insert(out.end(), {request, "r"});
        if (poll) {
            out.emplace_back("s4");
        }
    };
    std::vector<std::string> out;
    const auto transaction = [&](const char* chunk, int chunks, const char* last) {
        exchange(out, "w40/00", false);  // the transfer size
        for (int i = 0; i < chunks; ++i) {
            exchange(out, i + 1 < chunks ? chunk : last, false);
            if (paced) {
                out.emplace_back("s4");
            }
            exchange(out, "w42/00", false);  // the poll
        }
    };
    transaction("w42/01", 1, "w42/01");  // write enable
    transaction("w42/3c", 5, "w42/14");  // page program
    transaction("w42/02", 1, "w42/02");  // status
    if (!paced) {
        out.emplace_back("s1");
        exchange(out, "w42/02", false);  // status again, same size: no settings write
        exchange(out, "w42/00", false);
    }
    return out;
}

const CycleCase kCycles[] = {
    {"Fast", false, Cycle(false), 17 + 2},
    {"Paced", true, Cycle(true), 17},
};

class FlashPageCycle : public FlashExchanges, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(FlashPageCycle, IsTheTransfersAndTheirSizeWritesAlone) {
    const ByteVector image = RandomBytes(2 * 256, 1);
    std::vector<std::string> trace;
    SpiFlashOptions options = Noting([&](std::size_t index) {
        if (index == 0) {
            sim.ClearEvents();  // the first page is programmed
        } else if (index == 1) {
            trace = SeamTrace(sim);  // the second page's cycle
        }
    });
    options.paced = GetParam().paced;
    ASSERT_EQ(layer.Program(0x200, image.data(), image.size(), options), SUCCESS);
    EXPECT_EQ(Memory(0x200, image.size()), image);
    EXPECT_EQ(trace, GetParam().trace);
    // 17 exchanges when the first status read finds the flash ready.
    EXPECT_EQ(
        std::count_if(trace.begin(), trace.end(), [](const std::string& w) { return w[0] == 'w'; }),
        GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(Policies, FlashPageCycle, ::testing::ValuesIn(kCycles),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the settings --------------------------------------------------------------------------

struct JobCase {
    const char* name;
    std::uint8_t mode;  // the chip's mode before the job
    std::function<int(SpiFlash&)> job;
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

const ByteVector kImage = RandomBytes(20000, 2);

const JobCase kJobs[] = {
    {"WriteOverOtherData", 0,
     [](SpiFlash& f) { return f.Write(0x800, kImage.data(), kImage.size()); }},
    {"WriteInModeOne", 1, [](SpiFlash& f) { return f.Write(0x800, kImage.data(), kImage.size()); }},
    {"Read", 3,
     [](SpiFlash& f) {
         ByteVector back(60000);
         return f.Read(0, back.data(), back.size());
     }},
    {"EraseRange", 0, [](SpiFlash& f) { return f.Erase(0x1800, 10000); }},
};

class FlashJobSettings : public FlashExchanges, public ::testing::WithParamInterface<JobCase> {};

TEST_P(FlashJobSettings, AreReadOnceAtTheStartAndGivenBackInOneWrite) {
    flash->Memory() = Sim::FlashMemory(RandomBytes(64 * 1024, 3));
    State().spiCurrent.txferSize = 7;
    State().spiCurrent.spiMd = GetParam().mode;
    const Sim::SpiSettingsCopy found = State().spiCurrent;
    ASSERT_EQ(GetParam().job(layer), SUCCESS);
    EXPECT_EQ(State().spiCurrent, found);

    const std::vector<int> sent = Commands(Sent());
    // The connection check, the cancel of a transaction left over, then the one settings read,
    // before any SPI transfer.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], CMD_CANCEL_SPI_TXFER);
    EXPECT_EQ(sent[1], CMD_GET_SPI_SETTINGS);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), CMD_GET_SPI_SETTINGS), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), CMD_GET_NVRAM_PARAM), 0);
    // The last request gives the settings back.
    EXPECT_EQ(sent.back(), CMD_SET_SPI_SETTINGS);
    // Once the transfers began, every settings write but the last changes the transfer size of
    // the transaction that follows: two in a row never happen.
    const auto first = std::find(sent.begin(), sent.end(), CMD_SPI_TXFER) - sent.begin();
    for (auto i = static_cast<std::size_t>(first) + 1; i < sent.size(); ++i) {
        EXPECT_FALSE(sent[i] == CMD_SET_SPI_SETTINGS && sent[i - 1] == CMD_SET_SPI_SETTINGS) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, FlashJobSettings, ::testing::ValuesIn(kJobs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the compare ---------------------------------------------------------------------------

struct CompareCase {
    const char* name;
    std::function<ByteVector(const ByteVector& image)> before;  // the flash before the write
    std::size_t readPhaseRequests;  // between the first and the last compare report
    std::vector<std::size_t> compareReads;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

// 16 sectors of 4 KiB written at 0: the first look at a sector is one chunk (4 header and 56
// data bytes: two exchanges); the rest of it is read only where the first look did not find a
// byte that needs an erase, together with the next sector's first look (4 + 4040 + 56 bytes:
// 69 chunks), the last sector's rest alone (4044 bytes: 68 chunks).
std::vector<std::size_t> Looks(bool rest) {
    if (!rest) {
        return std::vector<std::size_t>(16, 60);
    }
    std::vector<std::size_t> lengths{60};
    lengths.insert(lengths.end(), 15, 4100);
    lengths.push_back(4044);
    return lengths;
}
// The exchanges from the first compare report to the last where every sector is read whole:
// the size write and 69 chunks, 14 times 69 chunks more, then the size write and 68 chunks.
constexpr std::size_t kWholeRead = (1 + 138) + 14 * 138 + (1 + 136);

const CompareCase kCompares[] = {
    // Every sector decided by its first byte: the size stays 60 from sector to sector.
    {"NewDataOverOtherData",
     [](const ByteVector& image) {
         ByteVector other(image.size());
         std::transform(image.begin(), image.end(), other.begin(),
                        [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
         return other;
     },
     15 * 2, Looks(false)},
    // Nothing needs an erase: every sector read whole, in two steps.
    {"Unchanged", [](const ByteVector& image) { return image; }, kWholeRead, Looks(true)},
    {"OntoErasedFlash", [](const ByteVector& image) { return ByteVector(image.size(), 0xFF); },
     kWholeRead, Looks(true)},
    // A byte past the first look that needs an erase: the rest is read.
    {"DecidedLate",
     [](const ByteVector& image) {
         ByteVector other = image;
         for (std::size_t s = 0; s < 16; ++s) {
             other[s * kSector + 1000] = static_cast<std::uint8_t>(~image[s * kSector + 1000]);
         }
         return other;
     },
     kWholeRead, Looks(true)},
};

class FlashCompare : public FlashExchanges, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(FlashCompare, ReadsEachBlockOnlyUpToTheFirstByteThatNeedsAnErase) {
    const ByteVector image = RandomBytes(16 * kSector, 4);
    const ByteVector tail = RandomBytes(16 * kSector, 5);
    ByteVector memory = GetParam().before(image);
    memory.insert(memory.end(), tail.begin(), tail.end());
    flash->Memory() = Sim::FlashMemory(memory);
    // The plan reads as the writer's compare does, and says so.
    SpiFlashPlan plan;
    ASSERT_EQ(layer.Plan({{0, image.size()}}, image.data(), image.size(), {}, &plan), SUCCESS);
    std::size_t planned = 0;
    for (const std::size_t n : GetParam().compareReads) {
        planned += n - 4;  // the read command and its address
    }
    EXPECT_EQ(plan.compareReads, GetParam().compareReads.size());
    EXPECT_EQ(plan.bytesCompared, planned);
    bus->lengths.clear();
    bus->heads.clear();
    SpiFlashOptions options = Noting();
    options.verify = false;  // the compare's reads alone
    ASSERT_EQ(layer.Write(0, image.data(), image.size(), options), SUCCESS);
    EXPECT_EQ(Memory(0, image.size()), image);
    EXPECT_EQ(Memory(image.size(), tail.size()), tail);
    EXPECT_EQ(Between(SpiFlashPhase::Read), GetParam().readPhaseRequests);
    const std::vector<std::size_t> reads = ReadLengths();
    // The probe's reads come first; the compare's are the last ones.
    ASSERT_GE(reads.size(), GetParam().compareReads.size());
    EXPECT_EQ(
        std::vector<std::size_t>(
            reads.end() - static_cast<std::ptrdiff_t>(GetParam().compareReads.size()), reads.end()),
        GetParam().compareReads);
}

INSTANTIATE_TEST_SUITE_P(Flashes, FlashCompare, ::testing::ValuesIn(kCompares),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashExchanges, BlocksWithBytesOutsideTheImageAreReadWholeAndKept) {
    const ByteVector before = RandomBytes(64 * 1024, 6);
    flash->Memory() = Sim::FlashMemory(before);
    const ByteVector image = RandomBytes(3 * kSector, 7);
    const std::size_t at = kSector + 100;  // four sectors, the first and the last partly kept
    bus->lengths.clear();
    bus->heads.clear();
    SpiFlashOptions options;
    options.verify = false;
    ASSERT_EQ(layer.Write(at, image.data(), image.size(), options), SUCCESS);
    ByteVector expected = before;
    std::copy(image.begin(), image.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_EQ(Memory(0, expected.size()), expected);
    // Compare: the first sector whole, two first looks, the last sector whole; then the kept
    // bytes read back after their sectors were programmed again.
    const std::vector<std::size_t> reads = ReadLengths();
    const std::vector<std::size_t> compare{4 + kSector, 60, 60, 4 + kSector};
    ASSERT_GE(reads.size(), compare.size() + 2);
    EXPECT_TRUE(std::search(reads.begin(), reads.end(), compare.begin(), compare.end()) !=
                reads.end());
}

}  // namespace
}  // namespace Tarvik::Test
