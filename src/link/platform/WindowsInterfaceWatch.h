// The Windows host's watch of its HID interfaces: device interface notifications for the HID
// interface class, delivered to a message-only window that a thread of the watch's own creates
// and serves. Arrivals are identified with SetupAPI (hardware ID) and the HID class driver
// (serial number, read on a handle opened without access, which claims nothing); departures
// name the interface path only.
#pragma once

#include <tarvik/HidInterfaceWatch.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Tarvik::detail {

class WindowsInterfaceWatch : public HidInterfaceWatch {
public:
    // Starts the window's thread and lists the present interfaces once the notifications are
    // registered, so that none that arrives meanwhile is missed.
    WindowsInterfaceWatch();
    ~WindowsInterfaceWatch() override;
    WindowsInterfaceWatch(const WindowsInterfaceWatch&) = delete;
    WindowsInterfaceWatch& operator=(const WindowsInterfaceWatch&) = delete;

    // Whether the window is there and registered for the notifications.
    bool Ok() const { return window_ != nullptr; }
    bool Wait(std::vector<HidInterfaceChange>& changes, unsigned timeoutMs) override;
    void Wake() override;

    // The window's notice of an interface that came (arrived) or went; called on its thread.
    void Notice(bool arrived, std::u16string path);

private:
    void Serve(void* registered);

    void* window_ = nullptr;   // HWND
    void* changed_ = nullptr;  // event: notices wait
    void* wake_ = nullptr;     // event: Wake was called
    std::thread thread_;
    bool first_ = true;
    std::vector<HidInterfaceChange> present_;
    std::mutex mutex_;
    std::vector<std::pair<bool, std::u16string>> notices_;
};

}  // namespace Tarvik::detail
