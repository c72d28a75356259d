#include "link/platform/LinuxHidHost.h"

#include "base/Utf.h"
#include "link/platform/LinuxInterfaceWatch.h"
#include "link/platform/PollingInterfaceWatch.h"
#include "link/platform/UsbHardwareId.h"

#include <tarvik/HidInterfaceWatch.h>
#include <tarvik/HostDiagnostics.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>
#include <utility>

namespace Tarvik::detail {

namespace {

constexpr unsigned kUsbBus = 0x0003;
constexpr std::size_t kUnnumberedReportSize = HidHost::kReportSize - 1;  // no report-ID byte
constexpr std::string_view kHidrawPrefix = "hidraw";

// Closes a descriptor or a directory stream when it goes out of scope, also when an exception
// passes on the way (a list that cannot grow, say).
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};
struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
};

// Reads a small sysfs file whole. False when it cannot be read or is not a regular file: a
// FIFO or a device node in its place must not block the pass (it is opened without waiting,
// then refused).
bool ReadSmallFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    const FdCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    text.clear();
    char chunk[1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

// The value of the line "KEY=value" in a uevent text; empty when there is none.
std::string_view UeventValue(std::string_view text, std::string_view key) {
    return LinuxHidHost::UeventField(text, '\n', key);
}

// A whole field of hexadecimal or decimal digits.
bool ParseNumber(std::string_view digits, unsigned& value, int base) {
    if (digits.empty()) {
        return false;
    }
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, value, base);
    return result.ec == std::errc() && result.ptr == end;
}

struct HidId {
    unsigned bus = 0;
    unsigned vendor = 0;
    unsigned product = 0;
};

// HID_ID=bus:vendor:product, each in hexadecimal ("0003:000004D8:000000DE").
bool ParseHidId(std::string_view value, HidId& id) {
    const std::size_t first = value.find(':');
    const std::size_t second = value.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
        return false;
    }
    return ParseNumber(value.substr(0, first), id.bus, 16) &&
           ParseNumber(value.substr(first + 1, second - first - 1), id.vendor, 16) &&
           ParseNumber(value.substr(second + 1), id.product, 16);
}

// A sysfs text without its line end.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The USB interface number of a hidraw node's HID device, or -1 when it is not known: from
// HID_PHYS ("usb-0000:00:14.0-2/input1"), or else from the USB interface that is the HID
// device's parent in sysfs.
int InterfaceNumber(std::string_view phys, const std::string& hidDeviceDir) {
    constexpr std::string_view kInput = "/input";
    const std::size_t at = phys.rfind(kInput);
    unsigned number = 0;
    if (at != std::string_view::npos && ParseNumber(phys.substr(at + kInput.size()), number, 10) &&
        number <= 0xFF) {
        return static_cast<int>(number);
    }
    std::string text;
    if (ReadSmallFile(hidDeviceDir + "/../bInterfaceNumber", text)) {
        text = Trimmed(std::move(text));
        if (ParseNumber(text, number, 16) && number <= 0xFF) {
            return static_cast<int>(number);
        }
    }
    return -1;
}

