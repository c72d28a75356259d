// The swept power cut. A write whose image covers parts of erase blocks at both ends, into a
// flash full of other data, has its link cut after request k, for every k of the write around
// each erase and at an even sample of the others, in two ways:
// - the process is killed: the chip stays in whatever SPI transaction it was in, the flash goes
//   on with the erase or program it had started;
// - the power is cut: the chip restarts with its power-up settings, the flash loses its latches
//   and address mode, and a block being erased (or a page being programmed) holds garbage.
// Then: every byte outside the image that differs from before lies in the block the journal
// holds; the same write again completes the image, restores the journal (and says so), leaves
// every byte outside the image as it was, and erases or programs only blocks that did not hold
// their final bytes at the cut.
#include "FlashFixture.h"
#include "LinkCut.h"

#include <algorithm>
#include <set>

namespace Tarvik::Test {
namespace {

constexpr std::size_t kFlashSize = 64 * 1024;
constexpr std::size_t kSector = 4096;
constexpr std::uint64_t kOffset = 0x1A30;
constexpr std::size_t kLength = 0x2000;
// Cut points: every request this close to one that erased, and this many spread over the rest.
constexpr std::uint64_t kEraseWindow = 6;
constexpr std::uint64_t kSpread = 150;

enum class Cut { Killed, PowerLost };

const char* Name(Cut cut) { return cut == Cut::Killed ? "Killed" : "PowerLost"; }
void PrintTo(Cut cut, std::ostream* os) { *os << Name(cut); }

class FlashPowerCut : public FlashTest, public ::testing::WithParamInterface<Cut> {
protected:
    CuttingHost cut{sim};
    Sim::ScopedHost useCut{cut};
    MemoryJournal journal;
    SpiFlashOptions options;
    const ByteVector before = RandomBytes(kFlashSize, 31);
    const ByteVector image = RandomBytes(kLength, 32);
    ByteVector expected;
    std::mt19937 random{33};

    void SetUp() override {
        expected = before;
        std::copy(image.begin(), image.end(), expected.begin() + kOffset);
        options.journal = journal.Sink();
    }

    // The chip and flash as every trial finds them.
    void Fresh() {
        cut.Mend();
        cut.afterRequest = nullptr;
        sim.ClearFaults();
        sim.Chip(chip).PowerCycle();
        State().spiCurrent.txferSize = 4;
        Use(Config(kFlashSize), chip);
        flash->Memory() = Sim::FlashMemory(before);
        journal.record.clear();
        journal.restored.clear();
        sim.ClearEvents();
    }
    int Write() { return layer.Write(kOffset, image.data(), image.size(), options); }

    // The power goes: what the flash was busy with is left half done, and both restart.
    void LosePower() {
        if ((flash->Status() & Flash::kStatusWip) != 0) {
            for (auto head = bus->heads.rbegin(); head != bus->heads.rend(); ++head) {
                if (head->size() < 4 || head->front() == Flash::kReadStatus) {
                    continue;
                }
                const std::size_t address =
                    std::size_t{(*head)[1]} << 16 | std::size_t{(*head)[2]} << 8 | (*head)[3];
                const std::size_t span = head->front() == Flash::kPageProgram ? 256 : kSector;
                const std::size_t first = address / span * span;
                for (std::size_t a = first; a < first + span; ++a) {
                    flash->Memory()[a] = static_cast<std::uint8_t>(random());
                }
                break;
            }
        }
        const Sim::FlashMemory memory = flash->Memory();
        Use(Config(kFlashSize), chip);
        flash->Memory() = memory;
        sim.Chip(chip).PowerCycle();
    }

    // The sectors whose every byte is what the write leaves there.
    std::set<std::size_t> FinalSectors(const ByteVector& now) const {
        std::set<std::size_t> final;
        for (std::size_t s = 0; s < kFlashSize; s += kSector) {
            const auto at = static_cast<std::ptrdiff_t>(s);
            if (std::equal(now.begin() + at, now.begin() + at + kSector, expected.begin() + at)) {
                final.insert(s);
            }
        }
        return final;
    }

