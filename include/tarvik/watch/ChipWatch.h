/// @file
/// Watching for chips: arrivals and departures of the chips with one vendor and product ID,
/// with their serial numbers and device paths, as the host sees them come and go. An
/// extension: it sends nothing to any chip and changes no described operation.
///
/// A watch delivers its events either to a callback, on a thread of the watch's own, or into a
/// queue that the caller takes them from with Next; the queue has a descriptor that is
/// readable while events wait (for select, poll and event loops). How the host is watched:
/// - Linux (hidraw): the kernel's uevents over netlink, for the hidraw subsystem; the identity of
///   a node (IDs, serial number) is read from sysfs when it arrives and remembered for its
///   departure. Where the system refuses the netlink socket, sysfs every kChipWatchPollMs.
/// - Windows: device interface notifications for the HID interface class, to a message-only
///   window of the watch's own.
/// - hidapi: its enumeration, every kChipWatchPollMs.
/// - The simulator: AddChip, Plug and Unplug raise the events as they happen.
/// - Any other host (a caller's, without HidHost::WatchHidInterfaces): its listing, every
///   kChipWatchPollMs, one call at a time with the library's calls.
///
/// Every wait in a watch is bounded, Stop returns promptly (once a callback in progress has
/// returned), and nothing throws: every operation returns an integer.
///
///   Tarvik::ChipWatch watch;
///   watch.Start(0x1234, 0x0042);
///   Tarvik::ChipEvent event;
///   while (watch.Next(event, 1000) >= 0) { ... }
#pragma once

#include <tarvik/Export.h>
#include <tarvik/HidInterfaceWatch.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Tarvik {

/// The interval at which a host that cannot tell of changes is listed, in milliseconds.
inline constexpr unsigned kChipWatchPollMs = kHidInterfacePollMs;
/// The most events a watch queues for Next; beyond it the oldest are dropped (and counted).
inline constexpr std::size_t kChipWatchQueueLimit = 4096;

/// What happened to a chip.
enum class ChipEventKind : int {
    Arrived = 0,   ///< The chip is attached.
    Departed = 1,  ///< The chip went.
};

/// One arrival or departure.
struct ChipEvent {
    ChipEventKind kind = ChipEventKind::Arrived;  ///< Arrived or departed.
    bool present = false;   ///< An arrival that says the chip was attached when the watch began.
    std::uint16_t vid = 0;  ///< The chip's USB vendor ID.
    std::uint16_t pid = 0;  ///< The chip's USB product ID.
    std::string serial;     ///< Its USB serial number (UTF-8) as the host knows it without
                            ///< opening the chip, and as it was at the arrival; empty when the
                            ///< host does not tell.
    std::string path;       ///< Its device path (UTF-8), as DevSpecial::GetSelectedDevInfo
                            ///< names it once selected.
    std::uint64_t dropped = 0;  ///< Events dropped just before this one (a full queue).
};

/// The name of an event kind.
/// @param kind The kind.
/// @return "arrived" or "departed" ("" for a value outside ChipEventKind).
TARVIK_API const char* ChipEventKindName(ChipEventKind kind);

/// What a watch looks for.
struct ChipWatchOptions {
    bool present = true;  ///< First report the chips already attached (`present` set).
    std::string serial;   ///< Only chips with this serial number (UTF-8); empty: all. A
                          ///< chip whose serial number the host does not tell passes.
};

/// A watch for the chips with one vendor and product ID on the host the library uses when it
/// starts (CurrentHidHost), which must outlive it (the system's own always does; a simulated
/// host that goes first ends it). Movable, not copyable; destroying it stops it. Next and Stop
/// may be called from different threads at once (Stop ends a Next that waits); Start, moving
/// and destroying must not overlap another call on the same watch.
class TARVIK_API ChipWatch {
public:
    /// Called for each event, on the watch's own thread, one at a time. An exception it throws
    /// is caught and dropped. It may call Stop (the watch then ends once it returns).
    using Callback = std::function<void(const ChipEvent&)>;

    /// A watch that is not running.
    ChipWatch() noexcept;
    /// Stops the watch.
    ~ChipWatch();
    /// Takes over a watch, running or not; `other` is left not running.
    /// @param other The watch.
    ChipWatch(ChipWatch&& other) noexcept;
    /// Stops this watch and takes over `other`.
    /// @param other The watch.
    /// @return This watch.
    ChipWatch& operator=(ChipWatch&& other) noexcept;
    ChipWatch(const ChipWatch&) = delete;             ///< Not copyable.
    ChipWatch& operator=(const ChipWatch&) = delete;  ///< Not copyable.

    /// Starts watching; the events queue up for Next and make Descriptor readable. The chips
    /// already attached (with options.present) are queued before this returns, and every
    /// change after it is seen.
    /// @param vid The USB vendor ID.
    /// @param pid The USB product ID.
    /// @param options What to look for.
    /// @return 0; ERR_WATCH_RUNNING when the watch runs already; ERR_WATCH_UNAVAILABLE when the
    ///         system refused what the watch needs (its thread, its descriptor).
    int Start(std::uint16_t vid, std::uint16_t pid, const ChipWatchOptions& options = {});
    /// Starts watching with a callback, which gets every event on the watch's own thread (the
    /// chips already attached first, with options.present). Next and Descriptor then have
    /// nothing to give.
    /// @param vid The USB vendor ID.
    /// @param pid The USB product ID.
    /// @param callback Called for each event.
    /// @param options What to look for.
    /// @return As Start without a callback; ERR_PARAM_1 for an empty callback.
    int Start(std::uint16_t vid, std::uint16_t pid, Callback callback,
              const ChipWatchOptions& options = {});
    /// Takes the next queued event, waiting for one up to timeoutMs.
    /// @param event Receives the event when the result is 1.
    /// @param timeoutMs The longest wait; 0 only takes one that is queued.
    /// @return 1 with an event; 0 when none came in time; ERR_WATCH_NOT_RUNNING when the watch
    ///         is not running (or delivers to a callback); ERR_WATCH_ENDED once the queue is
    ///         empty after the host's watch broke (its host went away, say).
    int Next(ChipEvent& event, unsigned timeoutMs);
    /// A descriptor that is readable while Next has something to give (an event, or the end):
    /// on POSIX a file descriptor for select and poll, on Windows an event handle for the
    /// wait functions. Only Next empties it; never read it or close it.
    /// @return The descriptor, or -1 when the watch is not running or delivers to a callback.
    std::intptr_t Descriptor() const;
    /// Stops the watch: no event is delivered once this returns (from a callback: once that
    /// callback returns). Events still queued are dropped.
    /// @return 0, also when the watch was not running.
    int Stop();
    /// Whether the watch runs.
    /// @return True between a successful Start and Stop, also after its host's watch broke.
    bool Running() const;

private:
    struct State;
    int Begin(std::uint16_t vid, std::uint16_t pid, Callback callback,
              const ChipWatchOptions& options);
    std::shared_ptr<State> state_;
};

}  // namespace Tarvik