// The hidraw node numbers under <sysfs>/class/hidraw, in numeric order.
std::vector<unsigned> HidrawNumbers(const std::string& classDir) {
    std::vector<unsigned> numbers;
    DIR* dir = ::opendir(classDir.c_str());
    if (dir == nullptr) {
        return numbers;
    }
    const DirCloser closer{dir};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        unsigned n = 0;
        if (name.substr(0, kHidrawPrefix.size()) == kHidrawPrefix &&
            ParseNumber(name.substr(kHidrawPrefix.size()), n, 10)) {
            numbers.push_back(n);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::u16string Widen(const std::string& text) {
    std::u16string wide(text.size(), u'\0');
    ToWide(text.c_str(), wide.data(), wide.size());
    wide.resize(WideLength(wide.c_str(), wide.size()));
    return wide;
}

bool IsGoneError(int error) { return error == ENODEV || error == EIO || error == EPIPE; }

// The coarse monotonic clock in nanoseconds: no hardware clock read, so that taking it on every
// report costs next to nothing; it lags the true time by less than its resolution.
std::int64_t CoarseNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

std::int64_t CoarseResolutionNs() {
    static const std::int64_t resolution = [] {
        timespec res{};
        ::clock_getres(CLOCK_MONOTONIC_COARSE, &res);
        return std::int64_t{res.tv_sec} * 1000000000 + res.tv_nsec;
    }();
    return resolution;
}

int ClampedMs(std::int64_t ms) {
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
}

// Waits until `fd` has input, at least and about timeoutMs in all, however often a signal
// interrupts the wait. Completed when there is input (also when the device has gone since: what
// arrived is delivered first), TimedOut, Gone on a hang-up or an error condition, Failed
// otherwise. An uninterrupted wait is one poll for the whole time-out. After an interruption the
// rest is measured on the coarse clock from a deadline one resolution late, so that the clock's
// lag never shortens the wait (it may lengthen it by up to one resolution).
HidHost::Outcome WaitForInput(int fd, unsigned timeoutMs) {
    const std::int64_t deadline = CoarseNowNs() + std::int64_t{timeoutMs} * 1000000;
    int waitMs = ClampedMs(timeoutMs);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, waitMs);
        if (rc < 0) {
            if (errno != EINTR) {
                return HidHost::Outcome::Failed;
            }
            const std::int64_t leftNs = deadline + CoarseResolutionNs() - CoarseNowNs();
            if (leftNs <= 0) {
                return HidHost::Outcome::TimedOut;
            }
            waitMs = ClampedMs((leftNs + 999999) / 1000000);
            continue;
        }
        if (rc == 0) {
            return HidHost::Outcome::TimedOut;  // poll waited all of waitMs
        }
        if ((p.revents & POLLNVAL) != 0) {
            return HidHost::Outcome::Failed;
        }
        if ((p.revents & POLLIN) != 0) {
            return HidHost::Outcome::Completed;
        }
        if ((p.revents & (POLLHUP | POLLERR)) != 0) {
            return HidHost::Outcome::Gone;
        }
    }
}

// Calls `each(node, hidDevice, uevent, id)` for every hidraw node, in numeric order, whose HID
// device tells its IDs: the node's name ("hidraw3"), its HID device's sysfs folder and uevent
// text, and the IDs.
template <typename Each>
void ForEachHidraw(const std::string& sysfsRoot, Each each) {
    const std::string classDir = sysfsRoot + "/class/hidraw";
    for (const unsigned n : HidrawNumbers(classDir)) {
        const std::string name = std::string(kHidrawPrefix) + std::to_string(n);
        const std::string hidDevice = classDir + "/" + name + "/device";
        std::string uevent;
        HidId id;
        if (ReadSmallFile(hidDevice + "/uevent", uevent) &&
            ParseHidId(UeventValue(uevent, "HID_ID"), id)) {
            each(name, hidDevice, std::string_view(uevent), id);
        }
    }
}

// The hardware ID of a USB HID device; empty for one on another bus or with IDs that do not fit.
std::u16string HardwareIdOf(const HidId& id, std::string_view uevent,
                            const std::string& hidDevice) {
    if (id.bus != kUsbBus || id.vendor > 0xFFFF || id.product > 0xFFFF) {
        return {};
    }
    const int interface = InterfaceNumber(UeventValue(uevent, "HID_PHYS"), hidDevice);
    return UsbHardwareId(id.vendor, id.product, interface);
}

}  // namespace

std::string_view LinuxHidHost::UeventField(std::string_view text, char separator,
                                           std::string_view key) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(separator), text.size());
        const std::string_view field = text.substr(0, end);
        if (field.size() > key.size() && field.substr(0, key.size()) == key &&
            field[key.size()] == '=') {
            return field.substr(key.size() + 1);
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return {};
}

LinuxHidHost::LinuxHidHost(std::string sysfsRoot, std::string devRoot)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)) {}

std::u16string LinuxHidHost::NodePath(const std::string& name) const {
    return Widen(devRoot_ + "/" + name);
}

bool LinuxHidHost::NodeIdentity(const std::string& name, HidInterfaceChange& node) const {
    const std::string hidDevice = sysfsRoot_ + "/class/hidraw/" + name + "/device";
    std::string uevent;
    HidId id;
    if (!ReadSmallFile(hidDevice + "/uevent", uevent) ||
        !ParseHidId(UeventValue(uevent, "HID_ID"), id)) {
        return false;
    }
    node.hardwareId = HardwareIdOf(id, uevent, hidDevice);
    node.path = NodePath(name);
    node.serial = Widen(std::string(UeventValue(uevent, "HID_UNIQ")));
    return !node.hardwareId.empty();
}

