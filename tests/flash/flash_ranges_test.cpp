// The layer's operations on lists of ranges: each range's bytes and nothing else, by flash
// address, in one session; reads and verifies report progress over the whole of them, writes and
// erases range by range.
#include "FlashFixture.h"

#include <tarvik/Protocol.h>

namespace Tarvik::Test {
namespace {

constexpr std::size_t kKiB = 1024;

class FlashRanges : public FlashTest {
protected:
    void SetUp() override {
        Use(Config(128 * kKiB));
        content = RandomBytes(128 * kKiB, 7);
        flash->Memory() = Sim::FlashMemory(content);
    }
    ByteVector content;
    // Unsorted, one inside another, one touching the next, one empty.
    const std::vector<SpiFlashRange> ranges{
        {0x10000, 0x100}, {0x100, 0x80}, {0x120, 0x10}, {0x180, 0x20}, {0x5000, 0}};
};

TEST_F(FlashRanges, ReadFillsTheRangesOfTheImageAndNothingElse) {
    ByteVector image(0x10100, 0xEE);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    SpiFlashOptions options;
    options.progress = [&](SpiFlashPhase, std::uint64_t done, std::uint64_t total) {
        reports.emplace_back(done, total);
        return true;
    };
    ASSERT_EQ(layer.Read(ranges, image.data(), image.size(), options), SUCCESS);
    for (std::size_t a = 0; a < image.size(); ++a) {
        const bool in = (a >= 0x100 && a < 0x1A0) || a >= 0x10000;
        ASSERT_EQ(image[a], in ? content[a] : 0xEE) << a;
    }
    // Two transactions (0x100 to 0x1A0, then 0x10000), reported over the 0x1A0 bytes of both.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], std::make_pair(std::uint64_t{0xA0}, std::uint64_t{0x1A0}));
    EXPECT_EQ(reports[1], std::make_pair(std::uint64_t{0x1A0}, std::uint64_t{0x1A0}));
}

TEST_F(FlashRanges, VerifyComparesTheRangesOnlyAndNamesTheFirstDifference) {
    ByteVector image = content;
    image.resize(0x10100);
    std::fill(image.begin() + 0x200, image.begin() + 0x10000, 0x00);  // outside: not compared
    std::uint64_t first = 0;
    EXPECT_EQ(layer.Verify(ranges, image.data(), image.size(), {}, &first), SUCCESS);
    image[0x10042] ^= 1;
    image[0x10043] ^= 1;
    EXPECT_EQ(layer.Verify(ranges, image.data(), image.size(), {}, &first), ERR_FLASH_VERIFY);
    EXPECT_EQ(first, 0x10042u);
}

TEST_F(FlashRanges, RefusesBeforeReadingWhatDoesNotFit) {
    ByteVector image(0x10100);
    const std::size_t before = bus->lengths.size();
    EXPECT_EQ(layer.Read(ranges, image.data(), 0x10000), ERR_PARAM_2);
    EXPECT_EQ(layer.Verify(ranges, image.data(), 0x100FF), ERR_PARAM_2);
    EXPECT_EQ(bus->lengths.size(), before);  // nothing sent
    // A range past the end of the flash, even an empty one, as a single range is refused.
    EXPECT_EQ(layer.Read({{0, 1}, {128 * kKiB + 1, 0}}, image.data(), image.size()),
              ERR_FLASH_RANGE);
    EXPECT_EQ(layer.Read({{0, 1}}, nullptr, 1), ERR_PARAM_1);
    EXPECT_EQ(layer.Read({}, nullptr, 0), SUCCESS);
}

// Ranges that share an erase block without touching, and one far off.
const std::vector<SpiFlashRange> kShared{{0x200, 0x100}, {0x100, 0x80}, {0x10000, 0x100}};

bool InShared(std::size_t a) {
    return (a >= 0x100 && a < 0x180) || (a >= 0x200 && a < 0x300) || (a >= 0x10000 && a < 0x10100);
}

TEST_F(FlashRanges, WriteChangesTheRangesOnlyAndSaysWhereItWent) {
    const ByteVector image = RandomBytes(0x10100, 9);  // differs from the flash everywhere
    std::vector<std::array<std::uint64_t, 3>> reports;
    SpiFlashOptions options;
    options.progress = [&](SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) {
        reports.push_back({static_cast<std::uint64_t>(phase), done, total});
        return true;
    };
    SpiFlashWriteResult result;
    ASSERT_EQ(layer.Write(kShared, image.data(), image.size(), options, &result), SUCCESS);
    const Sim::FlashMemory& memory = std::as_const(*flash).Memory();
    for (std::size_t a = 0; a < content.size(); ++a) {
        ASSERT_EQ(memory[a], InShared(a) ? image[a] : content[a]) << a;
    }
    // The shared block compared again and erased again after the first range's change.
    EXPECT_EQ(flash->Erases(), 3u);
    EXPECT_EQ(result.bytesErased, 3 * 4 * kKiB);
    EXPECT_TRUE(result.verified);
    EXPECT_EQ(result.erased, (std::vector<SpiFlashRange>{{0, 0x1000}, {0x10000, 0x1000}}));
    EXPECT_EQ(result.programmed, (std::vector<SpiFlashRange>{{0, 0x1000}, {0x10000, 0x1000}}));
    SpiFlashPlan done;
    EXPECT_EQ(SpiFlashPlanOf(SpiFlashInfo{}, result, &done), ERR_PARAM_2);  // no erase types
    SpiFlashInfo info;
    ASSERT_EQ(layer.Probe(&info), SUCCESS);
    ASSERT_EQ(SpiFlashPlanOf(info, result, &done), SUCCESS);
    std::vector<SpiFlashChangeRange> map;
    ASSERT_EQ(SpiFlashChangeRanges(done, &map), SUCCESS);
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[0].range, (SpiFlashRange{0, 0x1000}));
    EXPECT_EQ(map[0].change, SpiFlashChange::Erased);
    EXPECT_EQ(map[1].change, SpiFlashChange::Unchanged);
    EXPECT_EQ(map[2].range, (SpiFlashRange{0x10000, 0x1000}));
    EXPECT_EQ(map[2].change, SpiFlashChange::Erased);
    EXPECT_EQ(map[3].range.End(), 128 * kKiB);
    // Each range's phases report its own bytes, never past the total.
    for (const auto& [phase, done, total] : reports) {
        ASSERT_LE(done, total) << phase;
    }
    EXPECT_EQ(reports.back()[1], reports.back()[2]);

