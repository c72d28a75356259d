/// @file
/// A simulated host: any number of simulated chips (and other HID interfaces) behind the host
/// seam, with plugging, enumeration order, fault injection, a log of everything that crossed the
/// seam, handle accounting and a virtual clock. Nothing really sleeps or waits: a time-out costs
/// its milliseconds on the virtual clock only, unless the wall clock is chosen (SetWallClock).
/// Several links (Bridges, the process-wide link) may use it from several threads at once: every
/// method takes the host's lock. Events() and the chips' state are for reading while no other
/// thread uses the host.
///
/// Link timing (off by default, so that a report costs no time unless a test asks for it) models
/// a full-speed USB link: time runs in frames (1 ms by default), each of which carries one report
/// each way. A request goes out at the start of the first frame in which the link is free, the
/// chip answers within that frame and the answer is the host's at the frame's end: an exchange
/// costs one frame. The chips' SPI engines then take a chunk's bus time (bit rate and delays) to
/// finish it; a poll that comes earlier finds it busy. On the wall clock each chip has a link of
/// its own whose frame starts when a request comes while the link is free, and the thread that
/// waits for a frame, an answer or a sleep really sleeps (outside the host's lock), so that work
/// on several chips from several threads overlaps as it would on real links.
///
///   Tarvik::Sim::SimHost sim;
///   auto chip = sim.AddChip(0x1234, 0x0001);
///   Tarvik::Sim::ScopedHost use(sim);          // the library now talks to `sim`
///   Tarvik::DevSettings settings(0x1234, 0x0001);
#pragma once

#include <tarvik/HidHost.h>
#include <tarvik/sim/SimChip.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Sim {

/// Simulated chips and other HID interfaces behind the host seam.
class SimHost : public HidHost {
public:
    /// A device of this host, numbered from 0 in the order they were added.
    using DeviceId = int;

    /// What happened at the seam.
    struct Event {
        /// The host operation.
        enum class Kind {
            List,   ///< ListHidInterfaces or ListAllHidDevices.
            Open,   ///< Open.
            Close,  ///< Close.
            Write,  ///< Write.
            Read,   ///< Read.
            Sleep,  ///< SleepMs.
        };
        Kind kind;                             ///< The operation.
        DeviceId device = -1;                  ///< Its device; -1 where none is concerned.
        Outcome outcome = Outcome::Completed;  ///< How a transfer ended.
        Report wire{};           ///< Write: the 65 bytes sent; Read: the 65 bytes delivered.
        unsigned ms = 0;         ///< Sleep: its length.
        std::uint64_t atMs = 0;  ///< The virtual time when it happened.
        std::uint64_t atUs = 0;  ///< The same in microseconds.
    };

    /// The link's timing when it is modelled.
    struct LinkTiming {
        /// The length of a frame, which carries one report each way: by default 1 ms, the
        /// interval of a full-speed USB interrupt endpoint.
        unsigned frameUs = 1000;
    };

    /// A host without devices, at virtual time 0.
    SimHost();
    /// Releases the devices; the library must not use the host any more.
    ~SimHost() override;
    SimHost(const SimHost&) = delete;             ///< Not copyable.
    SimHost& operator=(const SimHost&) = delete;  ///< Not copyable.

    /// Adds a plugged-in chip with hardware ID "HID\VID_vvvv&PID_pppp" and a path of its own.
    /// @param vid The USB vendor ID, in the hardware ID and in the chip's key parameters.
    /// @param pid The USB product ID, likewise.
    /// @param prepare When given, sets the chip up (its strings, say) before watches are told
    ///     of it: they see its serial number as prepare left it.
    /// @return The new device.
    DeviceId AddChip(std::uint16_t vid, std::uint16_t pid,
                     const std::function<void(SimChip&)>& prepare = {});
    /// Adds a plugged-in chip under a path and hardware ID of the caller's.
    /// @param vid The USB vendor ID of the chip's key parameters.
    /// @param pid The USB product ID of the chip's key parameters.
    /// @param path The device path the host lists.
    /// @param hardwareId The hardware ID the host lists.
    /// @param prepare As for the other AddChip.
    /// @return The new device.
    DeviceId AddChip(std::uint16_t vid, std::uint16_t pid, std::u16string path,
                     std::u16string hardwareId, const std::function<void(SimChip&)>& prepare = {});
    /// Adds a HID interface without a chip (a keyboard, say): it takes writes and never answers.
    /// @param hardwareId The hardware ID the host lists.
    /// @param path The device path the host lists.
    /// @return The new device.
    DeviceId AddInterface(std::u16string hardwareId, std::u16string path);
    /// The chip of a device.
    /// @param device A device added with AddChip.
    /// @return Its chip.
    SimChip& Chip(DeviceId device);
    /// The path under which a device is listed.
    /// @param device The device.
    /// @return Its path.
    std::u16string Path(DeviceId device) const;

