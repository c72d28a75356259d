// The parts of the module `tarvik`, each bound in a file of its own.
#pragma once

#include <pybind11/pybind11.h>

namespace Tarvik::Py {

// DevIO, the wrappers and DllConstants.
void BindFacade(pybind11::module_& m);
// The submodule tarvik.sim: simulated host, chips and SPI peripherals.
void BindSim(pybind11::module_& sim);
// The submodule tarvik.flash: the SPI flash layer.
void BindFlash(pybind11::module_& flash);
// tarvik.trace(): the tracing host over the host in use.
void BindTrace(pybind11::module_& m);
// _Bridge, a Device's own link, with its views _Bridge._Settings and _Bridge._Functions.
void BindBridge(pybind11::module_& m);
// ChipWatch: arrivals and departures of chips (tarvik.watch is built on it).
void BindWatch(pybind11::module_& m);

}  // namespace Tarvik::Py
