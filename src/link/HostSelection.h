// Which host the link talks through: the system's own or one the caller installed with
// UseHidHost (tarvik/HidHost.h).
#pragma once

namespace Tarvik {
class HidHost;
}  // namespace Tarvik

namespace Tarvik::detail {

// True while no caller's host is installed, so that the system's own host is the current one.
bool IsSystemHostCurrent();

// The current host, for the library's own use inside a public operation (which holds the link
// lock already); CurrentHidHost is the public form that takes the lock.
HidHost& LinkHost();

// What kind of failure a LastOpenError() value tells of.
enum class OpenErrorKind { None, InUse, Denied, Missing, Other };
OpenErrorKind ClassifyOpenError(int error);

}  // namespace Tarvik::detail
