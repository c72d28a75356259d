// A simulated chip plugged into the Linux kernel as a USB gadget: a HID function made through
// configfs and bound to a USB device controller (the kernel's dummy_hcd in the test guest), so
// that the host side sees a real USB device through usbhid, with its descriptors, strings and
// interface number, and every transfer goes through the USB stack. The chip's side is the
// function's /dev/hidgN node: each read gives one 64-byte output report, each write sends one
// input report.
//
// Needs root, configfs mounted at /sys/kernel/config, and the modules libcomposite, usb_f_hid
// and a device controller (dummy_hcd, with num=N for N chips at once).
#pragma once

#include "KernelChip.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace Tarvik::Sim {

class GadgetChip : public KernelChip {
public:
    // `tag` (letters and digits) names the gadget under /sys/kernel/config/usb_gadget/. Nothing
    // is made until Plug.
    GadgetChip(std::uint16_t vid, std::uint16_t pid, std::string tag);
    ~GadgetChip() override;

    // Makes the gadget (once; IDs and strings from the chip model: manufacturer, product,
    // serial number) and binds it to the first free device controller: the host enumerates it.
    // False (with errno set) when configfs refuses or no controller is free.
    bool Plug() override;
    // Unbinds the gadget from its controller: the host sees the device go.
    void Unplug() override;
    bool Plugged() const override { return !udc_.empty(); }
    // "usb-dummy_hcd.N-1/input0" for the host controller paired with the gadget's controller.
    std::string Phys() const override;

    // While false the chip stops reading its OUT endpoint: the function holds a few reports,
    // then the host's writes wait until the USB stack gives up on them. True reads on.
    void SetReading(bool reading);
    // Each answer is sent this long after its request arrived (0: at once).
    void SetAnswerDelayMs(unsigned ms);

    // Answers made but not yet handed to the function (late ones, or ones the host is not
    // taking because no file on its node is open).
    unsigned Unsent() const { return unsent_; }

    // The USB device's name on the host's side ("B-P", e.g. "1-1"), once plugged; empty when
    // the host has not enumerated it.
    std::string BusId() const;

protected:
    // The USB device's sysfs directory on the host's side, once enumerated; else empty.
    std::string HostDevice() const;

private:
    bool MakeGadget();
    void RemoveGadget();
    bool Bind();
    void Serve();
    void Wake();

    std::string tag_;
    std::string dir_;  // the gadget's configfs directory, once made
    std::string udc_;  // the controller it is bound to, while plugged
    int hidg_ = -1;
    int wakeFd_ = -1;
    std::thread server_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{true};
    std::atomic<unsigned> delayMs_{0};
    std::atomic<unsigned> unsent_{0};
};

}  // namespace Tarvik::Sim
