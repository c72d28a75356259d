/*
 * Plays a HID host in memory: devices with or without a chip are listed, opened, written and read,
 * and faults, lost or late answers and replugging can be staged. A write hands the report to the
 * chip at once and queues its answer on the device, where a later read finds it. Every transfer is
 * logged as an event with its time, which is either a virtual clock that jumps ahead or the real
 * one. One recursive mutex guards the host's state, and it is released before any real sleep.
 * Watches hear of plugging through queues of their own, each with its own mutex.
 */
#include <tarvik/sim/SimHost.h>

#include <tarvik/HostDiagnostics.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Tarvik::Sim {

namespace {
// Widens byte by byte with no decoding, so it is right for ASCII text only.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Hex digits are upper case and padded to four: 0x1234 and 0x5678 give HID\VID_1234&PID_5678, 21
// characters, well within the buffer.
std::u16string HardwareIdFor(std::uint16_t vid, std::uint16_t pid) {
    char text[40];
    std::snprintf(text, sizeof text, "HID\\VID_%04X&PID_%04X", vid, pid);
    return Ascii(text);
}

// The first byte on the wire is the report id; the payload starts after it.
Report64 Strip(const HidHost::Report& wire) {
    Report64 report{};
    std::copy(wire.begin() + 1, wire.end(), report.begin());
    return report;
}
}  // namespace

// What a watch of the host has been told and not yet taken; shared by the host and the watch,
// so that either may go first.
struct SimHost::WatchQueue {
    // Guards the fields below. The host takes it while holding its own mutex, and the watch takes
    // it alone, so the two are never locked in the opposite order.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HidInterfaceChange> changes;
    // Set by Wake and cleared by the Wait that sees it, so a Wake that comes before the Wait is
    // not lost.
    bool wake = false;
    // Once set it stays set: later Waits no longer block.
    bool hostGone = false;
};

namespace {

// The watch's end of the queue. It holds no pointer to the host, so it can still be waited on
// after the host is destroyed.
class SimWatch : public HidInterfaceWatch {
public:
    explicit SimWatch(std::shared_ptr<SimHost::WatchQueue> queue) : queue_(std::move(queue)) {}
    bool Wait(std::vector<HidInterfaceChange>& changes, unsigned timeoutMs) override;
    void Wake() override;

private:
    std::shared_ptr<SimHost::WatchQueue> queue_;
};

}  // namespace

SimHost::SimHost() = default;

// Tells each watch still alive that no more changes will come, which also ends a Wait in progress.
// Watches that are already gone fail to lock and are passed over.
SimHost::~SimHost() {
    for (const std::weak_ptr<WatchQueue>& watch : watches_) {
        if (const std::shared_ptr<WatchQueue> queue = watch.lock()) {
            {
                const std::lock_guard<std::mutex> lock(queue->mutex);
                queue->hostGone = true;
            }
            queue->changed.notify_all();
        }
    }
}

// Returns at once if there is something to tell, otherwise after a change, a Wake, the host's end
// or the timeout. False means that the host is gone and changes is empty. Changes queued before
// the host ended still come first: with two left over, one Wait gives both and returns true, and
// the next, given an empty vector, returns false.
bool SimWatch::Wait(std::vector<HidInterfaceChange>& changes, unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    queue_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return !queue_->changes.empty() || queue_->wake || queue_->hostGone;
    });
    queue_->wake = false;
    // New changes go after whatever the caller's vector already holds. The queue is cleared only
    // once the copy has succeeded, so a throw loses nothing.
    try {
        changes.insert(changes.end(), queue_->changes.begin(), queue_->changes.end());
        queue_->changes.clear();
    } catch (...) {
        // Out of memory: taken at the next Wait.
    }
    return !queue_->hostGone || !changes.empty();
}

void SimWatch::Wake() {
    {
        const std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->wake = true;
    }
    queue_->changed.notify_all();
}