    // Written again: nothing to do.
    ASSERT_EQ(layer.Write(kShared, image.data(), image.size(), {}, &result), SUCCESS);
    EXPECT_EQ(result.bytesErased + result.bytesProgrammed, 0u);
    EXPECT_TRUE(result.erased.empty() && result.programmed.empty());
}

TEST_F(FlashRanges, EraseMakesTheRangesReadErasedAndKeepsTheRest) {
    SpiFlashWriteResult result;
    ASSERT_EQ(layer.Erase(kShared, {}, &result), SUCCESS);
    const Sim::FlashMemory& memory = std::as_const(*flash).Memory();
    for (std::size_t a = 0; a < content.size(); ++a) {
        ASSERT_EQ(memory[a], InShared(a) ? 0xFF : content[a]) << a;
    }
    EXPECT_TRUE(result.verified);
    EXPECT_EQ(result.erased, (std::vector<SpiFlashRange>{{0, 0x1000}, {0x10000, 0x1000}}));
    // Programmed into the erased ranges only.
    const ByteVector image = RandomBytes(0x10100, 11);
    ASSERT_EQ(layer.Program(kShared, image.data(), image.size()), SUCCESS);
    for (std::size_t a = 0; a < content.size(); ++a) {
        ASSERT_EQ(memory[a], InShared(a) ? image[a] : content[a]) << a;
    }
}

TEST_F(FlashRanges, WriteAndEraseRefuseBeforeAnythingChanges) {
    const ByteVector image(0x10100, 0x00);
    const std::size_t before = bus->lengths.size();
    EXPECT_EQ(layer.Write(kShared, image.data(), 0x100FF), ERR_PARAM_2);
    EXPECT_EQ(layer.Write(kShared, nullptr, 0), ERR_PARAM_1);
    EXPECT_EQ(bus->lengths.size(), before);  // nothing sent
    // One range past the end of the flash: the others are not touched either.
    EXPECT_EQ(layer.Erase({{0, 0x1000}, {128 * kKiB, 1}}), ERR_FLASH_RANGE);
    EXPECT_EQ(layer.Erase({{0, 0x1000}, {128 * kKiB + 1, 0}}), ERR_FLASH_RANGE);  // empty too
    const ByteVector whole(128 * kKiB + 1, 0x00);
    EXPECT_EQ(layer.Write({{0, 0x1000}, {128 * kKiB - 1, 2}}, whole.data(), whole.size()),
              ERR_FLASH_RANGE);
    EXPECT_EQ(flash->Erases() + flash->Programs(), 0u);
    EXPECT_EQ(layer.Write({}, nullptr, 0), SUCCESS);
    EXPECT_EQ(layer.Erase({}), SUCCESS);
}

}  // namespace
}  // namespace Tarvik::Test
