// A simulated host: any number of simulated chips (and other HID interfaces) behind the host
// seam, with plugging, enumeration order, fault injection, a log of everything that crossed the
// seam, handle accounting and a virtual clock. Nothing really sleeps or waits: a time-out costs
// its milliseconds on the virtual clock only.
//
//   Tarvik::Sim::SimHost sim;
//   auto chip = sim.AddChip(0x1234, 0x0001);
//   Tarvik::Sim::ScopedHost use(sim);          // the library now talks to `sim`
//   Tarvik::DevSettings settings(0x1234, 0x0001);
#pragma once

#include <tarvik/HidHost.h>
#include <tarvik/sim/SimChip.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Sim {

class SimHost : public HidHost {
public:
    using DeviceId = int;

    // What happened at the seam, in order.
    struct Event {
        enum class Kind { List, Open, Close, Write, Read, Sleep };
        Kind kind;
        DeviceId device = -1;  // -1 where no device is concerned
        Outcome outcome = Outcome::Completed;
        Report wire{};           // Write: the 65 bytes sent; Read: the 65 bytes delivered
        unsigned ms = 0;         // Sleep: its length
        std::uint64_t atMs = 0;  // virtual time when it happened
    };

    SimHost();
    ~SimHost() override;
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // A chip with hardware ID "HID\VID_vvvv&PID_pppp" and a path of its own, plugged in.
    DeviceId AddChip(std::uint16_t vid, std::uint16_t pid);
    DeviceId AddChip(std::uint16_t vid, std::uint16_t pid, std::u16string path,
                     std::u16string hardwareId);
    // A HID interface without a chip (a keyboard, say): it takes writes and never answers.
    DeviceId AddInterface(std::u16string hardwareId, std::u16string path);
    SimChip& Chip(DeviceId device);
    std::u16string Path(DeviceId device) const;

    void Unplug(DeviceId device);
    // Plugs the device in again, under its old path or a new one. Handles from before stay dead.
    void Plug(DeviceId device, std::optional<std::u16string> newPath = std::nullopt);
    bool Plugged(DeviceId device) const;
    // Enumeration order of the devices named; the others follow in the order they were added.
    void SetEnumerationOrder(const std::vector<DeviceId>& order);
    // Byte 0 of every input report the device delivers (the report ID, 0 by default).
    void SetInputReportId(DeviceId device, std::uint8_t reportId);
    // Virtual milliseconds that each completed transfer takes (0 by default).
    void SetTransferCostMs(unsigned ms) { transferCostMs_ = ms; }

    // Fault injection for the device's next `count` transfers in one direction: the transfer
    // ends with `outcome` (TimedOut, Failed or Gone) and nothing moves. A time-out costs the
    // transfer's time-out on the virtual clock. A failed, timed-out or lost read leaves the
    // answer that was waiting queued, as real hosts do, for a reader that stays open.
    void FailNext(DeviceId device, Access direction, Outcome outcome, int count = 1);
    // The chip takes its next `count` requests without answering them in time (their reads
    // time out), then answers all of them late, in order, when the next request after them
    // arrives, before its answer to that one: a chip that stalled and resumed.
    void StallNextAnswers(DeviceId device, int count = 1);
    // An input report that no request of this host asked for arrives on the device's readers
    // (the answer to another process's request, which the kernel copies to every reader).
    void DeliverUnasked(DeviceId device, const Report64& report);
    // Another process holds the device (true) or lets it go (false): while held, every Claim of
    // it is refused with kDeviceInUse.
    void HoldElsewhere(DeviceId device, bool held);
    // True while one of this host's open handles claims the device.
    bool Claimed(DeviceId device) const;
    // Every Open of the device fails with `error` (a permission error, say), until set to 0.
    void SetOpenError(DeviceId device, int error);
    // The chip's next `count` answers pass through `edit` before they are delivered.
    void EditNextAnswers(DeviceId device, std::function<void(Report64&)> edit, int count = 1);
    // The chip takes its next `count` requests and does not answer them (the read times out).
    void DropNextAnswers(DeviceId device, int count = 1);
    // Forgets every pending fault.
    void ClearFaults();

