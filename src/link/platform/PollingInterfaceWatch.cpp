#include "link/platform/PollingInterfaceWatch.h"

#include <algorithm>
#include <utility>

namespace Tarvik::detail {

void AppendDifference(KnownInterfaces& known, KnownInterfaces now,
                      std::vector<HidInterfaceChange>& changes) {
    const auto same = [](const HidInterfaceChange& a, const HidInterfaceChange& b) {
        return a.hardwareId == b.hardwareId && a.serial == b.serial;
    };
    for (const auto& [path, old] : known) {
        const auto still = now.find(path);
        if (still == now.end() || !same(still->second, old)) {
            changes.push_back({false, false, old.hardwareId, path, old.serial});
        }
    }
    for (const auto& [path, entry] : now) {
        const auto before = known.find(path);
        if (before == known.end() || !same(before->second, entry)) {
            changes.push_back(entry);
        }
    }
    known = std::move(now);
}

bool TakePresent(bool& first, std::vector<HidInterfaceChange>& present,
                 std::vector<HidInterfaceChange>& changes) {
    if (!first) {
        return false;
    }
    first = false;
    changes.insert(changes.end(), present.begin(), present.end());
    present.clear();
    present.shrink_to_fit();
    return true;
}

PollingInterfaceWatch::PollingInterfaceWatch(Lister lister, unsigned intervalMs)
    : lister_(std::move(lister)), interval_(std::max(intervalMs, 1u)) {}

void PollingInterfaceWatch::Poll(std::vector<HidInterfaceChange>& changes) {
    std::vector<HidInterfaceChange> now;
    bool listed = false;
    try {
        listed = lister_(now);
    } catch (...) {
        listed = false;  // out of memory, say: the same as a failed listing
    }
    nextPoll_ = Clock::now() + interval_;
    if (!listed) {
        return;
    }
    KnownInterfaces seen;
    for (HidInterfaceChange& entry : now) {
        entry.arrived = true;
        entry.present = first_;
        seen.emplace(entry.path, std::move(entry));
    }
    AppendDifference(known_, std::move(seen), changes);
    first_ = false;
}

bool PollingInterfaceWatch::Wait(std::vector<HidInterfaceChange>& changes, unsigned timeoutMs) {
    const std::size_t before = changes.size();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    try {
        if (first_) {
            Poll(changes);
        }
        for (;;) {
            if (changes.size() != before || Clock::now() >= deadline) {
                return true;
            }
            {
                std::unique_lock<std::mutex> lock(mutex_);
                woken_.wait_until(lock, std::min(deadline, nextPoll_), [this] { return wake_; });
                if (wake_) {
                    wake_ = false;
                    return true;
                }
            }
            if (Clock::now() >= nextPoll_) {
                Poll(changes);
            }
        }
    } catch (...) {
        return true;  // out of memory for a change: tried again at the next Wait
    }
}

void PollingInterfaceWatch::Wake() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        wake_ = true;
    }
    woken_.notify_all();
}

}  // namespace Tarvik::detail
