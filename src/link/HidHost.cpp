/*
 * Keeps the process's choice of HID host and puts open failures into words. UseHidHost swaps a
 * pointer that LinkHost resolves at each call, with null falling back to the system's host.
 * LastOpenError supplies a number, ClassifyOpenError sorts it by the platform's codes, and
 * DescribeOpenError picks the text for that kind.
 */
#include "link/DevCom.h"
#include "link/HostSelection.h"
#include "link/platform/SystemHost.h"

#include <tarvik/HidHost.h>
#include <tarvik/HostDiagnostics.h>

#include <atomic>
#include <cerrno>

namespace Tarvik {

namespace {
// Null: the system's own. Written under the process-wide link's lock; read by it, and by a
// Bridge opened on the current host when it opens.
std::atomic<HidHost*> callerHost{nullptr};
}  // namespace

namespace detail {
bool IsSystemHostCurrent() { return callerHost.load() == nullptr; }

HidHost& LinkHost() {
    HidHost* host = callerHost.load(std::memory_order_acquire);
    return host != nullptr ? *host : SystemHidHost();
}
}  // namespace detail

HidHost& CurrentHidHost() {
    const detail::LinkLock lock(detail::DefaultLink());
    return detail::LinkHost();
}

// Only the raw pointer is kept, so the host must stay alive for as long as it is the current one.
// A null result means that the system's host was current; passing the result back in restores the
// earlier choice.
HidHost* UseHidHost(HidHost* host) {
    detail::DevCom& link = detail::DefaultLink();
    const detail::LinkLock lock(link);
    HidHost* previous = callerHost.load();
    if (host != previous) {
        // Comes before the store, so LinkHost still gives the old host during this call.
        // Installing the host that is already current skips it.
        link.HostChanged(previous == nullptr);
    }
    callerHost.store(host);
    return previous;
}

int LastOpenError() {
    detail::DevCom& link = detail::DefaultLink();
    const detail::LinkLock lock(link);
    // A refusal within the process takes precedence over whatever error the host last recorded.
    return link.RefusedInProcess() ? kDeviceInUse : link.Host().LastOpenError();
}

namespace detail {
// The same number can differ by platform: on Windows 3 is a missing path and ends up as "not
// found".
OpenErrorKind ClassifyOpenError(int error) {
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
    if (error == 0) {
        return OpenErrorKind::None;
    }
    if (error == kDeviceInUse) {
        return OpenErrorKind::InUse;
    }
    if (denied) {
        return OpenErrorKind::Denied;
    }
    return missing ? OpenErrorKind::Missing : OpenErrorKind::Other;
}
}  // namespace detail

const char* DescribeOpenError(int error) {
    switch (detail::ClassifyOpenError(error)) {
    case detail::OpenErrorKind::None:
        return "";
    case detail::OpenErrorKind::InUse:
        return "in use by another process";
    case detail::OpenErrorKind::Denied:
        return "permission denied";
    case detail::OpenErrorKind::Missing:
        return "not found";
    case detail::OpenErrorKind::Other:
        break;
    }
    return "cannot be opened";
}

}  // namespace Tarvik