// Starts the queue with the devices plugged now, in enumeration order. The host mutex is held from
// this snapshot until the queue is registered, so a device plugged by another thread is either in
// the snapshot or announced afterwards, never both and never neither.
std::unique_ptr<HidInterfaceWatch> SimHost::WatchHidInterfaces() {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    auto queue = std::make_shared<WatchQueue>();
    for (DeviceId id : order_) {
        const Device& d = devices_[static_cast<std::size_t>(id)];
        if (d.plugged) {
            // The second true marks a device that was already there; Announce passes false in its
            // place.
            queue->changes.push_back(
                {true, true, d.hardwareId, d.path, d.chip ? d.chip->State().serial : u""});
        }
    }
    // Watches that ended are forgotten as new ones come.
    watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                  [](const std::weak_ptr<WatchQueue>& w) { return w.expired(); }),
                   watches_.end());
    // The host keeps only a weak reference, so the queue ends with its watch. This has to come
    // before the move below, which empties queue.
    watches_.push_back(queue);
    return std::make_unique<SimWatch>(std::move(queue));
}

// Queues one change for each living watch. The caller holds the host mutex, which keeps watches_
// and the device steady. Path and serial are copied as they are at this moment, so callers choose
// the time of the call with care, as Plug and AddChip do.
void SimHost::Announce(const Device& device, bool arrived) {
    const HidInterfaceChange change{arrived, false, device.hardwareId, device.path,
                                    device.chip ? device.chip->State().serial : u""};
    for (const std::weak_ptr<WatchQueue>& watch : watches_) {
        if (const std::shared_ptr<WatchQueue> queue = watch.lock()) {
            {
                const std::lock_guard<std::mutex> lock(queue->mutex);
                queue->changes.push_back(change);
            }
            queue->changed.notify_all();
        }
    }
}

// The id is worked out ahead because the path contains it. The mutex stays held into the other
// overload, which locks it again, so no other thread can add a device in between and take the
// number.
SimHost::DeviceId SimHost::AddChip(std::uint16_t vid, std::uint16_t pid,
                                   const std::function<void(SimChip&)>& prepare) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    const auto id = static_cast<DeviceId>(devices_.size());
    return AddChip(vid, pid, Ascii("sim://tarvik/" + std::to_string(id)), HardwareIdFor(vid, pid),
                   prepare);
}

SimHost::DeviceId SimHost::AddChip(std::uint16_t vid, std::uint16_t pid, std::u16string path,
                                   std::u16string hardwareId,
                                   const std::function<void(SimChip&)>& prepare) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    // The device is announced last, after prepare has run, so that watches are told the serial
    // that prepare may have set in place of the default one.
    const DeviceId id = AddDevice(std::move(hardwareId), std::move(path));
    devices_[static_cast<std::size_t>(id)].chip = std::make_unique<SimChip>(vid, pid);
    char serial[16];
    // Serials count from 1 while ids count from 0: device 0 becomes TV000001.
    std::snprintf(serial, sizeof serial, "TV%06d", id + 1);
    devices_[static_cast<std::size_t>(id)].chip->State().serial = Ascii(serial);
    if (prepare) {
        prepare(*devices_[static_cast<std::size_t>(id)].chip);
    }
    Announce(devices_[static_cast<std::size_t>(id)], true);
    return id;
}

// Adds a device without a chip: it is listed and can be opened, but writes to it bring no answer,
// and its serial is reported as empty.
SimHost::DeviceId SimHost::AddInterface(std::u16string hardwareId, std::u16string path) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    const DeviceId id = AddDevice(std::move(hardwareId), std::move(path));
    Announce(devices_.back(), true);
    return id;
}

// An id is the index into devices_, so entries must never be removed or moved about; unplugging
// only marks them. A new device comes last in the enumeration order. The caller holds the mutex
// and does the announcing.
SimHost::DeviceId SimHost::AddDevice(std::u16string hardwareId, std::u16string path) {
    Device device;
    device.hardwareId = std::move(hardwareId);
    device.path = std::move(path);
    devices_.push_back(std::move(device));
    const auto id = static_cast<DeviceId>(devices_.size() - 1);
    order_.push_back(id);
    return id;
}

// The check for ids that come from outside: negative or too large throws out_of_range. Ids taken
// from order_ were checked on the way in and are used as indexes directly.
SimHost::Device& SimHost::At(DeviceId device) {
    if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) {
        throw std::out_of_range("no such simulated device");
    }
    return devices_[static_cast<std::size_t>(device)];
}

// The cast is sound because the other overload changes nothing itself, and the result is const
// again.
const SimHost::Device& SimHost::At(DeviceId device) const {
    return const_cast<SimHost*>(this)->At(device);
}

