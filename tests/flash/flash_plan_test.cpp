// The plan of a write: it changes nothing, and what it says is what the write then does (blocks
// erased, pages programmed, bytes left as they were), for ranges of every shape; its map; and its
// time on the measured link against the time the write takes on the simulated USB link.
#include "FlashFixture.h"

#include <tarvik/Protocol.h>
#include <tarvik/ext/SpiPacing.h>
#include <tarvik/flash/SpiFlashPlan.h>

#include <algorithm>

namespace Tarvik::Test {
namespace {

constexpr std::size_t kKiB = 1024;

class FlashPlanTest : public FlashTest {
protected:
    // A 256 KiB flash holding `content`.
    void UseWith(const ByteVector& content) {
        Use(Config(256 * kKiB));
        flash->Memory() = Sim::FlashMemory(content);
    }
    SpiFlashPlan PlanOf(const std::vector<SpiFlashRange>& ranges, const ByteVector* image) {
        SpiFlashPlan plan;
        EXPECT_EQ(layer.Plan(ranges, image != nullptr ? image->data() : nullptr,
                             image != nullptr ? image->size() : 0, {}, &plan),
                  SUCCESS);
        return plan;
    }
};

struct PlanCase {
    const char* name;
    std::size_t offset;
    std::size_t length;
    bool erase;  // a range erase instead of a write
};

// The flash: random data in its first half, erased above. The image: random, other data.
TEST_F(FlashPlanTest, SaysWhatTheWriteThenDoesAndChangesNothing) {
    const PlanCase cases[] = {
        {"onto erased flash, unaligned", 0x20100, 0x9000, false},
        {"over data, both ends partial", 0x1080, 0x12345, false},
        {"over data and erased, whole blocks", 0x10000, 0x20000, false},
        {"one byte", 0x3333, 1, false},
        {"range erase over data", 0x0800, 0x11000, true},
        {"range erase of erased flash", 0x30000, 0x8000, true},
    };
    ByteVector content = RandomBytes(256 * kKiB, 1);
    std::fill(content.begin() + 128 * kKiB, content.end(), 0xFF);
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        UseWith(content);
        ByteVector image = RandomBytes(256 * kKiB, 2);
        // The image matches the flash in part, so that some pages stay as they are.
        std::copy_n(content.begin() + 0x1000, 0x2000, image.begin() + 0x1000);
        const SpiFlashPlan plan = PlanOf({{c.offset, c.length}}, c.erase ? nullptr : &image);
        EXPECT_EQ(flash->Memory(), Sim::FlashMemory(content));
        EXPECT_EQ(flash->Erases() + flash->Programs(), 0u);

        SpiFlashWriteResult result;
        ASSERT_EQ(c.erase ? layer.Erase(c.offset, c.length, {}, &result)
                          : layer.Write(c.offset, image.data() + c.offset, c.length, {}, &result),
                  SUCCESS);
        EXPECT_EQ(plan.bytesErased, result.bytesErased);
        EXPECT_EQ(plan.bytesProgrammed, result.bytesProgrammed);
        EXPECT_EQ(plan.bytesUnchanged, result.bytesSkipped);
        EXPECT_EQ(plan.erase.size(), flash->Erases());
        EXPECT_EQ(plan.bytesErased, flash->ErasedBytes());
        EXPECT_EQ(plan.bytesProgrammed / plan.pageSize, flash->Programs());
        // Planned again, the write is done: nothing left to change.
        const SpiFlashPlan again = PlanOf({{c.offset, c.length}}, c.erase ? nullptr : &image);
        EXPECT_EQ(again.bytesErased + again.bytesProgrammed, 0u);
        EXPECT_EQ(again.bytesUnchanged, c.length);
    }
}

TEST_F(FlashPlanTest, RangesSharingABlockArePlannedTogether) {
    UseWith(RandomBytes(256 * kKiB, 3));
    const ByteVector image = RandomBytes(256 * kKiB, 4);
    // Two ranges in one 4 KiB block, and one far away; the block is erased once.
    const SpiFlashPlan plan = PlanOf({{0x30000, 0x100}, {0x1100, 0x100}, {0x1800, 0x10}}, &image);
    EXPECT_EQ(plan.compared, (std::vector<SpiFlashRange>{{0x1000, 0x1000}, {0x30000, 0x1000}}));
    ASSERT_EQ(plan.erase.size(), 2u);
    EXPECT_EQ(plan.erase[0].block, (SpiFlashRange{0x1000, 0x1000}));
    EXPECT_EQ(plan.erase[0].busyUs, 48000u);  // the SFDP tables' 45 ms, in their 16 ms units
    EXPECT_EQ(plan.bytesErased, 0x2000u);
    // Every page of an erased block holds kept data, so all are programmed back.
    EXPECT_EQ(plan.bytesProgrammed, 0x2000u);
    EXPECT_EQ(plan.bytesUnchanged, 0u);
    EXPECT_EQ(plan.programBusyUs, 704u);  // 700 us in the tables' 64 us units

    SpiFlashPlan none;
    EXPECT_EQ(layer.Plan({{0, 0x100}}, image.data(), 0xFF, {}, &none), ERR_PARAM_2);
    EXPECT_EQ(layer.Plan({{256 * kKiB - 1, 2}}, nullptr, 0, {}, &none), ERR_FLASH_RANGE);
    EXPECT_EQ(layer.Plan({}, nullptr, 0, {}, nullptr), ERR_PARAM_1);
}

TEST_F(FlashPlanTest, MapsEachBlockAsErasedProgrammedOrUnchanged) {
    ByteVector content(256 * kKiB, 0xFF);
    std::fill_n(content.begin() + 0x4000, 0x1000, 0x00);  // block 4 holds zeros
    UseWith(content);
    ByteVector image(256 * kKiB, 0xFF);
    std::fill_n(image.begin() + 0x2000, 0x800, 0x5A);  // block 2: programmed only
    std::fill_n(image.begin() + 0x4000, 0x100, 0x5A);  // block 4: erased, then programmed
    const SpiFlashPlan plan = PlanOf({{0x2000, 0x4000}}, &image);
    std::vector<SpiFlashChangeRange> ranges;
    ASSERT_EQ(SpiFlashChangeRanges(plan, &ranges), SUCCESS);
    using C = SpiFlashChange;
    const std::vector<std::pair<SpiFlashRange, C>> expected{{{0, 0x2000}, C::Unchanged},
                                                            {{0x2000, 0x1000}, C::Programmed},
                                                            {{0x3000, 0x1000}, C::Unchanged},
                                                            {{0x4000, 0x1000}, C::Erased},
                                                            {{0x5000, 0x3B000}, C::Unchanged}};
    ASSERT_EQ(ranges.size(), expected.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].range, expected[i].first) << i;
        EXPECT_EQ(ranges[i].change, expected[i].second) << i;
    }
    // Cells of 16 KiB: the most that happens in each.
    std::vector<C> cells;
    ASSERT_EQ(SpiFlashChangeMap(plan, 16 * kKiB, &cells), SUCCESS);
    ASSERT_EQ(cells.size(), 16u);
    EXPECT_EQ(cells[0], C::Programmed);
    EXPECT_EQ(cells[1], C::Erased);
    EXPECT_EQ(cells[2], C::Unchanged);
    EXPECT_EQ(SpiFlashChangeMap(plan, 0, &cells), ERR_PARAM_2);
}

