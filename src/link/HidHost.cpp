#include "link/DevCom.h"
#include "link/HostSelection.h"
#include "link/platform/SystemHost.h"

#include <tarvik/HidHost.h>

namespace Tarvik {

namespace {
HidHost* callerHost = nullptr;  // null: the system's own
}  // namespace

namespace detail {
bool IsSystemHostCurrent() { return callerHost == nullptr; }
}  // namespace detail

HidHost& CurrentHidHost() { return callerHost != nullptr ? *callerHost : detail::SystemHidHost(); }

HidHost* UseHidHost(HidHost* host) {
    HidHost* previous = callerHost;
    if (host != previous) {
        detail::LowLvlCom.HostChanged(previous == nullptr);
    }
    callerHost = host;
    return previous;
}

}  // namespace Tarvik