    // The sectors that erases and programs from transaction `from` on went to.
    std::set<std::size_t> ChangedSectors(std::size_t from) const {
        static const std::set<std::uint8_t> kChanges{Flash::kPageProgram, 0x20, 0x52, 0xD8};
        std::set<std::size_t> sectors;
        for (std::size_t t = from; t < bus->heads.size(); ++t) {
            const std::vector<std::uint8_t>& head = bus->heads[t];
            if (head.size() >= 4 && kChanges.count(head.front()) != 0) {
                const std::size_t address =
                    std::size_t{head[1]} << 16 | std::size_t{head[2]} << 8 | head[3];
                const std::size_t size = head.front() == 0x52   ? 32768
                                         : head.front() == 0xD8 ? 65536
                                                                : kSector;
                for (std::size_t s = address / size * size; s < address / size * size + size;
                     s += kSector) {
                    sectors.insert(s);
                }
            }
        }
        return sectors;
    }

    // The requests to cut after: around every erase, and spread over the write.
    std::vector<std::uint64_t> CutPoints() {
        Fresh();
        std::vector<std::uint64_t> erasing;
        const std::uint64_t start = cut.Requests();
        cut.afterRequest = [&](std::uint64_t n) {
            if (erasing.size() < flash->Erases()) {
                erasing.push_back(n - start);
            }
        };
        EXPECT_EQ(Write(), SUCCESS);
        cut.afterRequest = nullptr;
        const std::uint64_t total = cut.Requests() - start;
        std::set<std::uint64_t> points;
        for (std::uint64_t k = 1; k < total; k += std::max<std::uint64_t>(1, total / kSpread)) {
            points.insert(k);
        }
        for (const std::uint64_t e : erasing) {
            for (std::uint64_t k = e > kEraseWindow ? e - kEraseWindow : 1;
                 k <= e + kEraseWindow && k < total; ++k) {
                points.insert(k);
            }
        }
        EXPECT_EQ(erasing.size(), 3u);  // both partial blocks and the one between
        return {points.begin(), points.end()};
    }
};

TEST_P(FlashPowerCut, EveryCutCompletesOnTheRerunAndKeepsEveryOtherByte) {
    const std::vector<std::uint64_t> points = CutPoints();
    ASSERT_GT(points.size(), kSpread / 2);
    int restoredRuns = 0;
    for (const std::uint64_t k : points) {
        SCOPED_TRACE("cut after request " + std::to_string(k));
        Fresh();
        cut.CutAfter(k);
        EXPECT_NE(Write(), SUCCESS);
        ASSERT_TRUE(cut.Cut());
        if (GetParam() == Cut::PowerLost) {
            LosePower();
        }

        // What differs outside the image lies in the block the journal holds.
        SpiFlashJournalEntry held;
        ASSERT_EQ(SpiFlashReadJournal(options.journal, &held), SUCCESS);
        const ByteVector now = flash->Memory().Bytes();
        for (std::size_t a = 0; a < kFlashSize; ++a) {
            if ((a < kOffset || a >= kOffset + kLength) && now[a] != before[a]) {
                ASSERT_TRUE(held.length != 0 && a >= held.address && a < held.address + held.length)
                    << "byte " << a << " outside the image differs and no journal holds it";
            }
        }
        const std::set<std::size_t> final = FinalSectors(now);

        cut.Mend();
        const std::size_t from = bus->heads.size();
        SpiFlashWriteResult result;
        ASSERT_EQ(layer.Write(kOffset, image.data(), image.size(), options, &result), SUCCESS);
        EXPECT_TRUE(result.verified);
        ASSERT_EQ(flash->Memory().Bytes(), expected);
        EXPECT_TRUE(journal.record.empty());
        EXPECT_EQ(journal.restored.size(), held.length != 0 ? 1u : 0u);
        restoredRuns += held.length != 0 ? 1 : 0;
        for (const std::size_t sector : ChangedSectors(from)) {
            EXPECT_EQ(final.count(sector), 0u) << "sector " << sector << " was done already";
        }
    }
    EXPECT_GT(restoredRuns, 0);  // some cuts fell between an erase and its programming back
}

INSTANTIATE_TEST_SUITE_P(Cuts, FlashPowerCut, ::testing::Values(Cut::Killed, Cut::PowerLost),
                         [](const auto& param) { return std::string(Name(param.param)); });

}  // namespace
}  // namespace Tarvik::Test
