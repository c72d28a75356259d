// What the link costs the flash layer, measured with transactions that change nothing and have
// the lengths of those a change sends: short ones (status reads, write disables) in the
// alternation of lengths a program cycle has and in runs of one length as status polls come, a
// read of a page program's length, and a long read for the cost per byte of the reads.
#include "Session.h"

#include <tarvik/Protocol.h>

#include <algorithm>

namespace Tarvik::detail::flash {

namespace {
constexpr std::uint8_t kOpWriteDisable = 0x04;
constexpr int kRounds = 4;  // of each short pattern: enough to even out one slow exchange
// The long read: long enough that its cost per byte holds for the longest transactions too, and
// timed twice only, as it takes as long as a few dozen short ones.
constexpr std::size_t kLongRead = 4096;
constexpr int kLongRounds = 2;
}  // namespace

int Session::MeasureLink(const std::function<std::uint64_t()>& clockUs, SpiFlashLinkCost& cost) {
    std::uint8_t status = 0;
    // A pattern's time per round over `rounds` rounds, after one round that sets its lengths up.
    const auto time = [&](int rounds, auto round, double& us) {
        int result = round();
        const std::uint64_t start = clockUs();
        for (int i = 0; result == SUCCESS && i < rounds; ++i) {
            result = round();
        }
        us = static_cast<double>(clockUs() - start) / rounds;
        return result;
    };
    // A status read (2 bytes), then a read of `n` bytes (a write disable, 1 byte, for none).
    const auto pair = [&](std::size_t n) {
        return [this, &status, n] {
            int result = ReadStatus(status);
            if (result != SUCCESS || n == 0) {
                return result != SUCCESS ? result : Simple(kOpWriteDisable);
            }
            const std::size_t header = Header(flash_.info.readOpcode, 0);
            std::fill_n(tx_.begin() + static_cast<std::ptrdiff_t>(header), n, 0);
            return Transfer(header + n);
        };
    };
    const std::size_t header = 1 + flash_.info.addressBytes;
    double shortPair = 0;  // two short transactions of other lengths
    double pagePair = 0;   // a short one and one of a page program's length
    double longPair = 0;   // a short one and a long read
    double repeat = 0;     // a status read after a status read
    int result = time(kRounds, pair(0), shortPair);
    if (result == SUCCESS) {
        result = time(kRounds, pair(flash_.info.pageSize), pagePair);
    }
    if (result == SUCCESS) {
        result = time(kLongRounds, pair(kLongRead), longPair);
    }
    if (result == SUCCESS) {
        result = time(
            kRounds, [&] { return ReadStatus(status); }, repeat);
    }
    if (result != SUCCESS) {
        return result;
    }
    cost.transactionUs = shortPair / 2;
    cost.pageUs = std::max(0.0, pagePair - cost.transactionUs);
    cost.repeatUs = repeat;
    cost.byteUs =
        std::max(0.0, (longPair - shortPair) / static_cast<double>(header + kLongRead - 1));
    return SUCCESS;
}

}  // namespace Tarvik::detail::flash
