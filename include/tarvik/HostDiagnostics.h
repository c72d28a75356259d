/// @file
/// What the system's own host saw when it last failed to open a device, so that tools can tell
/// "no permission" from "not found".
#pragma once

#include <tarvik/Export.h>

namespace Tarvik {

/// The system error number of the system host's most recent failed device open.
/// @return errno on POSIX, GetLastError() on Windows; 0 when its most recent open succeeded or
///         none was attempted.
TARVIK_API int LastOpenError();

}  // namespace Tarvik