    /// Unplugs a device: it is no longer listed, and its handles report Gone. Watches are told.
    /// @param device The device.
    void Unplug(DeviceId device);
    /// Plugs a device in again. Handles from before stay dead. Watches are told.
    /// @param device The device.
    /// @param newPath A new path, or none to keep the old one.
    void Plug(DeviceId device, std::optional<std::u16string> newPath = std::nullopt);
    /// Whether a device is plugged in.
    /// @param device The device.
    /// @return True when it is.
    bool Plugged(DeviceId device) const;
    /// Sets the enumeration order: the devices named first, then the others in the order they
    /// were added.
    /// @param order The devices to list first; one that does not exist, or one named twice,
    ///     throws std::invalid_argument.
    void SetEnumerationOrder(const std::vector<DeviceId>& order);
    /// Sets byte 0 of every input report a device delivers.
    /// @param device The device.
    /// @param reportId The report ID (0 by default).
    void SetInputReportId(DeviceId device, std::uint8_t reportId);
    /// Sets the virtual time each completed transfer takes.
    /// @param ms Milliseconds (0 by default).
    void SetTransferCostMs(unsigned ms) { transferCostMs_ = ms; }
    /// Models the link's timing and the SPI engines' bus time (see above), or neither.
    /// @param timing The frames (a length of 0 counts as 1 us); nullopt, the default, for none.
    void SetLinkTiming(std::optional<LinkTiming> timing);
    /// The link's timing.
    /// @return The frames when the timing is modelled, else nullopt.
    std::optional<LinkTiming> GetLinkTiming() const { return timing_; }

    /// Makes a device's next transfers in one direction fail: each ends with the outcome and
    /// nothing moves. A time-out costs the transfer's time-out on the virtual clock. A failed,
    /// timed-out or lost read leaves the answer that was waiting queued, as real hosts do, for a
    /// reader that stays open.
    /// @param device The device.
    /// @param direction Access::Write or Access::Read.
    /// @param outcome Outcome::TimedOut, Outcome::Failed or Outcome::Gone (Completed throws
    ///     std::invalid_argument).
    /// @param count How many transfers fail (a negative count throws std::invalid_argument).
    void FailNext(DeviceId device, Access direction, Outcome outcome, int count = 1);
    /// Lets the chip take its next requests without answering them in time (their reads time
    /// out), then answer all of them late, in order, when the next request after them arrives,
    /// before its answer to that one: a chip that stalled and resumed.
    /// @param device The device.
    /// @param count How many requests are answered late (a negative count throws
    ///     std::invalid_argument).
    void StallNextAnswers(DeviceId device, int count = 1);
    /// Delivers an input report that no request of this host asked for to the device's readers
    /// (the answer to another process's request, which the kernel copies to every reader).
    /// @param device The device.
    /// @param report The 64-byte report.
    void DeliverUnasked(DeviceId device, const Report64& report);
    /// Lets another process hold a device or let it go: while it is held, every Claim of it is
    /// refused with kDeviceInUse.
    /// @param device The device.
    /// @param held True while the other process holds it.
    void HoldElsewhere(DeviceId device, bool held);
    /// Whether one of this host's open handles claims a device.
    /// @param device The device.
    /// @return True while a claim is held.
    bool Claimed(DeviceId device) const;
    /// Makes every Open of a device fail (a missing permission, say).
    /// @param device The device.
    /// @param error What LastOpenError() reports; 0 lets the opens succeed again.
    void SetOpenError(DeviceId device, int error);
    /// Passes the chip's next answers through an edit before they are delivered. The edit, like
    /// the chip's SPI peripheral, may call this host's methods (add chips, clear faults).
    /// @param device The device.
    /// @param edit Changes an answer in place.
    /// @param count How many answers it edits (a negative count throws std::invalid_argument).
    void EditNextAnswers(DeviceId device, std::function<void(Report64&)> edit, int count = 1);
    /// Lets the chip take its next requests without answering them (the reads time out).
    /// @param device The device.
    /// @param count How many requests go unanswered (a negative count throws
    ///     std::invalid_argument).
    void DropNextAnswers(DeviceId device, int count = 1);
    /// Forgets every pending fault, edit and drop.
    void ClearFaults();

