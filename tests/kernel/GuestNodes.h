// Helpers of the programs that run inside the test guest: plugging emulated chips into the
// kernel and finding their hidraw nodes through sysfs, as the kernel itself shows them.
#pragma once

#include "UhidChip.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Tarvik::Test::Guest {

inline constexpr std::uint16_t kVid = 0x1234;
inline constexpr std::uint16_t kPid = 0x0042;

struct HidrawNode {
    std::string devPath;  // /dev/hidrawN
    std::string uevent;   // the HID device's uevent text (HID_ID=..., HID_PHYS=...)
};

// The hidraw node of the HID device whose HID_PHYS is `phys`, when the kernel shows one.
std::optional<HidrawNode> FindNode(const std::string& phys);
// Waits up to timeoutMs for the node of `phys` to appear (or, with present false, to go).
std::optional<HidrawNode> WaitForNode(const std::string& phys, unsigned timeoutMs = 3000);
bool WaitForNoNode(const std::string& phys, unsigned timeoutMs = 3000);
// Opens a node, retrying for a moment: devtmpfs creates it shortly after the sysfs entry.
int OpenNode(const std::string& devPath, int flags);
// True once the node can be opened (it is closed again).
bool NodeOpens(const std::string& devPath);

// A chip with the test IDs (unless given), plugged and with its node present. The guest's
// deliberate-fault switch (TARVIK_UHID_FAULT=wrong-echo on the kernel command line, which
// the kernel hands to /init's environment) applies to every chip made here.
std::unique_ptr<Sim::UhidChip> PlugChip(const std::string& tag, std::uint16_t vid = kVid,
                                        std::uint16_t pid = kPid);

// Monotonic milliseconds.
std::int64_t NowMs();

}  // namespace Tarvik::Test::Guest