std::vector<HidInterfaceChange> LinuxHidHost::ListNodes() const {
    std::vector<HidInterfaceChange> found;
    try {
        ForEachHidraw(sysfsRoot_, [&](const std::string& name, const std::string& hidDevice,
                                      std::string_view uevent, const HidId& id) {
            HidInterfaceChange node;
            node.hardwareId = HardwareIdOf(id, uevent, hidDevice);
            if (!node.hardwareId.empty()) {
                node.path = NodePath(name);
                node.serial = Widen(std::string(UeventValue(uevent, "HID_UNIQ")));
                found.push_back(std::move(node));
            }
        });
    } catch (...) {
        // Out of memory: the nodes listed so far.
    }
    return found;
}

std::unique_ptr<HidInterfaceWatch> LinuxHidHost::WatchHidInterfaces() {
    try {
        auto watch = std::make_unique<LinuxInterfaceWatch>(*this);
        if (watch->Ok()) {
            return watch;
        }
        // No netlink socket (a sandbox that forbids it): sysfs at an interval.
        auto nodes = std::make_shared<const LinuxHidHost>(sysfsRoot_, devRoot_);
        return std::make_unique<PollingInterfaceWatch>(
            [nodes](std::vector<HidInterfaceChange>& present) {
                present = nodes->ListNodes();
                return true;
            },
            kHidInterfacePollMs);
    } catch (...) {
        return nullptr;  // out of memory: the chip watch's own listing
    }
}

std::vector<HidHost::Interface> LinuxHidHost::ListHidInterfaces() {
    std::vector<Interface> found;
    try {
        ForEachHidraw(sysfsRoot_, [&](const std::string& name, const std::string& hidDevice,
                                      std::string_view uevent, const HidId& id) {
            std::u16string hardwareId = HardwareIdOf(id, uevent, hidDevice);
            if (!hardwareId.empty()) {
                found.push_back({std::move(hardwareId), Widen(devRoot_ + "/" + name)});
            }
        });
    } catch (...) {
        // Out of memory: the interfaces listed so far.
    }
    return found;
}

std::vector<HidHost::DeviceInfo> LinuxHidHost::ListAllHidDevices() {
    std::vector<DeviceInfo> found;
    try {
        ForEachHidraw(sysfsRoot_, [&](const std::string& name, const std::string& hidDevice,
                                      std::string_view uevent, const HidId& id) {
            DeviceInfo device;
            device.path = Widen(devRoot_ + "/" + name);
            device.hardwareId = HardwareIdOf(id, uevent, hidDevice);
            device.vid = static_cast<std::uint16_t>(id.vendor <= 0xFFFF ? id.vendor : 0);
            device.pid = static_cast<std::uint16_t>(id.product <= 0xFFFF ? id.product : 0);
            // A USB device's product string as the kernel read it at enumeration (in the USB
            // device's folder, above the interface), else the name the HID device has.
            std::string product;
            if (id.bus != kUsbBus || !ReadSmallFile(hidDevice + "/../../product", product)) {
                product = UeventValue(uevent, "HID_NAME");
            }
            device.product = Widen(Trimmed(std::move(product)));
            found.push_back(std::move(device));
        });
    } catch (...) {
        // Out of memory: the devices listed so far.
    }
    return found;
}

HidHost::Handle LinuxHidHost::Open(const std::u16string& path, Access) {
    // A path with a zero inside would open a shorter path than the one named.
    if (path.find(u'\0') != std::u16string::npos) {
        lastOpenError_ = EINVAL;
        return kInvalidHandle;
    }
    std::string narrow;
    try {
        narrow.resize(path.size() * 3);  // enough UTF-8 for any UTF-16 text
    } catch (...) {
        lastOpenError_ = ENOMEM;
        return kInvalidHandle;
    }
    if (!ToNarrow(path.c_str(), narrow.data(), narrow.size())) {
        lastOpenError_ = EINVAL;
        return kInvalidHandle;
    }
    const int fd = ::open(narrow.c_str(), O_RDWR | O_CLOEXEC);
    lastOpenError_ = fd < 0 ? errno : 0;
    return fd < 0 ? kInvalidHandle : static_cast<Handle>(fd);
}