    /// Everything that crossed the seam.
    /// @return The events, in order.
    const std::vector<Event>& Events() const { return events_; }
    /// Forgets the events seen so far.
    void ClearEvents() { events_.clear(); }
    /// The requests that reached a device.
    /// @param device The device.
    /// @return The 64-byte requests (report ID dropped), in order.
    std::vector<Report64> Requests(DeviceId device) const;
    /// The answers a device delivered.
    /// @param device The device.
    /// @return The 64-byte answers (report ID dropped), in order.
    std::vector<Report64> Answers(DeviceId device) const;
    /// The requests that reached any device.
    /// @return The 64-byte requests, in order.
    std::vector<Report64> AllRequests() const;
    /// The waits the library asked for.
    /// @return Their lengths in milliseconds, in order.
    std::vector<unsigned> Sleeps() const;
    /// How often the interfaces were listed.
    /// @return The number of ListHidInterfaces and ListAllHidDevices calls.
    int Enumerations() const;
    /// The clock: the virtual clock, or on the wall clock the real time since the host was made.
    /// @return Milliseconds.
    std::uint64_t NowMs() const;
    /// The clock in microseconds.
    /// @return Microseconds.
    std::uint64_t NowUs() const;
    /// Lets time pass for real instead of on the virtual clock: every cost of the link timing,
    /// every time-out and every SleepMs is slept by the calling thread, and each chip's link has
    /// frames of its own.
    /// @param on True for the wall clock; false (the default) for the virtual clock.
    void SetWallClock(bool on);
    /// Whether SerialNumber tells the chips' serial numbers, as a host that reads them from the
    /// system's device records does.
    /// @param known True (the default) to tell them; false for a host that knows none.
    void SetSerialsKnown(bool known);
    /// The handles open now.
    /// @return Their number.
    int OpenHandles() const;
    /// Misuse seen at the seam: a handle closed twice, closed unknown, used after close or in
    /// the wrong direction.
    /// @return One line per misuse; empty when all was well.
    const std::vector<std::string>& Problems() const { return problems_; }

    /// @copydoc HidHost::ListHidInterfaces
    std::vector<Interface> ListHidInterfaces() override;
    /// The devices that ListHidInterfaces lists, with the IDs their hardware IDs name and, for
    /// a chip, its USB product string as a system keeps it after enumeration; nothing reaches
    /// any device.
    /// @return The plugged devices, in enumeration order.
    std::vector<DeviceInfo> ListAllHidDevices() override;
    /// @copydoc HidHost::Open
    Handle Open(const std::u16string& path, Access access) override;
    /// @copydoc HidHost::Write
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override;
    /// @copydoc HidHost::Read
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override;
    /// @copydoc HidHost::Close
    void Close(Handle handle) override;
    /// Advances the virtual clock; nothing really waits.
    /// @param ms Milliseconds.
    void SleepMs(unsigned ms) override;
    /// @copydoc HidHost::Claim
    bool Claim(Handle handle, const std::u16string& path) override;
    /// A watch of this host's devices, told by AddChip, AddInterface, Plug and Unplug as they
    /// happen, on the thread that calls them (a chip's serial number is its state's at that
    /// moment). It crosses nothing at the seam (Events() shows nothing of it) and ends, its Wait
    /// returning false, when the host is destroyed.
    /// @return The watch.
    std::unique_ptr<HidInterfaceWatch> WatchHidInterfaces() override;
    /// Takes the queued answers without taking injected faults; each one is logged as a
    /// completed read. Nothing is ever on its way in the simulator, so nothing is waited for.
    /// @param handle A handle opened for Access::Read.
    /// @param quietMs Not used.
    /// @return How many were taken.
    int Drain(Handle handle, unsigned quietMs) override;
    /// The serial number of the chip under a path, from its state, as a host that knows the
    /// device descriptors tells it without opening the chip.
    /// @param path A listed path.
    /// @param serial Receives the chip's serial number (empty for an interface without a chip).
    /// @return True for a plugged-in device while serial numbers are known (SetSerialsKnown).
    bool SerialNumber(const std::u16string& path, std::u16string& serial) override;
    /// Why the most recent Open or Claim failed.
    /// @return kDeviceInUse after a refused claim, 2 (ENOENT, ERROR_FILE_NOT_FOUND) for a path
    ///         that is not there, the error set with SetOpenError, 0 after a successful one.
    int LastOpenError() const override { return lastOpenError_; }

