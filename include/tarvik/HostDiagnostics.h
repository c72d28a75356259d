/// @file
/// Why the link could not use a device, so that tools can tell "no permission" from "not found"
/// and from "in use by another process". These stand apart from the host seam (HidHost.h) because
/// an application reads them after a failed connection without writing or choosing a host: it
/// includes this header, not the seam's class. The seam includes it for kDeviceInUse, which its
/// hosts return.
#pragma once

#include <tarvik/Export.h>

namespace Tarvik {

/// The LastOpenError() value of a device that another process has claimed: EBUSY on POSIX,
/// ERROR_BUSY on Windows.
inline constexpr int kDeviceInUse =
#ifdef _WIN32
    170;  // ERROR_BUSY
#else
    16;  // EBUSY
#endif

/// Why the current host's most recent device open or claim failed. After a discovery pass that
/// could not connect to the selected device it says why, since the selected device is the last
/// one that a pass opens and claims.
/// @return The system error number (errno on POSIX, GetLastError() on Windows), kDeviceInUse
///         when another process holds the device, or 0 when the most recent open or claim
///         succeeded, none was attempted or the host does not tell.
TARVIK_API int LastOpenError();

/// A short text for a LastOpenError() value.
/// @param error The value.
/// @return "in use by another process" for kDeviceInUse, "permission denied", "not found", ""
///         for 0, else "cannot be opened".
TARVIK_API const char* DescribeOpenError(int error);

}  // namespace Tarvik