// The estimate from the measured link against the time the write then takes, on the simulated
// USB link (a report each way per 1 ms frame, each chunk's bus time), paced and by default.
TEST_F(FlashPlanTest, EstimateFromTheMeasuredLinkMatchesTheWrite) {
    struct Case {
        const char* name;
        std::size_t offset, length;
        bool overData;
    };
    const Case cases[] = {
        {"32 KiB onto erased flash", 0x8000, 0x8000, false},
        {"64 KiB over data", 0x10000, 0x10000, true},
        {"unaligned over data", 0x1234, 0x3000, true},
    };
    for (const bool paced : {true, false}) {
        SpiFlashOptions options;
        options.paced = paced;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (paced ? ", paced" : ", default"));
            ByteVector content(256 * kKiB, 0xFF);
            if (c.overData) {
                content = RandomBytes(256 * kKiB, 5);
            }
            UseWith(content);
            sim.SetLinkTiming(Sim::SimHost::LinkTiming{});
            const ByteVector image = RandomBytes(256 * kKiB, 6);
            SpiFlashLinkCost cost;
            ASSERT_EQ(layer.MeasureLink(
                          &cost, [this] { return sim.NowUs(); }, options),
                      SUCCESS);
            EXPECT_GT(cost.transactionUs, 0);
            EXPECT_GT(cost.byteUs, 0);
            const SpiFlashPlan plan = PlanOf({{c.offset, c.length}}, &image);
            SpiFlashEstimate estimate;
            ASSERT_EQ(SpiFlashEstimateTime(plan, cost, true, &estimate), SUCCESS);
            const std::uint64_t start = sim.NowUs();
            ASSERT_EQ(layer.Write(c.offset, image.data() + c.offset, c.length, options), SUCCESS);
            const double took = static_cast<double>(sim.NowUs() - start);
            EXPECT_NEAR(estimate.TotalUs() / took, 1.0, 0.05)
                << "estimated " << estimate.TotalUs() / 1000 << " ms, took " << took / 1000
                << " ms";
            sim.SetLinkTiming(std::nullopt);
        }
    }
}

}  // namespace
}  // namespace Tarvik::Test
