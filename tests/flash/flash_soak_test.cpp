// A seeded run of writes that faults cut short at a random point (time-outs, lost answers,
// vanished devices, unplugging, cancels), each followed by a clean rerun. After every rerun the
// image is in place, every byte outside the erase blocks the image touches is as it was, and a
// byte of such a block outside the image is as it was or erased (an interruption between a
// block's erase and its programming back loses what it kept, one block at most).
#include "FlashFixture.h"

#include <tarvik/ReturnCodes.h>

#include <random>

namespace Tarvik::Test {
namespace {

constexpr std::size_t kFlashSize = 256 * 1024;
constexpr std::size_t kSector = 4096;
constexpr int kRounds = 30;

TEST_F(FlashTest, InterruptedWritesAlwaysCompleteOnTheRerun) {
    Use(Config(kFlashSize));
    std::mt19937 random(20261224);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const ByteVector before = RandomBytes(kFlashSize, static_cast<unsigned>(round));
        flash->Memory() = Sim::FlashMemory(before);
        const std::size_t length = 1 + random() % (40 * 1024);
        const std::size_t offset = random() % (kFlashSize - length);
        ByteVector image = RandomBytes(length, static_cast<unsigned>(1000 + round));
        // Some pages already right, some all 0xFF.
        for (std::size_t i = 0; i < length; i += 256) {
            if (random() % 4 == 0) {
                std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(i),
                            std::min<std::size_t>(256, length - i), 0xFF);
            } else if (random() % 4 == 0) {
                std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(offset + i),
                            std::min<std::size_t>(256, length - i),
                            image.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }

        const int cutAt = static_cast<int>(1 + random() % 60);
        const unsigned fault = random() % 5;
        int calls = 0;
        bool unplugged = false;
        SpiFlashOptions cutting;
        cutting.progress = [&](SpiFlashPhase, std::uint64_t, std::uint64_t) {
            if (++calls != cutAt) {
                return true;
            }
            switch (fault) {
            case 0:
                sim.FailNext(chip, Access::Read, Outcome::TimedOut);
                break;
            case 1:
                sim.DropNextAnswers(chip);
                break;
            case 2:
                sim.FailNext(chip, Access::Write, Outcome::Gone, 3);
                break;
            case 3:
                sim.Unplug(chip);
                unplugged = true;
                break;
            default:
                return false;
            }
            return true;
        };
        const int first = layer.Write(offset, image.data(), image.size(), cutting);
        EXPECT_TRUE(first == SUCCESS || DescribeReturnCode(first) != nullptr) << first;
        EXPECT_NE(first, ERR_FLASH_VERIFY);
        if (unplugged) {
            sim.Plug(chip);
        }
        sim.ClearFaults();

        SpiFlashWriteResult result;
        ASSERT_EQ(layer.Write(offset, image.data(), image.size(), {}, &result), SUCCESS);
        ASSERT_TRUE(result.verified);
        const std::size_t blockBegin = offset / kSector * kSector;
        const std::size_t blockEnd = (offset + length + kSector - 1) / kSector * kSector;
        const ByteVector now = Memory(0, kFlashSize);
        for (std::size_t a = 0; a < kFlashSize; ++a) {
            if (a >= offset && a < offset + length) {
                ASSERT_EQ(now[a], image[a - offset]) << a;
            } else if (a < blockBegin || a >= blockEnd) {
                ASSERT_EQ(now[a], before[a]) << a;
            } else {
                ASSERT_TRUE(now[a] == before[a] || now[a] == 0xFF) << a;
            }
        }
    }
}

}  // namespace
}  // namespace Tarvik::Test
