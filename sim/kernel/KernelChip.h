// A simulated chip plugged into the Linux kernel, whatever carries its reports: the kernel
// sees a real HID device (with its /dev/hidrawN node and sysfs entries) whose reports the chip
// model answers. UhidChip plugs it through /dev/uhid, GadgetChip as a USB gadget on a USB
// device controller, UsbipChip as that gadget reached again through USB/IP. Each chip serves
// its device on a thread of its own, so any number can run side by side.
#pragma once

#include <tarvik/sim/SimChip.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Tarvik::Sim {

// Vendor-defined usage page 0xFF00: one 64-byte input report and one 64-byte output report,
// no report IDs, as the chip describes itself.
inline constexpr std::uint8_t kChipReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor-defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x09, 0x02,        //   Usage (2)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x03,        //   Usage (3)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};
inline constexpr std::size_t kChipReportBytes = 64;

class KernelChip {
public:
    KernelChip(std::uint16_t vid, std::uint16_t pid) : vid_(vid), pid_(pid), chip_(vid, pid) {}
    virtual ~KernelChip() = default;
    KernelChip(const KernelChip&) = delete;
    KernelChip& operator=(const KernelChip&) = delete;

    // Creates the kernel device and starts answering. False (with errno set) when the kernel
    // refuses the device. Plugging a plugged chip does nothing.
    virtual bool Plug() = 0;
    // Removes the kernel device, as pulling the plug would. The chip's state is kept.
    virtual void Unplug() = 0;
    virtual bool Plugged() const = 0;
    // HID_PHYS of the chip's HID device, as the kernel shows it (known once plugged).
    virtual std::string Phys() const = 0;

    // While false the chip takes every request and answers none, as a hung chip would.
    void SetAnswering(bool answering) { answering_ = answering; }
    // Deliberate fault: every answer carries a wrong command echo.
    void SetWrongEcho(bool wrongEcho) { wrongEcho_ = wrongEcho; }

    // Runs f(SimChip&) while the chip answers nothing, to inspect or change its state.
    template <typename F>
    decltype(auto) With(F&& f) {
        std::lock_guard lock(mutex_);
        return f(chip_);
    }

    // Output reports received since the chip was made (answered or not).
    unsigned RequestCount() const { return requests_; }

protected:
    // The chip model's answer to one output report (at most 64 bytes, without a report ID),
    // counted; nothing while the chip is not answering.
    std::optional<Report64> Answer(const std::uint8_t* request, std::size_t size);
    // The latest answer, answered or not (what the control pipe gives for the input report).
    Report64 LastAnswer();
    // The chip model's USB strings as the kernel takes them (UTF-8; the model's strings are
    // ASCII, anything else is given as '?').
    struct UsbStrings {
        std::string manufacturer;
        std::string product;
        std::string serial;
    };
    UsbStrings Strings();

    std::uint16_t vid_;
    std::uint16_t pid_;

private:
    std::mutex mutex_;
    SimChip chip_;
    Report64 lastAnswer_{};
    std::atomic<bool> answering_{true};
    std::atomic<bool> wrongEcho_{false};
    std::atomic<unsigned> requests_{0};
};

}  // namespace Tarvik::Sim
