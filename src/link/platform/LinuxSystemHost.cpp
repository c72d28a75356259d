// On Linux the system's own host is the hidraw backend.
#include "link/platform/LinuxHidHost.h"
#include "link/platform/SystemHost.h"

namespace Tarvik::detail {

namespace {
LinuxHidHost& TheLinuxHost() {
    static LinuxHidHost* host = new LinuxHidHost();
    return *host;
}
}  // namespace

HidHost& SystemHidHost() { return TheLinuxHost(); }

}  // namespace Tarvik::detail
