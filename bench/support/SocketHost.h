// The Linux backend with its device node replaced by a socketpair's near end, or by the two ends
// of a pipe: enumeration lists one chip, and every Open hands out a fresh descriptor of the end
// for its direction. Writes, reads, polls and closes are the backend's own.
#pragma once

#include "link/platform/LinuxHidHost.h"

#include <unistd.h>

namespace Tarvik::Bench {

class SocketHost final : public detail::LinuxHidHost {
public:
    explicit SocketHost(int fd) : writeFd_(fd), readFd_(fd) {}
    SocketHost(int writeFd, int readFd) : writeFd_(writeFd), readFd_(readFd) {}

    std::vector<Interface> ListHidInterfaces() override {
        return {{u"HID\\VID_1234&PID_0042&MI_00", u"/bench/socket"}};
    }
    Handle Open(const std::u16string&, Access access) override {
        const int fd = ::dup(access == Access::Write ? writeFd_ : readFd_);
        return fd < 0 ? kInvalidHandle : static_cast<Handle>(fd);
    }

private:
    int writeFd_;
    int readFd_;
};

}  // namespace Tarvik::Bench
