// Helpers of the programs that run inside the test guest: plugging emulated chips into the
// kernel and finding their hidraw nodes through sysfs, as the kernel itself shows them.
#pragma once

#include "KernelChips.h"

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
// Waits up to timeoutMs for the node of `phys` to appear (WaitForNoNode: to go). A USB chip
// takes about half a second to enumerate under software emulation.
std::optional<HidrawNode> WaitForNode(const std::string& phys, unsigned timeoutMs = 10000);
bool WaitForNoNode(const std::string& phys, unsigned timeoutMs = 10000);
// Opens a node, retrying for a moment: devtmpfs creates it shortly after the sysfs entry.
int OpenNode(const std::string& devPath, int flags);
// True once the node can be opened (it is closed again).
bool NodeOpens(const std::string& devPath);

// How the guest's chips are plugged: TARVIK_GUEST_CHIP=uhid (the default), gadget or usbip.
Sim::Transport GuestTransport();

// A chip with the test IDs (unless given), of the guest's transport unless given, not yet
// plugged. The guest's deliberate-fault switch (TARVIK_UHID_FAULT=wrong-echo on the kernel
// command line, which the kernel hands to /init's environment) applies to every chip made here.
std::unique_ptr<Sim::KernelChip> MakeChip(const std::string& tag, std::uint16_t vid = kVid,
                                          std::uint16_t pid = kPid,
                                          Sim::Transport transport = GuestTransport());
// Plugs the chip and waits for its node: false when either fails.
bool PlugAndWait(Sim::KernelChip& chip);
// MakeChip, then PlugAndWait: null when that fails.
std::unique_ptr<Sim::KernelChip> PlugChip(const std::string& tag, std::uint16_t vid = kVid,
                                          std::uint16_t pid = kPid,
                                          Sim::Transport transport = GuestTransport());

// Monotonic milliseconds.
std::int64_t NowMs();

}  // namespace Tarvik::Test::Guest
