#include "link/platform/HidapiHidHost.h"

#include "base/Utf.h"
#include "link/platform/PollingInterfaceWatch.h"
#include "link/platform/UsbHardwareId.h"

#include <tarvik/HidInterfaceWatch.h>
#include <tarvik/HostDiagnostics.h>

#include <hidapi.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace Tarvik::detail {

namespace {

constexpr std::size_t kUnnumberedReportSize = HidHost::kReportSize - 1;  // no report-ID byte

hid_device* AsDevice(void* device) { return static_cast<hid_device*>(device); }

std::u16string Widen(const char* text) {
    const std::size_t length = std::strlen(text);
    std::u16string wide(length, u'\0');
    ToWide(text, wide.data(), wide.size());
    wide.resize(WideLength(wide.c_str(), wide.size()));
    return wide;
}

// hidapi's wide text (UTF-32 where wchar_t has 32 bits, UTF-16 where it has 16) as UTF-16.
std::u16string WidenWide(const wchar_t* text) {
    std::u16string wide;
    for (; text != nullptr && *text != L'\0'; ++text) {
        char16_t units[2];
        const std::size_t n = EncodeUtf16(static_cast<char32_t>(*text), units);
        wide.append(units, n);
    }
    return wide;
}

// The hardware ID of a device that ListHidInterfaces lists: a USB device, or one whose bus
// hidapi cannot tell (on Linux, devices on uhid, such as the kernel guest's emulated chips, have
// no USB parent to ask); empty for any other.
std::u16string HardwareIdOf(const hid_device_info& info) {
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 13, 0)
    if (info.bus_type != HID_API_BUS_USB && info.bus_type != HID_API_BUS_UNKNOWN) {
        return {};
    }
#endif
    return UsbHardwareId(info.vendor_id, info.product_id, info.interface_number);
}

// hidapi gives no reason for a failed transfer. The device being gone is by far the likeliest
// one, and treating it so is safe: the link drops the device and finds it again if it is there.
constexpr HidHost::Outcome kTransferFailed = HidHost::Outcome::Gone;

}  // namespace

HidapiHidHost::HidapiHidHost() { hid_init(); }

// The system host is never destroyed; hosts made for tests close what they still hold.
HidapiHidHost::~HidapiHidHost() {
#ifndef _WIN32
    for (const auto& [handle, fd] : claims_) {
        ::close(fd);
    }
#endif
    for (auto& [path, device] : devices_) {
        hid_close(AsDevice(device.device));
    }
}

std::vector<HidHost::Interface> HidapiHidHost::ListHidInterfaces() {
    std::vector<Interface> found;
    const std::lock_guard<std::mutex> hold(mutex_);
    hid_device_info* all = hid_enumerate(0, 0);
    try {
        for (const hid_device_info* info = all; info != nullptr; info = info->next) {
            std::u16string hardwareId = HardwareIdOf(*info);
            if (info->path != nullptr && !hardwareId.empty()) {
                found.push_back({std::move(hardwareId), Widen(info->path)});
            }
        }
    } catch (...) {
        // Out of memory: the interfaces listed so far.
    }
    hid_free_enumeration(all);
    return found;
}

std::unique_ptr<HidInterfaceWatch> HidapiHidHost::WatchHidInterfaces() {
    try {
        // The interfaces ListHidInterfaces lists, with their serial numbers.
        return std::make_unique<PollingInterfaceWatch>(
            [this](std::vector<HidInterfaceChange>& present) {
                const std::lock_guard<std::mutex> hold(mutex_);
                hid_device_info* all = hid_enumerate(0, 0);
                try {
                    for (const hid_device_info* info = all; info != nullptr; info = info->next) {
                        HidInterfaceChange entry;
                        entry.hardwareId = HardwareIdOf(*info);
                        if (info->path != nullptr && !entry.hardwareId.empty()) {
                            entry.path = Widen(info->path);
                            entry.serial = WidenWide(info->serial_number);
                            present.push_back(std::move(entry));
                        }
                    }
                } catch (...) {
                    hid_free_enumeration(all);
                    return false;  // out of memory: no listing this time
                }
                hid_free_enumeration(all);
                return true;
            },
            kHidInterfacePollMs);
    } catch (...) {
        return nullptr;
    }
}

std::vector<HidHost::DeviceInfo> HidapiHidHost::ListAllHidDevices() {
    std::vector<DeviceInfo> found;
    hid_device_info* all = hid_enumerate(0, 0);
    try {
        for (const hid_device_info* info = all; info != nullptr; info = info->next) {
            if (info->path == nullptr) {
                continue;
            }
            DeviceInfo device;
            device.path = Widen(info->path);
            device.hardwareId = HardwareIdOf(*info);
            device.vid = info->vendor_id;
            device.pid = info->product_id;
            device.product = WidenWide(info->product_string);
            found.push_back(std::move(device));
        }
    } catch (...) {
        // Out of memory: the devices listed so far.
    }
    hid_free_enumeration(all);
    return found;
}

