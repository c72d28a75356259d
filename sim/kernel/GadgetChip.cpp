#include "GadgetChip.h"

#include "SysfsFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

namespace Tarvik::Sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget";
constexpr const char* kControllers = "/sys/class/udc";
constexpr std::string_view kDummyUdc = "dummy_udc.";
constexpr const char* kEnglish = "strings/0x409";
constexpr const char* kConfig = "configs/c.1";

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

std::string Hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

}  // namespace

GadgetChip::GadgetChip(std::uint16_t vid, std::uint16_t pid, std::string tag)
    : KernelChip(vid, pid), tag_(std::move(tag)) {}

GadgetChip::~GadgetChip() {
    Unplug();
    RemoveGadget();
}

bool GadgetChip::MakeGadget() {
    if (!dir_.empty()) {
        return true;
    }
    const std::string dir = std::string(kGadgets) + "/tarvik-" + tag_;
    const std::string function = dir + "/functions/hid." + tag_;
    const std::string config = dir + "/" + kConfig;
    const auto [manufacturer, product, serial] = Strings();
    const std::string_view descriptor(reinterpret_cast<const char*>(kChipReportDescriptor),
                                      sizeof kChipReportDescriptor);
    dir_ = dir;  // from here on RemoveGadget clears whatever was made
    const bool made =
        MakeDir(dir) && WriteFile(dir + "/idVendor", Hex16(vid_)) &&
        WriteFile(dir + "/idProduct", Hex16(pid_)) && WriteFile(dir + "/bcdDevice", "0x0100") &&
        WriteFile(dir + "/bcdUSB", "0x0200") && MakeDir(dir + "/" + kEnglish) &&
        WriteFile(dir + "/" + kEnglish + "/manufacturer", manufacturer) &&
        WriteFile(dir + "/" + kEnglish + "/product", product) &&
        WriteFile(dir + "/" + kEnglish + "/serialnumber", serial) && MakeDir(function) &&
        WriteFile(function + "/protocol", "0") && WriteFile(function + "/subclass", "0") &&
        WriteFile(function + "/report_length", "64") &&
        WriteFile(function + "/report_desc", descriptor) && MakeDir(config) &&
        MakeDir(config + "/" + kEnglish) &&
        WriteFile(config + "/" + kEnglish + "/configuration", "Tarvik") &&
        WriteFile(config + "/MaxPower", "100") &&
        (symlink(function.c_str(), (config + "/hid." + tag_).c_str()) == 0 || errno == EEXIST);
    if (!made) {
        const int err = errno;
        RemoveGadget();
        errno = err;
    }
    return made;
}

void GadgetChip::RemoveGadget() {
    if (dir_.empty()) {
        return;
    }
    const std::string config = dir_ + "/" + kConfig;
    unlink((config + "/hid." + tag_).c_str());
    for (const std::string& path : {config + "/" + kEnglish, config,
                                    dir_ + "/functions/hid." + tag_, dir_ + "/" + kEnglish, dir_}) {
        rmdir(path.c_str());
    }
    dir_.clear();
}

bool GadgetChip::Bind() {
    for (const std::string& udc : Entries(kControllers)) {
        if (WriteFile(dir_ + "/UDC", udc)) {
            udc_ = udc;
            return true;
        }
    }
    if (errno == 0) {
        errno = ENODEV;  // no controller at all
    }
    return false;
}

