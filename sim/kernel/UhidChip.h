// A simulated chip plugged into the Linux kernel through /dev/uhid. The kernel takes it for a
// USB HID device, but no USB stack is involved: writes never block and opens cost nothing.
#pragma once

#include "KernelChip.h"

#include <cstdint>
#include <string>
#include <thread>

namespace Tarvik::Sim {

class UhidChip : public KernelChip {
public:
    // `tag` names the device for the kernel: its name and its physical path
    // "tarvik-uhid-<tag>/input0". Nothing is created until Plug.
    UhidChip(std::uint16_t vid, std::uint16_t pid, std::string tag);
    ~UhidChip() override;

    // False (with errno set) when /dev/uhid cannot be opened or refuses the device.
    bool Plug() override;
    // Destroys the kernel device.
    void Unplug() override;
    bool Plugged() const override { return fd_ >= 0; }
    std::string Phys() const override { return phys_; }

private:
    void Serve(int stopFd);
    void OnOutput(const std::uint8_t* data, std::size_t size);
    void OnGetReport(std::uint32_t id, std::uint8_t rtype);
    void OnSetReport(std::uint32_t id, std::uint8_t rtype, const std::uint8_t* data,
                     std::size_t size);

    std::string name_;
    std::string phys_;
    int fd_ = -1;
    int stopFd_ = -1;
    std::thread server_;
};

}  // namespace Tarvik::Sim
