// A watch of HID interfaces for a host that cannot tell of changes: it lists them at an interval
// and reports the difference from the previous listing. The hidapi backend watches this way, and
// so does the chip watch on a host that gives no watch of its own. Also the pieces that every
// host's watch shares.
#pragma once

#include <tarvik/HidInterfaceWatch.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::detail {

// The interfaces known to a watch, by path.
using KnownInterfaces = std::map<std::u16string, HidInterfaceChange>;

// Appends what `now` changes against `known` (departures first, then arrivals; an interface whose
// hardware ID or serial number changed under the same path counts as one that went and one that
// came), and makes `now` the known interfaces.
void AppendDifference(KnownInterfaces& known, KnownInterfaces now,
                      std::vector<HidInterfaceChange>& changes);

// Hands the interfaces present at a watch's start to its first Wait: appends them and empties
// `present` the first time (true), does nothing after (false).
bool TakePresent(bool& first, std::vector<HidInterfaceChange>& present,
                 std::vector<HidInterfaceChange>& changes);

class PollingInterfaceWatch : public HidInterfaceWatch {
public:
    // Lists the present interfaces (as arrivals); false when the listing failed, which keeps
    // the previous one (a failed listing is no departure).
    using Lister = std::function<bool(std::vector<HidInterfaceChange>&)>;

    // The first listing is taken by the first Wait.
    PollingInterfaceWatch(Lister lister, unsigned intervalMs);

    // Lists at every interval until a listing differs from the one before, Wake is called or
    // timeoutMs has passed. An interface whose hardware ID or serial number changed under the
    // same path counts as one that went and one that came.
    bool Wait(std::vector<HidInterfaceChange>& changes, unsigned timeoutMs) override;
    void Wake() override;

private:
    using Clock = std::chrono::steady_clock;
    // One listing compared with the known interfaces; the differences appended.
    void Poll(std::vector<HidInterfaceChange>& changes);

    Lister lister_;
    std::chrono::milliseconds interval_;
    bool first_ = true;
    Clock::time_point nextPoll_{};
    KnownInterfaces known_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wake_ = false;
};

}  // namespace Tarvik::detail
