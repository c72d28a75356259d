#include "UsbipChip.h"

#include "SysfsFiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>
#include <vector>

namespace Tarvik::Sim {

namespace {

constexpr const char* kStub = "/sys/bus/usb/drivers/usbip-host";
constexpr const char* kGeneric = "/sys/bus/usb/drivers/usb";
constexpr const char* kDevices = "/sys/bus/usb/devices";
constexpr const char* kVhci = "/sys/devices/platform/vhci_hcd.0";
constexpr int kVhciFree = 4;  // a port's status while no device is attached
constexpr int kStubUsed = 2;  // usbip_status of an exported device while a connection uses it
// Ports count from 0 across the controller's high-speed and then super-speed root hub; each
// hub numbers its own from 1.
constexpr int kPortsPerHub = 8;

// The kernel's number for a device's speed, from the Mb/s that sysfs shows.
int SpeedCode(const std::string& mbps) {
    const double rate = std::atof(mbps.c_str());
    return rate >= 5000 ? 5 : rate >= 480 ? 3 : rate >= 12 ? 2 : 1;
}

// The loopback up, as a freshly booted guest does not have it.
bool LoopbackUp() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (up && (request.ifr_flags & IFF_UP) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    close(s);
    return up;
}

// A connected TCP pair on 127.0.0.1, without Nagle's delay on either end (each USB request
// is a small message that waits for its answer).
bool TcpPair(int& server, int& client) {
    server = client = -1;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = listener >= 0 &&
              bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = client >= 0 &&
             connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             (server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;
    }
    const int one = 1;
    for (const int fd : {server, client}) {
        ok = ok && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
    }
    const int err = errno;
    if (listener >= 0) {
        close(listener);
    }
    if (!ok) {
        for (const int fd : {server, client}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    errno = err;
    return ok;
}

// The virtual controller's ports: its status file has a header line, then "hub port status
// speed device sockfd busid" a port.
struct VhciPort {
    std::string hub;  // "hs" or "ss"
    int port = -1;
    int status = -1;
};

std::vector<VhciPort> VhciPorts() {
    std::vector<VhciPort> ports;
    std::istringstream lines(ReadText(std::string(kVhci) + "/status"));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        VhciPort port;
        if (fields >> port.hub >> port.port >> port.status) {
            ports.push_back(port);
        }
    }
    return ports;
}

int PortStatus(int port) {
    for (const VhciPort& p : VhciPorts()) {
        if (p.port == port) {
            return p.status;
        }
    }
    return -1;
}

// The first free port of the root hub for that speed, or -1.
int FreePort(int speed) {
    const std::string_view hub = speed >= 5 ? "ss" : "hs";
    for (const VhciPort& p : VhciPorts()) {
        if (p.hub == hub && p.status == kVhciFree) {
            return p.port;
        }
    }
    return -1;
}

}  // namespace

UsbipChip::~UsbipChip() { Unplug(); }

bool UsbipChip::Plug() {
    if (Plugged()) {
        return true;
    }
    if (!GadgetChip::Plug()) {
        return false;
    }
    // The host enumerates the gadget first; then its device is taken over for export. Up to 5 s
    // (2500 looks, 2 ms apart): an enumeration on the dummy controller takes about half a
    // second, and an emulated guest may be slow.
    for (int attempt = 0; attempt < 2500 && busId_.empty(); ++attempt) {
        busId_ = BusId();
        if (busId_.empty()) {
            usleep(2000);
        }
    }
    if (busId_.empty() || !Export() || !HoldNode()) {
        const int err = busId_.empty() ? ENODEV : errno;
        Unplug();
        errno = err;
        return false;
    }
    return true;
}

bool UsbipChip::Export() {
    const std::string device = std::string(kDevices) + "/" + busId_;
    const int speed = SpeedCode(ReadLine(device + "/speed"));
    const unsigned devId = static_cast<unsigned>(std::atoi(ReadLine(device + "/busnum").c_str()))
                               << 16 |
                           static_cast<unsigned>(std::atoi(ReadLine(device + "/devnum").c_str()));
    // The device leaves the generic driver (and so usbhid) for the exporting one, once the
    // generic driver has taken it: a device still being probed refuses both moves. The move is
    // done when the exporting driver's socket attribute is there: up to 5 s (2500 looks, 2 ms
    // apart), as for the enumeration, the move asked for again every 100 ms (50 looks) while
    // the generic driver still holds the device.
    if (!LoopbackUp() || !WriteFile(std::string(kStub) + "/match_busid", "add " + busId_)) {
        return false;
    }
    const std::string socketFile = device + "/usbip_sockfd";
    for (int attempt = 0; attempt < 2500 && access(socketFile.c_str(), F_OK) != 0; ++attempt) {
        if (attempt % 50 == 0 && access((device + "/driver").c_str(), F_OK) == 0) {
            WriteFile(std::string(kGeneric) + "/unbind", busId_);
            WriteFile(std::string(kStub) + "/bind", busId_);
        }
        usleep(2000);
    }
    int server = -1;
    int client = -1;
    if (!TcpPair(server, client)) {
        return false;
    }
    const int port = FreePort(speed);
    const bool attached = port >= 0 && WriteFile(socketFile, std::to_string(server)) &&
                          WriteFile(std::string(kVhci) + "/attach",
                                    std::to_string(port) + " " + std::to_string(client) + " " +
                                        std::to_string(devId) + " " + std::to_string(speed));
    const int err = port < 0 ? EBUSY : errno;
    // The kernel holds its own references to both sockets.
    close(server);
    close(client);
    errno = err;
    if (attached) {
        port_ = port;
    }
    return attached;
}

// usbip-host (seen on 6.1) frees a request's state in the request's completion while its receive
// thread may still be cancelling that request for the importing host: a request that completes
// just as its cancel arrives makes the exporting side use freed memory, and the kernel oopses
// in stub_rx_loop. The importing host cancels the interrupt IN request whenever the last file on
// the hidraw node closes, and the gadget's HID function follows every full-size report with a
// zero-length packet, so one is always on its way right after an answer. A file held open for as
// long as the device is attached keeps that request running: the host never cancels it while
// the device is in use, and a detach tears the connection down without any cancel.
bool UsbipChip::HoldNode() {
    const std::string phys = "HID_PHYS=" + Phys() + "\n";
    int err = ENODEV;
    // The host enumerates the imported device on a thread of its own; 5 s bounds it (2500
    // looks, 2 ms apart, as for the plug: an enumeration takes about half a second).
    for (int attempt = 0; attempt < 2500 && holder_ < 0; ++attempt) {
        for (const std::string& node : Entries("/sys/class/hidraw")) {
            if (ReadText("/sys/class/hidraw/" + node + "/device/uevent").find(phys) !=
                std::string::npos) {
                holder_ = open(("/dev/" + node).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                err = errno;
                break;
            }
        }
        if (holder_ < 0) {
            usleep(2000);
        }
    }
    errno = err;
    return holder_ >= 0;
}

// After a detach the exporting side shuts its connection down and resets the device on a
// thread of its own; unbinding it meanwhile makes the reset fail to lock the device. Done once
// the export no longer counts as used (bounded by 5 s in 2 ms steps: the reset takes
// milliseconds, and an emulated guest may be slow).
void UsbipChip::WaitExportIdle() const {
    const std::string status = std::string(kDevices) + "/" + busId_ + "/usbip_status";
    for (int attempt = 0; attempt < 2500 && std::atoi(ReadLine(status).c_str()) == kStubUsed;
         ++attempt) {
        usleep(2000);
    }
}

void UsbipChip::Unplug() {
    if (port_ >= 0) {
        const std::string device = RemoteDevice();
        WriteFile(std::string(kVhci) + "/detach", std::to_string(port_));
        // Done once the virtual controller's port is free and its host has let go of the device;
        // up to 5 s (2500 looks, 2 ms apart), as for the plug.
        for (int attempt = 0; attempt < 2500 && PortStatus(port_) != kVhciFree; ++attempt) {
            usleep(2000);
        }
        WaitGone(device);
        port_ = -1;
    }
    // Closed only now that the imported device is gone, so that the close cancels nothing.
    if (holder_ >= 0) {
        close(holder_);
        holder_ = -1;
    }
    if (!busId_.empty()) {
        WaitExportIdle();
        // The exporting side lets go of the device and forgets it before the device goes, so
        // that the next device under the same name is the generic driver's again.
        WriteFile(std::string(kStub) + "/unbind", busId_);
        WriteFile(std::string(kStub) + "/match_busid", "del " + busId_);
        busId_.clear();
    }
    GadgetChip::Unplug();
}

std::string UsbipChip::RemoteDevice() const {
    // The device on the root hub of the port's speed: "B-P" under the hub's bus "usbB".
    const std::string name = "-" + std::to_string(port_ % kPortsPerHub + 1);
    for (const std::string& bus : Entries(kVhci)) {
        if (bus.compare(0, 3, "usb") == 0) {
            const std::string device = std::string(kVhci) + "/" + bus + "/" + bus.substr(3) + name;
            if (access(device.c_str(), F_OK) == 0) {
                return device;
            }
        }
    }
    return {};
}

std::string UsbipChip::Phys() const {
    return port_ < 0 ? std::string()
                     : "usb-vhci_hcd.0-" + std::to_string(port_ % kPortsPerHub + 1) + "/input0";
}

}  // namespace Tarvik::Sim
