// The system's own host: the backend that the build's target system provides.
#pragma once

#include <tarvik/HidHost.h>

namespace Tarvik::detail {

// Created on first use and never destroyed, so that it outlives every static object that may
// still close handles at process exit.
HidHost& SystemHidHost();

}  // namespace Tarvik::detail
