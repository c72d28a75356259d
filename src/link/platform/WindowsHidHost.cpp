#include "link/platform/WindowsHidHost.h"

#include "link/platform/PollingInterfaceWatch.h"
#include "link/platform/WindowsInterfaceWatch.h"

#include "base/SecureWipe.h"
#include "base/WinApi.h"
// windows.h first
#include <initguid.h>
// initguid.h first, so that the property keys are defined here
#include <devpkey.h>
#include <setupapi.h>
// The HID class driver's calls, declared without C++ linkage by mingw-w64's header.
extern "C" {
#include <hidsdi.h>
}

#include <tarvik/HidInterfaceWatch.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace Tarvik::detail {

const GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

constexpr DWORD kReportBytes = static_cast<DWORD>(HidHost::kReportSize);

// Errors by which the system says that the device is no longer there.
bool IsGoneError(DWORD error) {
    switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
        return true;
    default:
        return false;
    }
}

// The interface's device path, and the device-information element that the interface belongs
// to (so that the hardware ID read next is this interface's own).
bool InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface, SP_DEVINFO_DATA& info,
                   std::u16string& path) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return false;
    }
    std::vector<std::uint64_t> storage(size / sizeof(std::uint64_t) + 1);  // aligned
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, &info)) {
        return false;
    }
    path = reinterpret_cast<const char16_t*>(detail->DevicePath);
    return !path.empty();
}

// The first string of the element's hardware-ID list.
bool FirstHardwareId(HDEVINFO set, SP_DEVINFO_DATA& info, std::u16string& hardwareId) {
    DWORD type = 0;
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_HARDWAREID, &type, nullptr, 0, &size);
    if (size == 0) {
        return false;
    }
    // Two more zeros than asked for: the list ends in terminators even if the registry's
    // copy does not.
    std::vector<wchar_t> list(size / sizeof(wchar_t) + 2, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_HARDWAREID, &type,
                                           reinterpret_cast<PBYTE>(list.data()), size, nullptr) ||
        (type != REG_MULTI_SZ && type != REG_SZ)) {
        return false;
    }
    hardwareId = reinterpret_cast<const char16_t*>(list.data());
    return !hardwareId.empty();
}

// The name of a device path's claim object: the path's letters lowered (Windows paths are
// matched without regard to case) and hashed (FNV-1a), as paths may be longer than a name and
// hold backslashes, which a name may not. In the global namespace, so that processes of other
// sessions see it too.
std::wstring ClaimName(const std::u16string& path) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char16_t unit : path) {
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
        hash = (hash ^ (unit & 0xFFu)) * 1099511628211ull;
        hash = (hash ^ (unit >> 8)) * 1099511628211ull;
    }
    wchar_t name[48];
    swprintf(name, sizeof name / sizeof name[0], L"Global\\TarvikClaim-%016llx",
             static_cast<unsigned long long>(hash));
    return name;
}

// The completion event of the calling thread's transfers, made on its first transfer and closed
// when the thread ends: a thread waits for one transfer at a time, and transfers on different
// threads (different links) never share an event.
struct ThreadEvent {
    HANDLE event = nullptr;
    ~ThreadEvent() {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
};
thread_local ThreadEvent threadEvent;

// The name the device's bus reported when the system enumerated it (a USB device's product
// string), as the system keeps it: nothing is asked of the device. Empty when there is none.
std::u16string BusReportedName(HDEVINFO set, SP_DEVINFO_DATA& info) {
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    SetupDiGetDevicePropertyW(set, &info, &DEVPKEY_Device_BusReportedDeviceDesc, &type, nullptr, 0,
                              &size, 0);
    if (size == 0) {
        return {};
    }
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDevicePropertyW(set, &info, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                   reinterpret_cast<PBYTE>(text.data()), size, nullptr, 0) ||
        type != DEVPROP_TYPE_STRING) {
        return {};
    }
    return reinterpret_cast<const char16_t*>(text.data());
}

// The serial number the HID class driver holds for the interface at `path`, read on a handle
// opened without access (which needs no permission and claims nothing); empty when it has none.
std::u16string SerialOf(const std::u16string& path) {
    HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    wchar_t serial[127] = {};  // the longest USB string and its terminator
    const BOOLEAN read =
        HidD_GetSerialNumberString(handle, serial, sizeof serial - sizeof serial[0]);
    CloseHandle(handle);
    return read ? std::u16string(reinterpret_cast<const char16_t*>(serial)) : std::u16string();
}