HidHost::Handle HidapiHidHost::Open(const std::u16string& path, Access) {
    if (path.find(u'\0') != std::u16string::npos) {
        lastOpenError_ = EINVAL;
        return kInvalidHandle;
    }
    try {
        std::string narrow(path.size() * 3 + 1, '\0');  // enough UTF-8 for any UTF-16 text
        if (!ToNarrow(path.c_str(), narrow.data(), narrow.size())) {
            lastOpenError_ = EINVAL;
            return kInvalidHandle;
        }
        narrow.resize(std::strlen(narrow.c_str()));
        const std::lock_guard<std::mutex> hold(mutex_);
        auto it = devices_.find(narrow);
        if (it == devices_.end()) {
            errno = 0;
            hid_device* device = hid_open_path(narrow.c_str());
            if (device == nullptr) {
                lastOpenError_ = errno != 0 ? errno : EIO;
                return kInvalidHandle;
            }
            it = devices_.emplace(narrow, Device{device, 0}).first;
        }
        const Handle handle = nextHandle_++;
        handles_.emplace(handle, narrow);
        ++it->second.users;
        lastOpenError_ = 0;
        return handle;
    } catch (...) {
        lastOpenError_ = ENOMEM;
        return kInvalidHandle;
    }
}

void* HidapiHidHost::DeviceOf(Handle handle) const {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto h = handles_.find(handle);
    if (h == handles_.end()) {
        return nullptr;
    }
    const auto d = devices_.find(h->second);
    return d == devices_.end() ? nullptr : d->second.device;
}

HidHost::Outcome HidapiHidHost::Write(Handle handle, const Report& report, unsigned) {
    hid_device* device = AsDevice(DeviceOf(handle));
    if (device == nullptr) {
        return Outcome::Failed;
    }
    const int n = hid_write(device, report.data(), report.size());
    // Some systems count the report-ID byte of an unnumbered report, some do not.
    if (n == static_cast<int>(report.size()) || n == static_cast<int>(kUnnumberedReportSize)) {
        return Outcome::Completed;
    }
    return n < 0 ? kTransferFailed : Outcome::Failed;
}

int HidapiHidHost::Drain(Handle handle, unsigned quietMs) {
    return DrainByReading(handle, quietMs);
}

HidHost::Outcome HidapiHidHost::Read(Handle handle, Report& report, unsigned timeoutMs) {
    hid_device* device = AsDevice(DeviceOf(handle));
    if (device == nullptr) {
        return Outcome::Failed;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Report received;
    int n = 0;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int waitMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
            left.count(), 0, std::numeric_limits<int>::max()));
        errno = 0;
        n = hid_read_timeout(device, received.data(), received.size(), waitMs);
        // A signal that ends hidapi's wait early is no failure: wait out the rest.
        if (n < 0 && errno == EINTR && Clock::now() < deadline) {
            continue;
        }
        break;
    }
    if (n == 0) {
        return Outcome::TimedOut;
    }
    if (n < 0) {
        return kTransferFailed;
    }
    if (static_cast<std::size_t>(n) == kReportSize) {
        report = received;
        return Outcome::Completed;
    }
    if (static_cast<std::size_t>(n) == kUnnumberedReportSize) {
        // A device without numbered reports sends no report-ID byte: byte 0 is the ID, 0.
        report[0] = 0;
        std::memcpy(report.data() + 1, received.data(), kUnnumberedReportSize);
        return Outcome::Completed;
    }
    return Outcome::Failed;  // not a report of this chip
}

bool HidapiHidHost::Claim(Handle handle, const std::u16string& path) {
#ifndef _WIN32
    char narrow[1024];
    if (path.find(u'\0') != std::u16string::npos || path.size() * 3 >= sizeof narrow ||
        !ToNarrow(path.c_str(), narrow, sizeof narrow - 1)) {
        return true;
    }
    const int fd = ::open(narrow, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return true;  // no file by that name: no claims on this system
    }
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        lastOpenError_ = kDeviceInUse;
        return false;
    }
    try {
        const std::lock_guard<std::mutex> hold(mutex_);
        claims_[handle] = fd;
    } catch (...) {
        ::close(fd);  // out of memory: used unclaimed, as where no claim can be taken
    }
    lastOpenError_ = 0;
#else
    (void)handle;
    (void)path;
#endif
    return true;
}

void HidapiHidHost::Close(Handle handle) {
    const std::lock_guard<std::mutex> hold(mutex_);
#ifndef _WIN32
    const auto claim = claims_.find(handle);
    if (claim != claims_.end()) {
        ::close(claim->second);
        claims_.erase(claim);
    }
#endif
    const auto h = handles_.find(handle);
    if (h == handles_.end()) {
        return;
    }
    const auto d = devices_.find(h->second);
    handles_.erase(h);
    if (d != devices_.end() && --d->second.users == 0) {
        hid_close(AsDevice(d->second.device));
        devices_.erase(d);
    }
}

bool HidapiHidHost::SerialNumber(const std::u16string& path, std::u16string& serial) {
    char narrow[1024];
    if (path.find(u'\0') != std::u16string::npos || path.size() * 3 >= sizeof narrow ||
        !ToNarrow(path.c_str(), narrow, sizeof narrow - 1)) {
        return false;
    }
    bool known = false;
    const std::lock_guard<std::mutex> hold(mutex_);
    hid_device_info* all = hid_enumerate(0, 0);
    try {
        for (const hid_device_info* info = all; info != nullptr && !known; info = info->next) {
            if (info->path != nullptr && std::strcmp(info->path, narrow) == 0 &&
                info->serial_number != nullptr) {
                serial.clear();
                for (const wchar_t* c = info->serial_number; *c != 0; ++c) {
                    serial.push_back(static_cast<char16_t>(*c));  // the descriptor's UCS-2 units
                }
                known = true;
            }
        }
    } catch (...) {
        known = false;
    }
    hid_free_enumeration(all);
    return known;
}

void HidapiHidHost::SleepMs(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace Tarvik::detail
