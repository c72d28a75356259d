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
inline constexpr std::size_t kPathCompareBytes = 200;  // narrow comparisons and GetSelectedDevInfo
inline constexpr std::size_t kHardwareIdBytes = 100;   // narrow hardware-ID text that is matched
inline constexpr unsigned kTransferTimeoutMs = 1000;

class DevCom {
public:
    // Stores the IDs, closes every handle the link still holds, empties the device table and
    // marks the link not connected. No I/O.
    void InitLink(std::uint32_t vendorID, std::uint32_t productID);
    // 1 when the request was sent, 0 otherwise. Runs a discovery pass when not connected.
    std::uint8_t WriteReport(const Report64& request);
    // 1 when an answer was received into `answer`, 0 otherwise (then `answer` is untouched).
    std::uint8_t ReadReport(Report64& answer);
    // One discovery pass; returns the new connection flag.
    bool DiscoverDevices();
    // Enters `path` into the table; 1 when a slot was added, 0 when the path was already there.
    // `slot` receives the slot index, or -1 when the table is full.
    int RegisterDevPath(const char16_t* path, int* slot);

    // Selection, for DevSpecial.
    int GetDevCount();
    int GetSelectedDevNum();
    // The selected path as UTF-8, at most kPathCompareBytes bytes plus a zero.
    void GetSelectedDevPath(char* out);
    int SelectDev(int devNum);

    // Forgets the handles opened on the previous host (which may no longer exist) and drops
    // the connection, so that the next exchange discovers on the host now in use.
    void HostChanged(bool previousWasSystemHost);
};

extern DevCom LowLvlCom;

}  // namespace Tarvik::detail