    struct WatchQueue;  ///< What a watch has been told and not yet taken.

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
        std::uint64_t answerReadyUs = 0;  // link timing: when the last answer is the host's
        std::uint64_t outFreeUs = 0;      // on the wall clock: when this chip's link is free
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

    // A device added, unannounced.
    DeviceId AddDevice(std::u16string hardwareId, std::u16string path);
    // Tells every watch of a device that came or went.
    void Announce(const Device& device, bool arrived);

    Device& At(DeviceId device);
    const Device& At(DeviceId device) const;
    void Record(Event event);
    void Record(Event event, std::uint64_t atUs);
    // The completed reports of one kind, of one device or of all, report ID dropped.
    std::vector<Report64> Reports(Event::Kind kind, std::optional<DeviceId> device) const;
    // The handle's device when it may be used for `direction`, or null (a problem recorded).
    Device* Use(Handle handle, Access direction, DeviceId& device);
    // A pending fault of the direction, taken; a time-out moves `t` on by its length.
    std::optional<Outcome> TakeFault(Device& device, Access direction, unsigned timeoutMs,
                                     std::uint64_t& t);
    // The transfers under the lock, the call's clock starting at `t` and moved on by their cost.
    Outcome WriteAt(Handle handle, const Report& report, unsigned timeoutMs, std::uint64_t& t);
    Outcome ReadAt(Handle handle, Report& report, unsigned timeoutMs, std::uint64_t& t);
    std::uint64_t WallUs() const;
    // The clock at which a call starts.
    std::uint64_t StartUs() const;
    // Ends a call at `t`: the virtual clock moves there; on the wall clock the result is when
    // the caller wakes (0: at once).
    std::uint64_t EndAt(std::uint64_t t);
    void SleepUntilUs(std::uint64_t wakeUs) const;
    // Runs transfer(t) under the lock from the call's start; then, on the wall clock, sleeps
    // until the time it took the clock to.
    template <typename Transfer>
    Outcome Timed(Transfer transfer);
    // When the link of a device's next request is free.
    std::uint64_t& OutFreeUs(Device& device);

    std::deque<Device> devices_;  // a deque: a device stays put while chips are added
    std::vector<DeviceId> order_;
    std::map<Handle, OpenHandle> handles_;
    int openHandles_ = 0;  // kept with every open and close, so that counting is cheap
    Handle nextHandle_ = 100;
    std::vector<Event> events_;
    std::vector<std::string> problems_;
    std::uint64_t nowUs_ = 0;
    unsigned transferCostMs_ = 0;
    int lastOpenError_ = 0;
    std::optional<LinkTiming> timing_;
    std::uint64_t outFreeUs_ = 0;  // link timing: when the next request can go out
    bool wallClock_ = false;
    bool serialsKnown_ = true;
    std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
    mutable std::recursive_mutex mutex_;
    std::vector<std::weak_ptr<WatchQueue>> watches_;
};

/// Makes a host the library's host for the scope's lifetime, then restores the previous one.
class ScopedHost {
public:
    /// Makes host the library's host (UseHidHost).
    /// @param host The host; it must outlive this object.
    explicit ScopedHost(HidHost& host) : previous_(UseHidHost(&host)) {}
    /// Restores the host that was in use before.
    ~ScopedHost() { UseHidHost(previous_); }
    ScopedHost(const ScopedHost&) = delete;             ///< Not copyable.
    ScopedHost& operator=(const ScopedHost&) = delete;  ///< Not copyable.

private:
    HidHost* previous_;
};

}  // namespace Tarvik::Sim
