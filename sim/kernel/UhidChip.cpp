#include "UhidChip.h"

#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstring>

namespace Tarvik::Sim {

namespace {

constexpr std::uint16_t kBusUsb = 0x03;
constexpr std::size_t kReportBytes = kChipReportBytes;

bool Send(int fd, const uhid_event& event) {
    return write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

void CopyText(std::uint8_t* to, std::size_t room, const std::string& text) {
    std::memcpy(to, text.data(), std::min(text.size(), room - 1));
}

}  // namespace

UhidChip::UhidChip(std::uint16_t vid, std::uint16_t pid, std::string tag)
    : KernelChip(vid, pid), name_("tarvik-uhid-" + tag), phys_("tarvik-uhid-" + tag + "/input0") {}

UhidChip::~UhidChip() { Unplug(); }

bool UhidChip::Plug() {
    if (fd_ >= 0) {
        return true;
    }
    int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    uhid_event create{};
    create.type = UHID_CREATE2;
    CopyText(create.u.create2.name, sizeof create.u.create2.name, name_);
    CopyText(create.u.create2.phys, sizeof create.u.create2.phys, phys_);
    CopyText(create.u.create2.uniq, sizeof create.u.create2.uniq, Strings().serial);
    create.u.create2.rd_size = sizeof kChipReportDescriptor;
    create.u.create2.bus = kBusUsb;
    create.u.create2.vendor = vid_;
    create.u.create2.product = pid_;
    std::memcpy(create.u.create2.rd_data, kChipReportDescriptor, sizeof kChipReportDescriptor);
    int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0 || !Send(fd, create)) {
        int err = errno;
        if (stopFd >= 0) {
            close(stopFd);
        }
        close(fd);
        errno = err;
        return false;
    }
    fd_ = fd;
    stopFd_ = stopFd;
    server_ = std::thread([this, stopFd] { Serve(stopFd); });
    return true;
}

void UhidChip::Unplug() {
    if (fd_ < 0) {
        return;
    }
    std::uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    server_.join();
    uhid_event destroy{};
    destroy.type = UHID_DESTROY;
    Send(fd_, destroy);
    close(fd_);
    close(stopFd_);
    fd_ = -1;
    stopFd_ = -1;
}

void UhidChip::Serve(int stopFd) {
    uhid_event event{};
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (read(fd_, &event, sizeof event) <= 0) {
            continue;
        }
        switch (event.type) {
        case UHID_OUTPUT:
            OnOutput(event.u.output.data, event.u.output.size);
            break;
        case UHID_GET_REPORT:
            OnGetReport(event.u.get_report.id, event.u.get_report.rtype);
            break;
        case UHID_SET_REPORT:
            OnSetReport(event.u.set_report.id, event.u.set_report.rtype, event.u.set_report.data,
                        event.u.set_report.size);
            break;
        default:  // start, stop, open, close: nothing to do
            break;
        }
    }
}

void UhidChip::OnOutput(const std::uint8_t* data, std::size_t size) {
    // Without report IDs the kernel passes the report-ID byte 0 in front of the 64 bytes; a USB
    // HID driver strips it before the report goes on the wire.
    if (size == kReportBytes + 1 && data[0] == 0) {
        ++data;
        --size;
    }
    const auto answer = Answer(data, size);
    if (!answer) {
        return;
    }
    uhid_event input{};
    input.type = UHID_INPUT2;
    // Always the whole report: the kernel drops input reports shorter than described.
    input.u.input2.size = kReportBytes;
    std::memcpy(input.u.input2.data, answer->data(), kReportBytes);
    Send(fd_, input);
}

void UhidChip::OnGetReport(std::uint32_t id, std::uint8_t rtype) {
    uhid_event reply{};
    reply.type = UHID_GET_REPORT_REPLY;
    reply.u.get_report_reply.id = id;
    if (rtype == UHID_INPUT_REPORT) {
        // The input report asked for on the control pipe: the latest answer, after the report
        // number 0 that a USB HID driver puts in front for a device without report IDs.
        reply.u.get_report_reply.size = kReportBytes + 1;
        std::memcpy(reply.u.get_report_reply.data + 1, LastAnswer().data(), kReportBytes);
    } else {
        reply.u.get_report_reply.err = EIO;  // the chip has no feature reports
    }
    Send(fd_, reply);
}

void UhidChip::OnSetReport(std::uint32_t id, std::uint8_t rtype, const std::uint8_t* data,
                           std::size_t size) {
    uhid_event reply{};
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = id;
    if (rtype != UHID_OUTPUT_REPORT) {
        reply.u.set_report_reply.err = EIO;
        Send(fd_, reply);
        return;
    }
    Send(fd_, reply);
    // An output report sent on the control pipe is a request like any other.
    OnOutput(data, size);
}

}  // namespace Tarvik::Sim
