// The Linux backend with its device node replaced by a socketpair: enumeration lists one chip,
// and every Open hands out a fresh descriptor of the pair's near end. Writes, reads, polls and
// closes are the backend's own.
#pragma once

#include "link/platform/LinuxHidHost.h"

#include <unistd.h>

namespace Tarvik::Bench {

class SocketHost final : public detail::LinuxHidHost {
public:
    explicit SocketHost(int fd) : fd_(fd) {}

    std::vector<Interface> ListHidInterfaces() override {
        return {{u"HID\\VID_1234&PID_0042&MI_00", u"/bench/socket"}};
    }
    Handle Open(const std::u16string&, Access) override {
        const int fd = ::dup(fd_);
        return fd < 0 ? kInvalidHandle : static_cast<Handle>(fd);
    }

private:
    int fd_;
};

}  // namespace Tarvik::Bench
