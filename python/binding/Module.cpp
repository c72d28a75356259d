// The extension module `tarvik._tarvik` below the package `tarvik`: the object facade for
// Python, the return-code table, the version, and the simulator as the submodule `tarvik.sim`.
#include "Bindings.h"
#include "BridgeLink.h"
#include "Convert.h"
#include "Docstrings.h"

#include <tarvik/HidHost.h>
#include <tarvik/HostDiagnostics.h>
#include <tarvik/ReturnCodes.h>
#include <tarvik/Version.h>
#include <tarvik/ext/ChipLimits.h>
#include <tarvik/ext/SpiPacing.h>

#include <string>

namespace py = pybind11;

namespace {

std::string Describe(int code) {
    const Tarvik::ReturnCodeInfo* info = Tarvik::DescribeReturnCode(code);
    if (info == nullptr) {
        return std::to_string(code) + ": not a return code (a value or a chip status byte)";
    }
    std::string text =
        std::string(info->name) + " (" + std::to_string(code) + "): " + info->meaning;
    if (info->hint[0] != '\0') {
        text += "; " + std::string(info->hint);
    }
    return text;
}

// The process-wide choices of <tarvik/ext/SpiPacing.h>.
void BindSpiPacing(py::module_& m) {
    using Tarvik::Ext::SpiPollPolicy;
    py::enum_<SpiPollPolicy>(m, "SpiPollPolicy", TARVIK_DOC_OF(SpiPollPolicy))
        .value("DESCRIBED", SpiPollPolicy::Described)
        .value("FAST", SpiPollPolicy::Fast);
    m.def(
        "set_spi_poll_policy",
        [](SpiPollPolicy policy) {
            return Tarvik::Py::Serialised([&] { return Tarvik::Ext::SetSpiPollPolicy(policy); });
        },
        py::arg("policy"), TARVIK_DOC_OF(SetSpiPollPolicy));
    m.def(
        "get_spi_poll_policy",
        [] { return Tarvik::Py::Serialised([] { return Tarvik::Ext::GetSpiPollPolicy(); }); },
        TARVIK_DOC_OF(GetSpiPollPolicy));
    m.def(
        "set_spi_sized_transfer",
        [](bool allowed) {
            return Tarvik::Py::Serialised(
                [&] { return Tarvik::Ext::SetSpiSizedTransfer(allowed); });
        },
        py::arg("allowed"), TARVIK_DOC_OF(SetSpiSizedTransfer));
    m.def(
        "get_spi_sized_transfer",
        [] { return Tarvik::Py::Serialised([] { return Tarvik::Ext::GetSpiSizedTransfer(); }); },
        TARVIK_DOC_OF(GetSpiSizedTransfer));
}

}  // namespace

PYBIND11_MODULE(_tarvik, m) {
    m.doc() =
        "The extension module of the package tarvik: the host library's object facade, "
        "DevIO(vendorID, productID) with .Functions, .Settings and .Special. Every method returns "
        "the library's integer result (0 or a value on success, a negative return code on "
        "failure, or a chip status byte); describe(code) says what a code means. Calls on the "
        "facade run one at a time, each tarvik.Device's on a link of its own beside them, and "
        "every call runs without the interpreter lock: other threads go on while a call "
        "waits; Ctrl-C (KeyboardInterrupt) stops a call that blocks in an SPI transfer or a "
        "flash operation on the main thread within milliseconds. set_spi_poll_policy and "
        "set_spi_sized_transfer choose faster SPI transfers. The simulator is tarvik.sim, SPI "
        "flash programming tarvik.flash.";

    Tarvik::Py::RememberSystemHost();
    Tarvik::Py::BindFacade(m);
    Tarvik::Py::BindBridge(m);
    Tarvik::Py::BindTrace(m);
    Tarvik::Py::BindWatch(m);
    BindSpiPacing(m);
    // Ctrl-C reaches a call that blocks in an SPI transfer or a flash operation.
    Tarvik::Py::StopLibraryCallsOnSignals();

    for (const Tarvik::ReturnCodeInfo& info : Tarvik::ReturnCodes()) {
        m.attr(info.name) = info.code;
    }
    m.def("describe", &Describe, py::arg("code"),
          "Name and meaning of a return code, e.g. 'ERR_REPORT_READ (-107): ...'.");
    m.def(
        "return_codes",
        [] {
            py::list table;
            for (const Tarvik::ReturnCodeInfo& info : Tarvik::ReturnCodes()) {
                table.append(py::make_tuple(info.code, info.name, info.meaning, info.hint));
            }
            return table;
        },
        "The library's return-code table: (code, name, meaning, hint) for every code, 0 first.");
    // The chip's limits that the package checks before it sends anything, as the tool does.
    m.attr("PASSWORD_BYTES") = Tarvik::Ext::kPasswordBytes;
    m.attr("GPIO_PINS") = Tarvik::Ext::kGpioPins;
    m.attr("GPIO_PIN_BITS") = Tarvik::Ext::kGpioPinBits;
    m.attr("USB_STRING_UNITS") = Tarvik::Ext::kUsbStringUnits;
    // Why the link could not use a device, e.g. one that another process holds.
    m.attr("DEVICE_IN_USE") = Tarvik::kDeviceInUse;
    m.def("last_open_error", &Tarvik::Py::LastOpenErrorOfTheModule,
          "Why the most recent open or claim of the link that the module used last failed: "
          "that of the tarvik.Device that made the most recent call, or else the process-wide "
          "link's (LastOpenError()). 0 when it succeeded; DEVICE_IN_USE when another process, "
          "or another Device or the facade of this one, holds the chip.");
    m.def(
        "describe_open_error",
        [](int error) { return std::string(Tarvik::DescribeOpenError(error)); }, py::arg("error"),
        TARVIK_DOC_OF(DescribeOpenError));
    // The version of the library the module runs with: the project's one version.
    m.attr("__version__") = Tarvik::LibraryVersion();

    py::module_ sim = m.def_submodule(
        "sim",
        "Simulated chips behind the library's host seam, for test benches without hardware.");
    Tarvik::Py::BindSim(sim);
    // So that `import tarvik.sim` and `from tarvik.sim import SimHost` work as for a package.
    py::module_::import("sys").attr("modules")["tarvik.sim"] = sim;

    py::module_ flash =
        m.def_submodule("flash",
                        "SPI NOR flash programming on the selected chip's bus: SpiFlash().probe(), "
                        "read, write, erase, program and verify; FlashError on failure.");
    Tarvik::Py::BindFlash(flash);
    py::module_::import("sys").attr("modules")["tarvik.flash"] = flash;

    // Every Device's chip is let go and a simulated host still in use is handed back before the
    // interpreter ends. A call still running on another thread ends first.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        Tarvik::Py::CloseBridgesAtExit();
        Tarvik::Py::Serialised([] { Tarvik::UseHidHost(nullptr); });
        Tarvik::Py::HostInUse().reset();
    }));
}
