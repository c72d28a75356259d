// The Windows host: HID interfaces come from SetupAPI's HID interface class, reports move with
// overlapped WriteFile and ReadFile on the interface path, each waited out on one event.
#pragma once

#include <tarvik/HidHost.h>

namespace Tarvik::detail {

class WindowsHidHost : public HidHost {
public:
    WindowsHidHost() = default;
    ~WindowsHidHost() override;
    WindowsHidHost(const WindowsHidHost&) = delete;
    WindowsHidHost& operator=(const WindowsHidHost&) = delete;

    // The present HID interfaces in SetupAPI's order: the first string of each one's hardware
    // ID list and its interface path. An interface whose hardware ID cannot be read is skipped.
    std::vector<Interface> ListHidInterfaces() override;
    // Shared for reading and writing, existing devices only, overlapped transfers. On failure,
    // kInvalidHandle and LastOpenError() holds GetLastError().
    Handle Open(const std::u16string& path, Access access) override;
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override;
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override;
    void Close(Handle handle) override;
    void SleepMs(unsigned ms) override;

    // GetLastError() of this host's most recent failed Open, 0 after a successful one.
    int LastOpenError() const { return lastOpenError_; }

private:
    // Starts one overlapped transfer of a whole report and waits it out, however it ends.
    Outcome Transfer(Handle handle, bool write, std::uint8_t* buffer, unsigned timeoutMs);

    void* event_ = nullptr;  // the completion event of every transfer, made on first use
    int lastOpenError_ = 0;
};

}  // namespace Tarvik::detail
