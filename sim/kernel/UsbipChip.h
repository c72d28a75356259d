// A gadget chip reached through USB/IP, the kernel's own way to use a USB device of another
// machine: the gadget's USB device is handed to usbip-host (the exporting side) and attached
// to the virtual host controller vhci_hcd (the importing side) over a TCP connection on the
// loopback, so that every transfer crosses the network stack. The host then sees the chip a
// second time, as "usb-vhci_hcd.0-P/input0"; the controller's own view of it is unbound.
//
// While attached, the chip keeps a file open on the imported device's hidraw node, so that the
// host never cancels the device's interrupt IN transfer while reports are still arriving (see
// HoldNode in UsbipChip.cpp for the kernel fault this avoids).
//
// Needs what GadgetChip needs and the modules usbip-core, usbip-host and vhci-hcd.
#pragma once

#include "GadgetChip.h"

namespace Tarvik::Sim {

class UsbipChip : public GadgetChip {
public:
    using GadgetChip::GadgetChip;
    ~UsbipChip() override;

    // Plugs the gadget, waits for the host to enumerate it, exports and attaches it.
    bool Plug() override;
    // Detaches the remote device, then unplugs the gadget.
    void Unplug() override;
    bool Plugged() const override { return port_ >= 0; }
    std::string Phys() const override;

private:
    bool Export();
    bool HoldNode();
    void WaitExportIdle() const;
    std::string RemoteDevice() const;

    std::string busId_;  // the exported device, while plugged
    int port_ = -1;      // the virtual controller's port it is attached to
    int holder_ = -1;    // a file on the imported device's hidraw node, while attached
};

}  // namespace Tarvik::Sim
