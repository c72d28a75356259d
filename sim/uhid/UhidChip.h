// A simulated chip plugged into the Linux kernel through /dev/uhid: the kernel sees a real HID
// device (with its /dev/hidrawN node and sysfs entries) whose reports the chip model answers.
// Each chip serves its device on a thread of its own, so any number can run side by side.
#pragma once

#include <tarvik/sim/SimChip.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace Tarvik::Sim {

class UhidChip {
public:
    // `tag` names the device for the kernel: its name and its physical path
    // "tarvik-uhid-<tag>/input0". Nothing is created until Plug.
    UhidChip(std::uint16_t vid, std::uint16_t pid, std::string tag);
    ~UhidChip();
    UhidChip(const UhidChip&) = delete;
    UhidChip& operator=(const UhidChip&) = delete;

    // Creates the kernel device and starts answering. False (with errno set) when /dev/uhid
    // cannot be opened or refuses the device. Plugging a plugged chip does nothing.
    bool Plug();
    // Destroys the kernel device, as pulling the plug would. The chip's state is kept.
    void Unplug();
    bool Plugged() const { return fd_ >= 0; }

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
    const std::string& Phys() const { return phys_; }

private:
    void Serve(int stopFd);
    void OnOutput(const std::uint8_t* data, std::size_t size);
    void OnGetReport(std::uint32_t id, std::uint8_t rtype);
    void OnSetReport(std::uint32_t id, std::uint8_t rtype, const std::uint8_t* data,
                     std::size_t size);
    void Answer(const std::uint8_t* request, std::size_t size);

    std::uint16_t vid_;
    std::uint16_t pid_;
    std::string name_;
    std::string phys_;
    std::mutex mutex_;
    SimChip chip_;
    Report64 lastAnswer_{};
    int fd_ = -1;
    int stopFd_ = -1;
    std::thread server_;
    std::atomic<bool> answering_{true};
    std::atomic<bool> wrongEcho_{false};
    std::atomic<unsigned> requests_{0};
};

}  // namespace Tarvik::Sim