// Throws logic_error for a device made by AddInterface, which has no chip.
SimChip& SimHost::Chip(DeviceId device) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    Device& d = At(device);
    if (!d.chip) {
        throw std::logic_error("simulated interface has no chip");
    }
    return *d.chip;
}

std::u16string SimHost::Path(DeviceId device) const {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    return At(device).path;
}

// Answers not yet read are lost, but staged faults, edits, drops and stalls stay for when the
// device is back. Open handles are not closed; their transfers end as Gone. Unplugging twice is
// announced once.
void SimHost::Unplug(DeviceId device) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    Device& d = At(device);
    const bool was = d.plugged;
    d.plugged = false;
    d.pending.clear();
    d.late.clear();
    if (was) {
        Announce(d, false);
    }
}

// Works on a plugged device too, as a quick replug. The departure is announced before the path
// changes, so that it names the old path, and the arrival after, so that it names the new one.
void SimHost::Plug(DeviceId device, std::optional<std::u16string> newPath) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    Device& d = At(device);
    if (d.plugged) {
        Announce(d, false);  // plugged again: it went and came, perhaps under a new path
    }
    if (newPath) {
        d.path = std::move(*newPath);
    }
    d.plugged = true;
    // Handles remember the generation they were opened in, so those from before the replug give
    // Gone even though the device is plugged again.
    ++d.generation;
    d.pending.clear();
    d.late.clear();
    Announce(d, true);
}

bool SimHost::Plugged(DeviceId device) const {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    return At(device).plugged;
}

// Devices not named follow the named ones in their present order: with 0, 1, 2 in place, an order
// of just 2 gives 2, 0, 1. The whole list is checked before order_ is touched, so a throw leaves
// the old order.
void SimHost::SetEnumerationOrder(const std::vector<DeviceId>& order) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] < 0 || static_cast<std::size_t>(order[i]) >= devices_.size()) {
            throw std::invalid_argument("enumeration order: no simulated device " +
                                        std::to_string(order[i]));
        }
        // Only the entries before this one are searched, as the entry would otherwise find itself.
        if (std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(i), order[i]) !=
            order.begin() + static_cast<std::ptrdiff_t>(i)) {
            throw std::invalid_argument("enumeration order: device " + std::to_string(order[i]) +
                                        " named twice");
        }
    }
    std::vector<DeviceId> rest;
    for (DeviceId id : order_) {
        if (std::find(order.begin(), order.end(), id) == order.end()) {
            rest.push_back(id);
        }
    }
    order_ = order;
    order_.insert(order_.end(), rest.begin(), rest.end());
}

void SimHost::SetInputReportId(DeviceId device, std::uint8_t reportId) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    At(device).inputReportId = reportId;
}

namespace {
// Zero is let through and stages nothing.
void CheckCount(int count) {
    if (count < 0) {
        throw std::invalid_argument("count must not be negative, not " + std::to_string(count));
    }
}
}  // namespace

// Queues count faults behind those already staged. Each one ends a single transfer in its
// direction, and transfers in the other direction leave it waiting. Completed is refused because a
// fault skips the chip and the data, which a completed transfer must not.
void SimHost::FailNext(DeviceId device, Access direction, Outcome outcome, int count) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    if (outcome == Outcome::Completed) {
        throw std::invalid_argument("a fault ends with TimedOut, Failed or Gone, not Completed");
    }
    CheckCount(count);
    Device& d = At(device);
    for (int i = 0; i < count; ++i) {
        d.faults.push_back({direction, outcome});
    }
}

// Each queued edit is used up by one answer as it is delivered. Answers that are stalled or
// dropped use none, so the edit waits for the next one that gets through.
void SimHost::EditNextAnswers(DeviceId device, std::function<void(Report64&)> edit, int count) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    CheckCount(count);
    Device& d = At(device);
    for (int i = 0; i < count; ++i) {
        d.edits.push_back(edit);
    }
}

// Counts add up over calls. The write itself still completes and the chip still acts on it; only
// its answer is lost.
void SimHost::DropNextAnswers(DeviceId device, int count) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    CheckCount(count);
    At(device).drops += count;
}

// Stalled answers are kept, unlike dropped ones, and arrive just ahead of the next answer that is
// delivered.
void SimHost::StallNextAnswers(DeviceId device, int count) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    CheckCount(count);
    At(device).stalls += count;
}

