/*
 * Keeps one process-wide pointer to the caller's host and resolves it to that host or the
 * system's. The public functions that read or replace it take the link lock first, while the
 * detail functions rely on their caller holding it. The pointer is borrowed: nothing here deletes
 * a host.
 */
#include "link/DevCom.h"
#include "link/HostSelection.h"
#include "link/LinkLock.h"
#include "link/platform/SystemHost.h"

#include <tarvik/HidHost.h>
#include <tarvik/HostDiagnostics.h>

#include <cerrno>

namespace Tarvik {

namespace {
HidHost* callerHost = nullptr;  // null: the system's own
}  // namespace

namespace detail {
bool IsSystemHostCurrent() { return callerHost == nullptr; }
}  // namespace detail

namespace detail {
HidHost& LinkHost() { return callerHost != nullptr ? *callerHost : SystemHidHost(); }
}  // namespace detail

HidHost& CurrentHidHost() {
    const detail::LinkLock lock;
    return detail::LinkHost();
}

HidHost* UseHidHost(HidHost* host) {
    const detail::LinkLock lock;
    HidHost* previous = callerHost;
    // Installing the current host again leaves the link's state alone. HostChanged runs before the
    // assignment, so LinkHost still gives the outgoing host during the call.
    if (host != previous) {
        detail::LowLvlCom.HostChanged(previous == nullptr);
    }
    callerHost = host;
    return previous;
}

int LastOpenError() {
    const detail::LinkLock lock;
    return detail::LinkHost().LastOpenError();
}

const char* DescribeOpenError(int error) {
#ifdef _WIN32
    constexpr int kAccessDenied = 5;  // ERROR_ACCESS_DENIED
    constexpr int kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
    constexpr int kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
    const bool denied = error == kAccessDenied;
    const bool missing = error == kFileNotFound || error == kPathNotFound;
#else
    const bool denied = error == EACCES || error == EPERM;
    const bool missing = error == ENOENT || error == ENODEV || error == ENXIO;
#endif
    // The chain is shared by both platforms: ENXIO gives "not found", while EIO matches no case
    // and gives "cannot be opened".
    if (error == 0) {
        return "";
    }
    if (error == kDeviceInUse) {
        return "in use by another process";
    }
    if (denied) {
        return "permission denied";
    }
    return missing ? "not found" : "cannot be opened";
}

}  // namespace Tarvik
