#include "link/platform/WindowsInterfaceWatch.h"

#include "base/WinApi.h"
#include "link/platform/PollingInterfaceWatch.h"
#include "link/platform/WindowsHidHost.h"

// windows.h first
#include <dbt.h>

#include <exception>
#include <initializer_list>

namespace Tarvik::detail {

namespace {

constexpr wchar_t kWindowClass[] = L"TarvikChipWatch";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DEVICECHANGE &&
        (wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE) && lparam != 0) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
        auto* watch =
            reinterpret_cast<WindowsInterfaceWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && watch != nullptr) {
            const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lparam);
            watch->Notice(wparam == DBT_DEVICEARRIVAL,
                          reinterpret_cast<const char16_t*>(iface->dbcc_name));
        }
        return TRUE;
    }
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

WindowsInterfaceWatch::WindowsInterfaceWatch() {
    changed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE registered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (changed_ == nullptr || wake_ == nullptr || registered == nullptr) {
        if (registered != nullptr) {
            CloseHandle(registered);
        }
        return;
    }
    try {
        thread_ = std::thread([this, registered] { Serve(registered); });
        WaitForSingleObject(registered, INFINITE);  // Serve always signals it, however it ends
        if (window_ != nullptr) {
            present_ = ListHidNodes();
            for (HidInterfaceChange& node : present_) {
                node.present = true;
            }
        }
    } catch (...) {
        // No thread or no memory: not Ok (a present list cut short is still a valid start).
    }
    CloseHandle(registered);
}

void WindowsInterfaceWatch::Serve(void* registered) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);  // fails harmlessly once the class exists
    HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
    HDEVNOTIFY notify = nullptr;
    if (window != nullptr) {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kHidInterfaceClass;
        notify = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (notify == nullptr) {
            DestroyWindow(window);
            window = nullptr;
        }
    }
    window_ = window;
    SetEvent(static_cast<HANDLE>(registered));
    if (window == nullptr) {
        return;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    UnregisterDeviceNotification(notify);
}

WindowsInterfaceWatch::~WindowsInterfaceWatch() {
    if (window_ != nullptr) {
        PostMessageW(static_cast<HWND>(window_), WM_CLOSE, 0, 0);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (void* event : {changed_, wake_}) {
        if (event != nullptr) {
            CloseHandle(static_cast<HANDLE>(event));
        }
    }
}

void WindowsInterfaceWatch::Notice(bool arrived, std::u16string path) {
    try {
        const std::lock_guard<std::mutex> lock(mutex_);
        notices_.emplace_back(arrived, std::move(path));
    } catch (...) {
        return;  // out of memory: this notice is lost
    }
    SetEvent(static_cast<HANDLE>(changed_));
}

void WindowsInterfaceWatch::Wake() { SetEvent(static_cast<HANDLE>(wake_)); }

bool WindowsInterfaceWatch::Wait(std::vector<HidInterfaceChange>& changes, unsigned timeoutMs) {
    if (!Ok()) {
        return false;
    }
    try {
        if (TakePresent(first_, present_, changes)) {
            timeoutMs = 0;
        }
        HANDLE events[2] = {static_cast<HANDLE>(changed_), static_cast<HANDLE>(wake_)};
        const DWORD waited = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
        if (waited == WAIT_FAILED) {
            return false;
        }
        std::vector<std::pair<bool, std::u16string>> notices;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            notices.swap(notices_);
            ResetEvent(events[0]);
        }
        for (auto& [arrived, path] : notices) {
            HidInterfaceChange change;
            change.arrived = arrived;
            if (arrived && !InterfaceIdentity(path, change)) {
                change.hardwareId = path;  // not listed (yet): the path names the IDs too
            }
            change.path = std::move(path);
            changes.push_back(std::move(change));
        }
    } catch (...) {
        // Out of memory: the changes taken so far.
    }
    return true;
}

}  // namespace Tarvik::detail