// Calls `each(set, info, interface)` for every present HID interface, in SetupAPI's order, whose
// path and hardware ID can be read.
template <typename Each>
void ForEachInterface(Each each) {
    HDEVINFO set = SetupDiGetClassDevsW(&kHidInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    try {
        for (DWORD i = 0;; ++i) {
            SP_DEVICE_INTERFACE_DATA iface{};
            iface.cbSize = sizeof iface;
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kHidInterfaceClass, i, &iface)) {
                break;  // no interface at this index: the end of the set
            }
            SP_DEVINFO_DATA info{};
            info.cbSize = sizeof info;
            HidHost::Interface entry;
            if (InterfacePath(set, iface, info, entry.path) &&
                FirstHardwareId(set, info, entry.hardwareId)) {
                each(set, info, entry);
            }
        }
    } catch (...) {
        // Out of memory: the interfaces listed so far.
    }
    SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

WindowsHidHost::~WindowsHidHost() {
    for (const auto& [handle, claim] : claims_) {
        CloseHandle(static_cast<HANDLE>(claim));
    }
}

std::vector<HidHost::Interface> WindowsHidHost::ListHidInterfaces() {
    std::vector<Interface> found;
    ForEachInterface(
        [&](HDEVINFO, SP_DEVINFO_DATA&, Interface& entry) { found.push_back(std::move(entry)); });
    return found;
}

std::vector<HidInterfaceChange> ListHidNodes() {
    std::vector<HidInterfaceChange> found;
    ForEachInterface([&](HDEVINFO, SP_DEVINFO_DATA&, HidHost::Interface& entry) {
        HidInterfaceChange node;
        node.serial = SerialOf(entry.path);
        node.hardwareId = std::move(entry.hardwareId);
        node.path = std::move(entry.path);
        found.push_back(std::move(node));
    });
    return found;
}

bool InterfaceIdentity(const std::u16string& path, HidInterfaceChange& change) {
    HDEVINFO set = SetupDiGetClassDevsW(&kHidInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool known = false;
    try {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        std::u16string listed;
        known = SetupDiOpenDeviceInterfaceW(set, reinterpret_cast<const wchar_t*>(path.c_str()), 0,
                                            &iface) &&
                InterfacePath(set, iface, info, listed) &&
                FirstHardwareId(set, info, change.hardwareId);
        if (known) {
            change.serial = SerialOf(path);
        }
    } catch (...) {
        known = false;
    }
    SetupDiDestroyDeviceInfoList(set);
    return known;
}

std::unique_ptr<HidInterfaceWatch> WindowsHidHost::WatchHidInterfaces() {
    try {
        auto watch = std::make_unique<WindowsInterfaceWatch>();
        if (watch->Ok()) {
            return watch;
        }
        // No window or no notifications: SetupAPI at an interval.
        return std::make_unique<PollingInterfaceWatch>(
            [](std::vector<HidInterfaceChange>& present) {
                present = ListHidNodes();
                return true;
            },
            kHidInterfacePollMs);
    } catch (...) {
        return nullptr;  // out of memory: the chip watch's own listing
    }
}

std::vector<HidHost::DeviceInfo> WindowsHidHost::ListAllHidDevices() {
    std::vector<DeviceInfo> found;
    ForEachInterface([&](HDEVINFO set, SP_DEVINFO_DATA& info, Interface& entry) {
        DeviceInfo device;
        device.vid = IdInHardwareId(entry.hardwareId, u"VID_");
        device.pid = IdInHardwareId(entry.hardwareId, u"PID_");
        device.path = std::move(entry.path);
        device.hardwareId = std::move(entry.hardwareId);
        device.product = BusReportedName(set, info);
        found.push_back(std::move(device));
    });
    return found;
}

HidHost::Handle WindowsHidHost::Open(const std::u16string& path, Access access) {
    // A path with a zero inside would open a shorter path than the one named.
    if (path.find(u'\0') != std::u16string::npos) {
        lastOpenError_ = ERROR_INVALID_NAME;
        return kInvalidHandle;
    }
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()),
                                access == Access::Write ? GENERIC_WRITE : GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        lastOpenError_ = static_cast<int>(GetLastError());
        return kInvalidHandle;
    }
    lastOpenError_ = 0;
    return reinterpret_cast<Handle>(handle);
}