    // Observation.
    const std::vector<Event>& Events() const { return events_; }
    void ClearEvents() { events_.clear(); }
    // The 64-byte requests that reached the device (report ID dropped), in order.
    std::vector<Report64> Requests(DeviceId device) const;
    // The 64-byte answers that the device delivered (report ID dropped), in order.
    std::vector<Report64> Answers(DeviceId device) const;
    // Every request that reached any device, in order.
    std::vector<Report64> AllRequests() const;
    std::vector<unsigned> Sleeps() const;
    int Enumerations() const;
    std::uint64_t NowMs() const { return nowMs_; }
    int OpenHandles() const;
    // Misuse seen at the seam: a handle closed twice, closed unknown, used after close or in
    // the wrong direction. Empty when all was well.
    const std::vector<std::string>& Problems() const { return problems_; }

    // HidHost.
    std::vector<Interface> ListHidInterfaces() override;
    Handle Open(const std::u16string& path, Access access) override;
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override;
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override;
    void Close(Handle handle) override;
    void SleepMs(unsigned ms) override;
    bool Claim(Handle handle, const std::u16string& path) override;
    // Takes the queued answers without waiting and without taking injected faults; each one is
    // logged as a completed read.
    int Drain(Handle handle) override;
    // kDeviceInUse after a refused claim, ENOENT (2) for a path that is not there, the error set
    // with SetOpenError, 0 after a successful open or claim.
    int LastOpenError() const override { return lastOpenError_; }

private:
    struct Fault {
        Access direction;
        Outcome outcome;
    };
    struct Device {
        std::u16string hardwareId;
        std::u16string path;
        std::unique_ptr<SimChip> chip;  // null for an interface without a chip
        bool plugged = true;
        unsigned generation = 0;  // bumped at every plug, so old handles stay dead
        std::uint8_t inputReportId = 0;
        std::deque<Report64> pending;  // answers waiting to be read
        std::deque<Report64> late;     // answers of a stall, delivered at its end
        int stalls = 0;
        bool heldElsewhere = false;
        int openError = 0;
        std::deque<Fault> faults;
        std::deque<std::function<void(Report64&)>> edits;
        int drops = 0;
    };
    struct OpenHandle {
        DeviceId device;
        Access access;
        unsigned generation;
        bool open;
        bool claims = false;
    };

    Device& At(DeviceId device);
    const Device& At(DeviceId device) const;
    void Record(Event event);
    // The completed reports of one kind, of one device or of all, report ID dropped.
    std::vector<Report64> Reports(Event::Kind kind, std::optional<DeviceId> device) const;
    // The handle's device when it may be used for `direction`, or null (a problem recorded).
    Device* Use(Handle handle, Access direction, DeviceId& device);
    std::optional<Outcome> TakeFault(Device& device, Access direction, unsigned timeoutMs);

    std::vector<Device> devices_;
    std::vector<DeviceId> order_;
    std::map<Handle, OpenHandle> handles_;
    int openHandles_ = 0;  // kept with every open and close, so that counting is cheap
    Handle nextHandle_ = 100;
    std::vector<Event> events_;
    std::vector<std::string> problems_;
    std::uint64_t nowMs_ = 0;
    unsigned transferCostMs_ = 0;
    int lastOpenError_ = 0;
};

// Makes a host the library's host for the scope's lifetime, then restores the previous one.
class ScopedHost {
public:
    explicit ScopedHost(HidHost& host) : previous_(UseHidHost(&host)) {}
    ~ScopedHost() { UseHidHost(previous_); }
    ScopedHost(const ScopedHost&) = delete;
    ScopedHost& operator=(const ScopedHost&) = delete;

private:
    HidHost* previous_;
};

}  // namespace Tarvik::Sim