// The report goes straight to the queue, past any staged edit, drop or stall. A new reader's Open
// or a replug clears it like any other pending report.
void SimHost::DeliverUnasked(DeviceId device, const Report64& report) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    At(device).pending.push_back(report);
}

void SimHost::HoldElsewhere(DeviceId device, bool held) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    At(device).heldElsewhere = held;
}

// Closed handles stay in handles_, so open has to be tested along with the claim.
bool SimHost::Claimed(DeviceId device) const {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    return std::any_of(handles_.begin(), handles_.end(), [device](const auto& entry) {
        return entry.second.open && entry.second.claims && entry.second.device == device;
    });
}

// While the error is not 0, Open on this device fails and reports it; 0 lets the device open
// again.
void SimHost::SetOpenError(DeviceId device, int error) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    At(device).openError = error;
}

// Answers already held back by a stall are not thrown away: they still come with the next
// delivered answer. Open errors and HoldElsewhere are left alone too.
void SimHost::ClearFaults() {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    for (Device& d : devices_) {
        d.faults.clear();
        d.edits.clear();
        d.drops = 0;
        d.stalls = 0;
    }
}

void SimHost::SetLinkTiming(std::optional<LinkTiming> timing) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    timing_ = timing;
    // WriteAt divides by the frame length, so it must not be 0.
    if (timing_ && timing_->frameUs == 0) {
        timing_->frameUs = 1;
    }
    outFreeUs_ = 0;
}

// Stamps the event with the present time. Transfers use the other overload, because their end time
// has not yet been stored in the clock when they log.
void SimHost::Record(Event event) { Record(event, StartUs()); }

void SimHost::Record(Event event, std::uint64_t atUs) {
    event.atMs = atUs / 1000;
    event.atUs = atUs;
    events_.push_back(event);
}

// Picks completed transfers out of the log, of one device or of all, without their report id. It
// takes no lock itself, so callers hold the mutex.
std::vector<Report64> SimHost::Reports(Event::Kind kind, std::optional<DeviceId> device) const {
    std::vector<Report64> out;
    for (const Event& e : events_) {
        if (e.kind == kind && e.outcome == Outcome::Completed && (!device || e.device == *device)) {
            out.push_back(Strip(e.wire));
        }
    }
    return out;
}

std::vector<Report64> SimHost::Requests(DeviceId device) const {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    return Reports(Event::Kind::Write, device);
}

std::vector<Report64> SimHost::Answers(DeviceId device) const {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    return Reports(Event::Kind::Read, device);
}

std::vector<Report64> SimHost::AllRequests() const {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    return Reports(Event::Kind::Write, std::nullopt);
}

std::vector<unsigned> SimHost::Sleeps() const {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    std::vector<unsigned> out;
    for (const Event& e : events_) {
        if (e.kind == Event::Kind::Sleep) {
            out.push_back(e.ms);
        }
    }
    return out;
}

int SimHost::Enumerations() const {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [](const Event& e) {
        return e.kind == Event::Kind::List;
    }));
}

int SimHost::OpenHandles() const {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    return openHandles_;
}

std::vector<HidHost::Interface> SimHost::ListHidInterfaces() {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    Record({Event::Kind::List});
    std::vector<Interface> list;
    for (DeviceId id : order_) {
        const Device& d = devices_[static_cast<std::size_t>(id)];
        if (d.plugged) {
            list.push_back({d.hardwareId, d.path});
        }
    }
    return list;
}

std::vector<HidHost::DeviceInfo> SimHost::ListAllHidDevices() {
    // The seam's own description of the listed interfaces (the listing is logged there), one per
    // plugged device in order, with each chip's product string.
    std::vector<DeviceInfo> list = HidHost::ListAllHidDevices();
    // Pairs the two lists by position. That works only while this loop walks order_ and skips
    // unplugged devices just as ListHidInterfaces does.
    auto next = list.begin();
    for (DeviceId id : order_) {
        const Device& d = devices_[static_cast<std::size_t>(id)];
        if (d.plugged && next != list.end()) {
            next->product = d.chip ? d.chip->State().product : std::u16string();
            ++next;
        }
    }
    return list;
}

