// What the link costs the flash layer, measured with transactions that change nothing: status
// reads, write disables and page-sized reads, in the alternation of lengths that a program cycle
// has and in runs of the same length, as status polls come.
#include "Session.h"

#include <tarvik/Protocol.h>

#include <algorithm>

namespace Tarvik::detail::flash {

namespace {
constexpr std::uint8_t kOpWriteDisable = 0x04;
constexpr int kRounds = 4;  // of each pattern: enough to even out one slow exchange
}  // namespace

int Session::MeasureLink(const std::function<std::uint64_t()>& clockUs, SpiFlashLinkCost& cost) {
    const std::size_t page = flash_.info.pageSize;
    std::uint8_t status = 0;
    // Each pattern's time per round, after one round that sets the lengths up.
    const auto time = [&](auto round, double& us) {
        int result = round();
        const std::uint64_t start = clockUs();
        for (int i = 0; result == SUCCESS && i < kRounds; ++i) {
            result = round();
        }
        us = static_cast<double>(clockUs() - start) / kRounds;
        return result;
    };
    double shortPair = 0;  // a status read (2 bytes) and a write disable (1)
    double pagePair = 0;   // a status read and a read of a page (1 + address + page bytes)
    double repeat = 0;     // a status read after a status read
    int result = time(
        [&] {
            const int read = ReadStatus(status);
            return read != SUCCESS ? read : Simple(kOpWriteDisable);
        },
        shortPair);
    if (result == SUCCESS) {
        result = time(
            [&] {
                const int read = ReadStatus(status);
                const std::size_t header = Header(flash_.info.readOpcode, 0);
                std::fill_n(tx_.begin() + static_cast<std::ptrdiff_t>(header), page, 0);
                return read != SUCCESS ? read : Transfer(header + page);
            },
            pagePair);
    }
    if (result == SUCCESS) {
        result = time([&] { return ReadStatus(status); }, repeat);
    }
    if (result != SUCCESS) {
        return result;
    }
    // shortPair = 2a + 3b; pagePair = 2a + (3 + address + page) b; repeat = a' + 2b.
    const double extra = static_cast<double>(flash_.info.addressBytes + page);
    cost.byteUs = std::max(0.0, (pagePair - shortPair) / extra);
    cost.transactionUs = std::max(0.0, (shortPair - 3 * cost.byteUs) / 2);
    cost.repeatUs = std::max(0.0, repeat - 2 * cost.byteUs);
    return SUCCESS;
}

}  // namespace Tarvik::detail::flash
