// The device link: the process-wide device table, the selected device and its connection, and
// the transport that moves one report to or from it. DevCom holds no data; every object works
// on the same link state.
#pragma once

#include "link/Report.h"

#include <cstddef>
#include <cstdint>

namespace Tarvik::detail {

inline constexpr int kMaxDevices = 64;
inline constexpr std::size_t kPathUnits = 256;         // a path row: 255 units and a zero
inline constexpr std::size_t kPathCompareBytes = 200;  // narrow text of GetSelectedDevInfo
inline constexpr std::size_t kHardwareIdBytes = 100;   // narrow hardware-ID text that is matched
// The bound of every report transfer: a chip answers within milliseconds, and one that stops
// answering costs an exchange at most about two seconds (write and read), which callers rely on.
inline constexpr unsigned kTransferTimeoutMs = 1000;
// After a transfer that failed or met an answer that was not its own, how long the link goes on
// taking reports until none comes: answers still on their way (the call's own, behind a late
// one) are gone before the next request. Waited once until the link is in step again. 100 ms is
// a hundred 1 ms USB frames, far more than an answer already on its way needs to arrive, and it
// is spent only after a failure.
inline constexpr unsigned kStraySettleMs = 100;

class DevCom {
public:
    // Stores the IDs, closes every handle the link still holds, empties the device table and
    // marks the link not connected. No I/O.
    void InitLink(std::uint32_t vendorID, std::uint32_t productID);
    // 1 when the request was sent, 0 otherwise. Runs a discovery pass when not connected; while
    // the link is out of step, drains the read handle first.
    std::uint8_t WriteReport(const Report64& request);
    // 1 when an answer was received into `answer`, 0 otherwise (then `answer` is untouched).
    // While the link is out of step, an answer with further reports queued behind it is not
    // trusted (0, the reports drained); one with none behind it puts the link back in step.
    std::uint8_t ReadReport(Report64& answer);
    // One discovery pass; returns the new connection flag: the selected device is present under
    // the selected path, both its handles are open and it is claimed for this process.
    bool DiscoverDevices();
    // The answer just read was not this exchange's (a wrong echo): whatever is queued or still
    // arrives within kStraySettleMs is drained now, and again before the next request.
    void LoseStep();
    // Enters `path` into the table; 1 when a slot was added, 0 when the path was already there.
    // `slot` receives the slot index, or -1 when the table is full.
    int RegisterDevPath(const char16_t* path, int* slot);

    // Selection, for DevSpecial.
    int GetDevCount();
    int GetSelectedDevNum();
    // The selected path as the host's narrow text (UTF-8, the ANSI code page on Windows), at
    // most kPathCompareBytes bytes plus a zero.
    void GetSelectedDevPath(char* out);
    int SelectDev(int devNum);

    // Forgets the handles opened on the previous host (which may no longer exist) and drops
    // the connection, so that the next exchange discovers on the host now in use.
    void HostChanged(bool previousWasSystemHost);
};

extern DevCom LowLvlCom;

// A count that moves on whenever the link may since reach another chip, or the same chip anew:
// InitLink, every discovery pass, every selection, a change of host and a dropped connection.
// What the library learnt from the chip under one value may be stale under the next.
std::uint64_t LinkGeneration();

}  // namespace Tarvik::detail
