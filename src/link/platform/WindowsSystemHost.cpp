// On Windows the system's own host is the SetupAPI backend.
#include "link/platform/SystemHost.h"
#include "link/platform/WindowsHidHost.h"

namespace Tarvik::detail {

namespace {
WindowsHidHost& TheWindowsHost() {
    static WindowsHidHost* host = new WindowsHidHost();
    return *host;
}
}  // namespace

HidHost& SystemHidHost() { return TheWindowsHost(); }

}  // namespace Tarvik::detail