// The first plugged device with the path, in enumeration order, decides: its staged open error, or
// a new handle. An unplugged device counts as not found. Failures are logged as well, with device
// -1 if no path matched.
HidHost::Handle SimHost::Open(const std::u16string& path, Access access) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    constexpr int kNotFound = 2;  // ENOENT, ERROR_FILE_NOT_FOUND
    for (DeviceId id : order_) {
        const Device& d = devices_[static_cast<std::size_t>(id)];
        if (d.plugged && d.path == path && d.openError != 0) {
            lastOpenError_ = d.openError;
            Record({Event::Kind::Open, id, Outcome::Failed});
            return kInvalidHandle;
        }
        if (d.plugged && d.path == path) {
            lastOpenError_ = 0;
            // Numbers are not used again, so a stale handle can't be mistaken for a newer one.
            const Handle handle = nextHandle_++;
            handles_[handle] = {id, access, d.generation, true};
            ++openHandles_;
            if (access == Access::Read) {
                // A new reader sees only the reports that arrive after it opened.
                devices_[static_cast<std::size_t>(id)].pending.clear();
            }
            Event event{Event::Kind::Open, id};
            Record(event);
            return handle;
        }
    }
    lastOpenError_ = kNotFound;
    Record({Event::Kind::Open, -1, Outcome::Failed});
    return kInvalidHandle;
}

// Misuse of a handle is noted in problems_, while a device held elsewhere is an ordinary refusal
// that sets the open error to kDeviceInUse.
bool SimHost::Claim(Handle handle, const std::u16string&) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    auto it = handles_.find(handle);
    if (it == handles_.end() || !it->second.open) {
        problems_.push_back("claim on an unknown or closed handle " + std::to_string(handle));
        return false;
    }
    const DeviceId device = it->second.device;
    if (At(device).heldElsewhere) {
        lastOpenError_ = kDeviceInUse;
        return false;
    }
    it->second.claims = true;
    lastOpenError_ = 0;
    return true;
}

// Takes pending reports off the queue, at most kDrainLimit a call, and logs them as reads. It
// costs no time on the virtual clock and uses up no staged fault. A handle that is misused,
// unplugged or from before a replug drains 0.
int SimHost::Drain(Handle handle, unsigned) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    DeviceId id = -1;
    Device* d = Use(handle, Access::Read, id);
    if (d == nullptr || !d->plugged || handles_[handle].generation != d->generation) {
        return 0;
    }
    int drained = 0;
    while (!d->pending.empty() && drained < kDrainLimit) {
        Event event{Event::Kind::Read, id};
        event.wire[0] = d->inputReportId;
        std::copy(d->pending.front().begin(), d->pending.front().end(), event.wire.begin() + 1);
        d->pending.pop_front();
        Record(event);
        ++drained;
    }
    return drained;
}

// Misuse is noted in problems_ and otherwise ignored. The entry stays in the map, marked as
// closed, which is how a second close is told from an unknown handle.
void SimHost::Close(Handle handle) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);

    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        problems_.push_back("close of unknown handle " + std::to_string(handle));
        return;
    }
    if (!it->second.open) {
        problems_.push_back("handle " + std::to_string(handle) + " closed twice");
        return;
    }
    it->second.open = false;
    --openHandles_;
    Record({Event::Kind::Close, it->second.device});
}

// Finds the device behind a handle, or notes the misuse and returns null. The id is set only on
// success, so callers start it at -1 for the log. Being unplugged or replugged is not misuse;
// callers check for that themselves.
SimHost::Device* SimHost::Use(Handle handle, Access direction, DeviceId& device) {
    auto it = handles_.find(handle);
    if (it == handles_.end() || !it->second.open) {
        problems_.push_back("transfer on " +
                            std::string(it == handles_.end() ? "unknown" : "closed") + " handle " +
                            std::to_string(handle));
        return nullptr;
    }
    if (it->second.access != direction) {
        problems_.push_back("transfer in the wrong direction on handle " + std::to_string(handle));
        return nullptr;
    }
    device = it->second.device;
    return &devices_[static_cast<std::size_t>(device)];
}

// Takes the oldest fault staged for this direction, leaving the others in order. A timeout uses up
// the caller's whole wait, so 500 ms moves t on by 500000; Failed and Gone take no time.
std::optional<HidHost::Outcome> SimHost::TakeFault(Device& device, Access direction,
                                                   unsigned timeoutMs, std::uint64_t& t) {
    auto it = std::find_if(device.faults.begin(), device.faults.end(),
                           [direction](const Fault& f) { return f.direction == direction; });
    if (it == device.faults.end()) {
        return std::nullopt;
    }
    const Outcome outcome = it->outcome;
    device.faults.erase(it);
    if (outcome == Outcome::TimedOut) {
        t += std::uint64_t{timeoutMs} * 1000;
    }
    return outcome;
}