bool GadgetChip::Plug() {
    // The gadget's own state, not a derived chip's (which is plugged only after this).
    if (GadgetChip::Plugged()) {
        return true;
    }
    errno = 0;
    if (!MakeGadget() || !Bind()) {
        return false;
    }
    // The function's node is /dev/hidg<minor>; devtmpfs makes it within milliseconds of the bind,
    // looked for up to 1 s (500 looks, 2 ms apart) on a slow guest.
    const std::string dev = ReadLine(dir_ + "/functions/hid." + tag_ + "/dev");
    const std::string node = "/dev/hidg" + dev.substr(dev.find(':') + 1);
    for (int attempt = 0; attempt < 500 && hidg_ < 0; ++attempt) {
        hidg_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (hidg_ < 0) {
            usleep(2000);
        }
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (hidg_ < 0 || wakeFd_ < 0) {
        const int err = errno;
        Unplug();
        errno = err;
        return false;
    }
    stop_ = false;
    server_ = std::thread([this] { Serve(); });
    return true;
}

void GadgetChip::Unplug() {
    if (!GadgetChip::Plugged()) {
        return;
    }
    if (server_.joinable()) {
        stop_ = true;
        Wake();
        server_.join();
    }
    for (int* fd : {&hidg_, &wakeFd_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    // A newline unbinds; an empty write is refused. On the dummy controller the host's side is
    // this machine: the unplug is done once the host has let go of the device (it does so on
    // a thread of its own), as it is with uhid, so that a chip plugged next cannot meet it.
    const std::string device = HostDevice();
    WriteFile(dir_ + "/UDC", "\n");
    udc_.clear();
    WaitGone(device);
}

std::string GadgetChip::Phys() const {
    if (udc_.compare(0, kDummyUdc.size(), kDummyUdc) != 0) {
        return {};
    }
    return "usb-dummy_hcd." + udc_.substr(kDummyUdc.size()) + "-1/input0";
}

std::string GadgetChip::HostDevice() const {
    if (udc_.compare(0, kDummyUdc.size(), kDummyUdc) != 0) {
        return {};
    }
    const std::string host = "/sys/devices/platform/dummy_hcd." + udc_.substr(kDummyUdc.size());
    for (const std::string& bus : Entries(host)) {
        if (bus.compare(0, 3, "usb") == 0) {
            const std::string device = host + "/" + bus + "/" + bus.substr(3) + "-1";
            if (access(device.c_str(), F_OK) == 0) {
                return device;
            }
        }
    }
    return {};
}

std::string GadgetChip::BusId() const {
    const std::string device = HostDevice();
    return device.substr(device.rfind('/') + 1);
}

void GadgetChip::SetReading(bool reading) {
    reading_ = reading;
    Wake();
}

void GadgetChip::SetAnswerDelayMs(unsigned ms) {
    delayMs_ = ms;
    Wake();
}

void GadgetChip::Wake() {
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }
}

void GadgetChip::Serve() {
    // Answers not yet sent, each with the time it is due. The function holds one input report
    // at a time; the host takes it while a file on its node is open.
    struct Due {
        Clock::time_point at;
        Report64 answer;
    };
    std::deque<Due> queue;
    unsent_ = 0;
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        const bool due = !queue.empty() && queue.front().at <= now;
        int timeoutMs = -1;
        if (!queue.empty() && !due) {
            timeoutMs = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(queue.front().at - now).count());
        }
        short events = 0;
        if (reading_) {
            events |= POLLIN;
        }
        if (due) {
            events |= POLLOUT;
        }
        pollfd fds[2] = {{hidg_, events, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            (void)!read(wakeFd_, &count, sizeof count);
        }
        if ((fds[0].revents & POLLIN) != 0 && reading_) {
            std::uint8_t request[kChipReportBytes];
            const ssize_t n = read(hidg_, request, sizeof request);
            if (n > 0) {
                if (auto answer = Answer(request, static_cast<std::size_t>(n))) {
                    queue.push_back(
                        {Clock::now() + std::chrono::milliseconds(delayMs_.load()), *answer});
                    unsent_ = static_cast<unsigned>(queue.size());
                }
            }
        }
        if ((fds[0].revents & POLLOUT) != 0 && due) {
            if (write(hidg_, queue.front().answer.data(), kChipReportBytes) ==
                static_cast<ssize_t>(kChipReportBytes)) {
                queue.pop_front();
                unsent_ = static_cast<unsigned>(queue.size());
            }
        }
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            usleep(1000);  // the host is resetting the function; wait for it, a USB frame a look
        }
    }
}

}  // namespace Tarvik::Sim
