// Which host the link talks through: the system's own or one the caller installed with
// UseHidHost (tarvik/HidHost.h).
#pragma once

namespace Tarvik::detail {

// True while no caller's host is installed, so that the system's own host is the current one.
bool IsSystemHostCurrent();

}  // namespace Tarvik::detail