// Microseconds since made_, on a clock that never runs backwards.
std::uint64_t SimHost::WallUs() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - made_)
                                          .count());
}

std::uint64_t SimHost::StartUs() const { return wallClock_ ? WallUs() : nowUs_; }

// Ends a transfer at time t. The virtual clock jumps there and 0 says that there is nothing to
// wait for; on the wall clock, t is returned for SleepUntilUs.
std::uint64_t SimHost::EndAt(std::uint64_t t) {
    if (wallClock_) {
        return t;
    }
    nowUs_ = t;
    return 0;
}

// Call it without the mutex held, or every other thread would wait as well.
void SimHost::SleepUntilUs(std::uint64_t wakeUs) const {
    if (wakeUs != 0) {
        std::this_thread::sleep_until(made_ + std::chrono::microseconds(wakeUs));
    }
}

// On the wall clock each device has a link of its own; on the virtual clock all devices share one,
// so their writes take turns.
std::uint64_t& SimHost::OutFreeUs(Device& device) {
    return wallClock_ ? device.outFreeUs : outFreeUs_;
}

// The transfer runs under the mutex and only works out when it would end, moving t. The real wait
// follows once the mutex is free, so threads on other devices can overlap. The event is therefore
// logged before the wait is over.
template <typename Transfer>
HidHost::Outcome SimHost::Timed(Transfer transfer) {
    Outcome outcome = Outcome::Failed;
    std::uint64_t wakeUs = 0;
    {
        const std::lock_guard<std::recursive_mutex> hold(mutex_);
        std::uint64_t t = StartUs();
        outcome = transfer(t);
        wakeUs = EndAt(t);
    }
    SleepUntilUs(wakeUs);
    return outcome;
}

HidHost::Outcome SimHost::Write(Handle handle, const Report& report, unsigned timeoutMs) {
    return Timed([&](std::uint64_t& t) { return WriteAt(handle, report, timeoutMs, t); });
}

// The checks go from misuse to unplugged to staged fault, and the first that applies ends the
// write: the chip sees nothing, and no stall, drop or edit is used up.
HidHost::Outcome SimHost::WriteAt(Handle handle, const Report& report, unsigned timeoutMs,
                                  std::uint64_t& t) {
    DeviceId id = -1;
    Device* d = Use(handle, Access::Write, id);
    Event event{Event::Kind::Write, id};
    event.wire = report;
    if (d == nullptr) {
        event.outcome = Outcome::Failed;
    } else if (!d->plugged || handles_[handle].generation != d->generation) {
        event.outcome = Outcome::Gone;
    } else if (auto fault = TakeFault(*d, Access::Write, timeoutMs, t)) {
        event.outcome = *fault;
    } else {
        t += std::uint64_t{transferCostMs_} * 1000;
        std::uint64_t readyUs = 0;
        if (timing_) {
            // Out at the start of the first free frame; the answer is in by the frame's end. On
            // the wall clock the frame starts when the request comes (the chip's link free):
            // a thread that wakes a little late would otherwise miss the boundary it slept for
            // and lose a whole frame at every report.
            const std::uint64_t frame = timing_->frameUs;
            std::uint64_t& outFree = OutFreeUs(*d);
            // The virtual clock rounds up to a frame boundary. With frames of 1000, t at 2300 and
            // the link free, (2300 + 999) / 1000 * 1000 starts the report at 3000 and has its
            // answer ready at 4000. On the wall clock the same report starts at 2300 and is ready
            // at 3300.
            t = wallClock_ ? std::max(t, outFree)
                           : (std::max(t, outFree) + frame - 1) / frame * frame;
            outFree = t + frame;
            readyUs = outFree;
        }
        if (d->chip) {
            // The chip's peripheral and the edit may call back into the simulator (add chips,
            // clear faults): the device stays where it is (devices_ is a deque), and the edit is
            // taken off its queue before it runs.
            Report64 answer =
                timing_ ? d->chip->AnswerAt(Strip(report), t) : d->chip->Answer(Strip(report));
            // Stalls are used up before drops. With one of each staged, the first answer is held,
            // the second is lost, and the third is delivered right behind the first.
            if (d->stalls > 0) {
                --d->stalls;
                d->late.push_back(answer);
            } else if (d->drops > 0) {
                --d->drops;
            } else {
                // A stall ends: its answers come first.
                while (!d->late.empty()) {
                    d->pending.push_back(d->late.front());
                    d->late.pop_front();
                }
                if (!d->edits.empty()) {
                    const std::function<void(Report64&)> edit = std::move(d->edits.front());
                    d->edits.pop_front();
                    edit(answer);
                }
                d->pending.push_back(answer);
                // Without link timing this is 0, so a read need not wait for it.
                d->answerReadyUs = readyUs;
            }
        }
    }
    // The log has the time reached after all costs, not the time of the call.
    Record(event, t);
    return event.outcome;
}

