#include <tarvik/watch/ChipWatch.h>

#include "base/Utf.h"
#include "link/DevCom.h"
#include "link/LinkLock.h"
#include "link/platform/PollingInterfaceWatch.h"
#include "watch/ReadySignal.h"

#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace Tarvik {

namespace {

// The longest single wait of the watch's thread on its source, so that even a source that
// misses a Wake is looked at again within it.
constexpr unsigned kSourceWaitMs = 1000;

// The key of a path: Windows paths are the same whatever their letters' case.
std::u16string PathKey(const std::u16string& path) {
#ifdef _WIN32
    std::u16string key = path;
    for (char16_t& c : key) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return key;
#else
    return path;
#endif
}

// The watch of a host that gives none: its listing, one call at a time with the process-wide
// link's calls, as a host written for one link expects.
std::unique_ptr<HidInterfaceWatch> ListingWatch(HidHost& host) {
    return std::make_unique<detail::PollingInterfaceWatch>(
        [&host](std::vector<HidInterfaceChange>& present) {
            const detail::LinkLock lock(detail::DefaultLink());
            for (HidHost::Interface& iface : host.ListHidInterfaces()) {
                HidInterfaceChange entry;
                entry.hardwareId = std::move(iface.hardwareId);
                entry.path = std::move(iface.path);
                present.push_back(std::move(entry));
            }
            return true;
        },
        kChipWatchPollMs);
}

}  // namespace

const char* ChipEventKindName(ChipEventKind kind) {
    switch (kind) {
    case ChipEventKind::Arrived:
        return "arrived";
    case ChipEventKind::Departed:
        return "departed";
    }
    return "";
}

struct ChipWatch::State {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::u16string serial;  // the filter; empty: any
    Callback callback;
    std::unique_ptr<HidInterfaceWatch> source;
    // The chips seen, by path key: their identity as they arrived, for their departure. Only the
    // thread that reads the source uses it (Start's, then the watch's own).
    std::map<std::u16string, ChipEvent> known;
    std::vector<ChipEvent> first;  // the first events, for a callback

    std::mutex mutex;
    std::condition_variable queued;
    std::deque<ChipEvent> queue;
    std::uint64_t dropped = 0;
    bool ended = false;
    bool stopped = false;
    detail::ReadySignal ready;

    std::atomic<bool> stopping{false};
    std::thread thread;

    // The events that a source's changes make, in order.
    void Translate(const std::vector<HidInterfaceChange>& changes, std::vector<ChipEvent>& out);
    // Queues events for Next, or hands them to the callback.
    void Deliver(std::vector<ChipEvent>& events);
    void Run(const std::shared_ptr<State>& self);
};

void ChipWatch::State::Translate(const std::vector<HidInterfaceChange>& changes,
                                 std::vector<ChipEvent>& out) {
    for (const HidInterfaceChange& change : changes) {
        const std::u16string key = PathKey(change.path);
        const auto seen = known.find(key);
        if (!change.arrived) {
            if (seen != known.end()) {
                ChipEvent gone = seen->second;
                gone.kind = ChipEventKind::Departed;
                gone.present = false;
                known.erase(seen);
                out.push_back(std::move(gone));
            }
            continue;
        }
        // Discovery's own rule tells which interfaces are the chips.
        char match[18] = {};
        const bool ours = detail::BuildMatchString(vid, pid, match) &&
                          detail::HardwareIdMatches(change.hardwareId, match) &&
                          (serial.empty() || change.serial.empty() || change.serial == serial);
        const std::string serialText = detail::Utf16ToUtf8(change.serial);
        if (seen != known.end()) {
            if (ours && seen->second.serial == serialText) {
                continue;  // told once more of a chip already known
            }
            ChipEvent gone = seen->second;  // another device under the same path now
            gone.kind = ChipEventKind::Departed;
            gone.present = false;
            known.erase(seen);
            out.push_back(std::move(gone));
        }
        if (!ours) {
            continue;
        }
        ChipEvent event;
        event.kind = ChipEventKind::Arrived;
        event.present = change.present;
        event.vid = vid;
        event.pid = pid;
        event.serial = serialText;
        event.path = detail::Utf16ToUtf8(change.path);
        known.emplace(key, event);
        out.push_back(std::move(event));
    }
}

