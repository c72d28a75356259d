// The layer's operations on lists of ranges: each range's bytes and nothing else, by flash
// address, in one session, progress over the whole of them.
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

}  // namespace
}  // namespace Tarvik::Test