HidHost::Outcome SimHost::Read(Handle handle, Report& report, unsigned timeoutMs) {
    return Timed([&](std::uint64_t& t) { return ReadAt(handle, report, timeoutMs, t); });
}

// Checks in the same order as WriteAt. With nothing pending, the read times out and uses up its
// whole timeout; report is written only when an answer is taken.
HidHost::Outcome SimHost::ReadAt(Handle handle, Report& report, unsigned timeoutMs,
                                 std::uint64_t& t) {
    DeviceId id = -1;
    Device* d = Use(handle, Access::Read, id);
    Event event{Event::Kind::Read, id};
    if (d == nullptr) {
        event.outcome = Outcome::Failed;
    } else if (!d->plugged || handles_[handle].generation != d->generation) {
        event.outcome = Outcome::Gone;
    } else if (auto fault = TakeFault(*d, Access::Read, timeoutMs, t)) {
        event.outcome = *fault;
    } else if (d->pending.empty()) {
        t += std::uint64_t{timeoutMs} * 1000;
        event.outcome = Outcome::TimedOut;
    } else {
        t += std::uint64_t{transferCostMs_} * 1000;
        // An answer can't be read before its frame ends: one ready at 4000 and asked for at 3500
        // is read at 4000, while a read at 4200 stays there.
        t = std::max(t, d->answerReadyUs);
        report[0] = d->inputReportId;
        std::copy(d->pending.front().begin(), d->pending.front().end(), report.begin() + 1);
        d->pending.pop_front();
        event.wire = report;
    }
    Record(event, t);
    return event.outcome;
}

// Logged at the time the sleep starts, unlike transfers. On the virtual clock the call returns at
// once: 20 ms from 5000 just sets the clock to 25000.
void SimHost::SleepMs(unsigned ms) {
    std::uint64_t wakeUs = 0;
    {
        const std::lock_guard<std::recursive_mutex> hold(mutex_);
        const std::uint64_t t = StartUs();
        Event event{Event::Kind::Sleep};
        event.ms = ms;
        Record(event, t);
        wakeUs = EndAt(t + std::uint64_t{ms} * 1000);
    }
    SleepUntilUs(wakeUs);
}

// False means that the serial can't be told. A plugged device without a chip gives true and an
// empty serial instead.
bool SimHost::SerialNumber(const std::u16string& path, std::u16string& serial) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (!serialsKnown_) {
        return false;
    }
    for (DeviceId id : order_) {
        const Device& d = devices_[static_cast<std::size_t>(id)];
        if (d.plugged && d.path == path) {
            serial = d.chip ? d.chip->State().serial : std::u16string();
            return true;
        }
    }
    return false;
}

std::uint64_t SimHost::NowUs() const {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    return StartUs();
}

std::uint64_t SimHost::NowMs() const { return NowUs() / 1000; }

// Frame ends and answer times were counted on the clock in use until now and would mean nothing on
// the other, so they are cleared; otherwise a transfer could wait for a moment far ahead.
void SimHost::SetWallClock(bool on) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    wallClock_ = on;
    outFreeUs_ = 0;
    for (Device& d : devices_) {
        d.outFreeUs = 0;
        d.answerReadyUs = 0;
    }
}

// Affects SerialNumber only: changes told to watches carry the serial either way.
void SimHost::SetSerialsKnown(bool known) {
    const std::lock_guard<std::recursive_mutex> hold(mutex_);
    serialsKnown_ = known;
}

}  // namespace Tarvik::Sim