// One plain write, with no wait for readiness first: hidraw nodes of older kernels never report
// POLLOUT. The write returns once the report is out; the USB stack bounds how long that takes
// and ends a write that the device does not take in time with ETIMEDOUT.
HidHost::Outcome LinuxHidHost::Write(Handle handle, const Report& report, unsigned) {
    const int fd = static_cast<int>(handle);
    for (;;) {
        const ssize_t n = ::write(fd, report.data(), report.size());
        if (n == static_cast<ssize_t>(report.size())) {
            return Outcome::Completed;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 ? WriteFailure(errno) : Outcome::Failed;
    }
}

HidHost::Outcome LinuxHidHost::WriteFailure(int error) {
    if (error == ETIMEDOUT) {
        return Outcome::TimedOut;
    }
    return IsGoneError(error) ? Outcome::Gone : Outcome::Failed;
}

HidHost::Outcome LinuxHidHost::Read(Handle handle, Report& report, unsigned timeoutMs) {
    const int fd = static_cast<int>(handle);
    const Outcome ready = WaitForInput(fd, timeoutMs);
    if (ready != Outcome::Completed) {
        return ready;
    }
    // Read in place: the report holds something defined only when the result is Completed.
    ssize_t n = 0;
    do {
        n = ::read(fd, report.data(), report.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return IsGoneError(errno) ? Outcome::Gone : Outcome::Failed;
    }
    if (n == 0) {
        return Outcome::Gone;  // end of file: the far end is gone
    }
    if (static_cast<std::size_t>(n) == kReportSize) {
        return Outcome::Completed;
    }
    if (static_cast<std::size_t>(n) == kUnnumberedReportSize) {
        // A device without numbered reports sends no report-ID byte: byte 0 is the ID, 0.
        std::memmove(report.data() + 1, report.data(), kUnnumberedReportSize);
        report[0] = 0;
        return Outcome::Completed;
    }
    return Outcome::Failed;  // not a report of this chip
}

void LinuxHidHost::Close(Handle handle) { ::close(static_cast<int>(handle)); }

static_assert(kDeviceInUse == EBUSY, "a claimed node reads as EBUSY");

bool LinuxHidHost::Claim(Handle handle, const std::u16string&) {
    int rc = 0;
    do {
        rc = ::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
        lastOpenError_ = kDeviceInUse;
        return false;
    }
    // Claimed, or a file that takes no locks (then there is nothing to collide with).
    lastOpenError_ = 0;
    return true;
}

bool LinuxHidHost::SerialNumber(const std::u16string& path, std::u16string& serial) {
    try {
        const std::u16string prefix = Widen(devRoot_ + "/" + std::string(kHidrawPrefix));
        unsigned n = 0;
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
            return false;
        }
        std::string digits;
        for (std::size_t i = prefix.size(); i < path.size(); ++i) {
            if (path[i] < u'0' || path[i] > u'9') {
                return false;
            }
            digits.push_back(static_cast<char>(path[i]));
        }
        if (!ParseNumber(digits, n, 10)) {
            return false;
        }
        std::string uevent;
        const std::string file = sysfsRoot_ + "/class/hidraw/" + std::string(kHidrawPrefix) +
                                 std::to_string(n) + "/device/uevent";
        if (!ReadSmallFile(file, uevent)) {
            return false;
        }
        if (("\n" + uevent).find("\nHID_UNIQ=") == std::string::npos) {
            return false;
        }
        serial = Widen(std::string(UeventValue(uevent, "HID_UNIQ")));
        return true;
    } catch (...) {
        return false;  // out of memory
    }
}

int LinuxHidHost::Drain(Handle handle, unsigned quietMs) {
    const int fd = static_cast<int>(handle);
    Report scratch;
    int drained = 0;
    while (drained < kDrainLimit) {
        pollfd p{fd, POLLIN, 0};
        // At most a minute of quiet per report (the link asks for 100 ms or none), so that no
        // caller's value can hold the link longer or overflow poll's int.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min(quietMs, 60000u)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready != 1 || (p.revents & POLLIN) == 0) {
            break;
        }
        ssize_t n = 0;
        do {
            n = ::read(fd, scratch.data(), scratch.size());
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            break;
        }
        ++drained;
    }
    return drained;
}

void LinuxHidHost::SleepMs(unsigned ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace Tarvik::detail