HidHost::Outcome WindowsHidHost::Transfer(Handle handle, bool write, std::uint8_t* buffer,
                                          unsigned timeoutMs) {
    if (threadEvent.event == nullptr) {
        // Manual reset, signalled, unnamed.
        threadEvent.event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        if (threadEvent.event == nullptr) {
            return Outcome::Failed;
        }
    }
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    HANDLE event = threadEvent.event;
    // A signal left from an earlier transfer must not pass for this one's completion.
    if (!ResetEvent(event)) {
        return Outcome::Failed;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    const BOOL started = write ? WriteFile(file, buffer, kReportBytes, nullptr, &overlapped)
                               : ReadFile(file, buffer, kReportBytes, nullptr, &overlapped);
    if (!started) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return IsGoneError(error) ? Outcome::Gone : Outcome::Failed;  // never started
        }
    }

    DWORD moved = 0;
    const DWORD waited = WaitForSingleObject(event, timeoutMs);
    if (waited != WAIT_OBJECT_0) {
        // Cancel the transfer and wait until it has ended, so that nothing writes into the
        // buffer or into the transfer record once this returns.
        CancelIo(file);
        if (GetOverlappedResult(file, &overlapped, &moved, TRUE)) {
            return moved == kReportBytes ? Outcome::Completed : Outcome::Failed;  // just made it
        }
        if (waited != WAIT_TIMEOUT) {
            return Outcome::Failed;
        }
        return GetLastError() == ERROR_OPERATION_ABORTED ? Outcome::TimedOut : Outcome::Gone;
    }
    if (!GetOverlappedResult(file, &overlapped, &moved, FALSE)) {
        return Outcome::Gone;  // completed with an error: the device was removed
    }
    return moved == kReportBytes ? Outcome::Completed : Outcome::Failed;
}

HidHost::Outcome WindowsHidHost::Write(Handle handle, const Report& report, unsigned timeoutMs) {
    Report outgoing = report;  // the transfer needs a buffer that stays put until it ends
    const Outcome outcome = Transfer(handle, true, outgoing.data(), timeoutMs);
    // The report may carry a password: the copy does not outlive the write.
    SecureWipe(outgoing.data(), outgoing.size());
    return outcome;
}

HidHost::Outcome WindowsHidHost::Read(Handle handle, Report& report, unsigned timeoutMs) {
    Report incoming{};
    const Outcome outcome = Transfer(handle, false, incoming.data(), timeoutMs);
    if (outcome == Outcome::Completed) {
        report = incoming;
    }
    return outcome;
}

void WindowsHidHost::Close(Handle handle) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto claim = claims_.find(handle);
    if (claim != claims_.end()) {
        CloseHandle(static_cast<HANDLE>(claim->second));
        claims_.erase(claim);
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

static_assert(kDeviceInUse == ERROR_BUSY, "a claimed device reads as ERROR_BUSY");

bool WindowsHidHost::Claim(Handle handle, const std::u16string& path) {
    HANDLE claim = nullptr;
    try {
        const std::wstring name = ClaimName(path);
        SetLastError(ERROR_SUCCESS);  // only "already exists" may be left by a success
        claim = CreateMutexW(nullptr, FALSE, name.c_str());
        const DWORD error = GetLastError();
        if (claim != nullptr && error == ERROR_ALREADY_EXISTS) {
            CloseHandle(claim);
            lastOpenError_ = kDeviceInUse;
            return false;
        }
        if (claim == nullptr) {
            // Denied: the name exists, made by a process of another user.
            lastOpenError_ = error == ERROR_ACCESS_DENIED ? kDeviceInUse : 0;
            return error != ERROR_ACCESS_DENIED;
        }
        const std::lock_guard<std::mutex> hold(mutex_);
        claims_[handle] = claim;
    } catch (...) {
        // Out of memory for the name or the record: the device is used unclaimed, as on a
        // system that cannot make the object.
        if (claim != nullptr) {
            CloseHandle(claim);
        }
    }
    lastOpenError_ = 0;
    return true;
}

int WindowsHidHost::Drain(Handle handle, unsigned quietMs) {
    return DrainByReading(handle, quietMs);
}

void WindowsHidHost::SleepMs(unsigned ms) { ::Sleep(ms); }

}  // namespace Tarvik::detail