void ChipWatch::State::Deliver(std::vector<ChipEvent>& events) {
    if (callback) {
        for (const ChipEvent& event : events) {
            if (stopping.load()) {
                return;
            }
            try {
                callback(event);
            } catch (...) {
                // The caller's exception stays in the watch (see Callback).
            }
        }
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    for (ChipEvent& event : events) {
        if (queue.size() >= kChipWatchQueueLimit) {
            dropped += 1 + queue.front().dropped;
            queue.pop_front();
        }
        queue.push_back(std::move(event));
    }
    if (!queue.empty()) {
        ready.Set();
        queued.notify_all();
    }
}

void ChipWatch::State::Run(const std::shared_ptr<State>& self) {
    // `self` keeps the state alive while this runs, also when the watch was stopped and
    // destroyed from its own callback.
    (void)self;
    try {
        Deliver(first);
        first.clear();
        while (!stopping.load()) {
            std::vector<HidInterfaceChange> changes;
            std::vector<ChipEvent> events;
            const bool going = source->Wait(changes, kSourceWaitMs);
            if (stopping.load()) {
                break;
            }
            Translate(changes, events);
            Deliver(events);
            if (!going) {
                break;
            }
        }
    } catch (...) {
        // Out of memory for an event: the watch ends, as when its source breaks.
    }
    const std::lock_guard<std::mutex> lock(mutex);
    if (!stopping.load()) {
        ended = true;
        ready.Set();
        queued.notify_all();
    }
}

ChipWatch::ChipWatch() noexcept = default;

ChipWatch::~ChipWatch() { Stop(); }

ChipWatch::ChipWatch(ChipWatch&& other) noexcept : state_(std::move(other.state_)) {}

ChipWatch& ChipWatch::operator=(ChipWatch&& other) noexcept {
    if (this != &other) {
        Stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

int ChipWatch::Start(std::uint16_t vid, std::uint16_t pid, const ChipWatchOptions& options) {
    return Begin(vid, pid, Callback(), options);
}

int ChipWatch::Start(std::uint16_t vid, std::uint16_t pid, Callback callback,
                     const ChipWatchOptions& options) {
    if (!callback) {
        return Running() ? ERR_WATCH_RUNNING : ERR_PARAM_1;
    }
    return Begin(vid, pid, std::move(callback), options);
}

int ChipWatch::Begin(std::uint16_t vid, std::uint16_t pid, Callback callback,
                     const ChipWatchOptions& options) {
    if (Running()) {
        return ERR_WATCH_RUNNING;
    }
    try {
        auto state = std::make_shared<State>();
        state->vid = vid;
        state->pid = pid;
        state->serial = detail::Utf8ToUtf16(options.serial);
        state->callback = std::move(callback);
        if (!state->callback && !state->ready.Open()) {
            return ERR_WATCH_UNAVAILABLE;
        }
        HidHost& host = CurrentHidHost();
        state->source = host.WatchHidInterfaces();
        if (!state->source) {
            state->source = ListingWatch(host);
        }
        // The present chips, before Start returns: queued now, or the callback's first events.
        std::vector<HidInterfaceChange> present;
        const bool going = state->source->Wait(present, 0);
        std::vector<ChipEvent> events;
        state->Translate(present, events);
        if (!options.present) {
            events.erase(std::remove_if(events.begin(), events.end(),
                                        [](const ChipEvent& e) { return e.present; }),
                         events.end());
        }
        if (state->callback) {
            state->first = std::move(events);
        } else {
            state->Deliver(events);
        }
        if (!going) {
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->ended = true;
            state->ready.Set();
        } else {
            state->thread = std::thread(&State::Run, state.get(), state);
        }
        state_ = std::move(state);
        return SUCCESS;
    } catch (...) {
        return ERR_WATCH_UNAVAILABLE;  // no thread, no memory
    }
}

int ChipWatch::Next(ChipEvent& event, unsigned timeoutMs) {
    State* state = state_.get();
    if (state == nullptr || state->callback) {
        return ERR_WATCH_NOT_RUNNING;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    state->queued.wait_for(lock, std::chrono::milliseconds(timeoutMs), [state] {
        return !state->queue.empty() || state->ended || state->stopped;
    });
    if (state->stopped) {
        return ERR_WATCH_NOT_RUNNING;
    }
    if (state->queue.empty()) {
        return state->ended ? ERR_WATCH_ENDED : 0;
    }
    event = std::move(state->queue.front());
    state->queue.pop_front();
    event.dropped += std::exchange(state->dropped, 0);
    if (state->queue.empty() && !state->ended) {
        state->ready.Clear();
    }
    return 1;
}

std::intptr_t ChipWatch::Descriptor() const {
    const State* state = state_.get();
    if (state == nullptr || state->callback) {
        return -1;
    }
    const std::lock_guard<std::mutex> lock(const_cast<State*>(state)->mutex);
    return state->stopped ? -1 : state->ready.Descriptor();
}

int ChipWatch::Stop() {
    State* state = state_.get();
    if (state == nullptr) {
        return SUCCESS;
    }
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stopped) {
            return SUCCESS;
        }
        state->stopped = true;
        state->stopping.store(true);
        state->queue.clear();
        state->ready.Set();  // a poll loop on the descriptor wakes and finds the watch stopped
        state->queued.notify_all();
    }
    if (state->source) {
        state->source->Wake();
    }
    if (state->thread.joinable()) {
        if (state->thread.get_id() == std::this_thread::get_id()) {
            state->thread.detach();  // stopped from its own callback: it ends once that returns
        } else {
            state->thread.join();
        }
    }
    return SUCCESS;
}

bool ChipWatch::Running() const {
    const State* state = state_.get();
    if (state == nullptr) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(const_cast<State*>(state)->mutex);
    return !state->stopped;
}

}  // namespace Tarvik
