/// @file
/// The host seam's part for watching: how a host tells of HID interfaces that come and go.
/// The chip watch (<tarvik/watch/ChipWatch.h>) is built on it; a host gives one through
/// HidHost::WatchHidInterfaces, and a host that gives none is listed at an interval instead.
#pragma once

#include <tarvik/Export.h>

#include <string>
#include <vector>

namespace Tarvik {

/// The interval, in milliseconds, at which a host that cannot tell of changes (or whose system
/// refuses to) is listed instead: short enough that a chip plugged in is seen within a tenth of
/// a second, long enough that listing costs nothing to speak of.
inline constexpr unsigned kHidInterfacePollMs = 100;

/// One HID interface that came or went.
struct HidInterfaceChange {
    bool arrived = true;        ///< True: it is there now; false: it went.
    bool present = false;       ///< An arrival that only says it was there when the watch was made.
    std::u16string hardwareId;  ///< As HidHost::ListHidInterfaces gives it; may be empty when
                                ///< it went.
    std::u16string path;        ///< As HidHost::ListHidInterfaces gives it.
    std::u16string serial;      ///< USB serial number, as the host knows it without opening
                                ///< the device; empty when it does not (or when it went).
};

/// A host's watch of its HID interfaces, from its making until it is destroyed. Its Wait is
/// called from one thread (the chip watch's own), and Wake from any thread, also during a
/// Wait. Nothing of it throws.
class TARVIK_INTERFACE_API HidInterfaceWatch {
public:
    /// Ends the watch; no Wait may be in progress.
    virtual ~HidInterfaceWatch() = default;
    /// Waits until changes are there, Wake was called or timeoutMs passed, and appends the
    /// changes. The first call gives the interfaces present when the watch was made, as
    /// arrivals with `present` set, before any change after that; every later arrival or
    /// departure comes once, in the order the host saw them.
    /// @param changes Receives the changes (appended).
    /// @param timeoutMs The longest wait; 0 only takes what is there.
    /// @return False once the watch cannot go on (its source broke, its host went away); true
    ///         otherwise, also when nothing came.
    virtual bool Wait(std::vector<HidInterfaceChange>& changes, unsigned timeoutMs) = 0;
    /// Makes a Wait in progress, or the next one, return promptly. Callable from any thread.
    virtual void Wake() = 0;
};

}  // namespace Tarvik
