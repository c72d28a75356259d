// tarvik.DevIO, its three wrappers and DllConstants: every facade method under its own name,
// with Python's kinds of values (Methods.h). Results stay the facade's integers.
#include "Bindings.h"
#include "Convert.h"
#include "Docstrings.h"
#include "Methods.h"

#include <tarvik/DevIO.h>

namespace Tarvik::Py {

namespace {

using namespace pybind11::literals;
using Tarvik::DevFunctions_M;
using Tarvik::DevIO;
using Tarvik::DevSettings_M;
using Tarvik::DevSpecial_M;
using Tarvik::DllConstants;

// A facade object made for Python: constructed as one library call and held through Owned.
template <typename T, typename... Args>
std::shared_ptr<T> Made(Args... args) {
    // The arguments are captured by reference and read while Serialised has given up the
    // interpreter lock, so they have to be plain C++ values such as the two 32-bit IDs, not Python
    // objects. Owned wraps the finished object only after the call has ended, with the lock held
    // again.
    return Owned(Serialised([&] { return std::make_shared<T>(args...); }));
}

// Wrappers release their native object on Dispose and at the end of a `with` block.
template <typename Wrapper, typename PyClass>
void AddRelease(PyClass& cls, const char* dispose) {
    // Wrapper is named by the caller because it appears only inside the lambdas, where nothing can
    // deduce it; PyClass is deduced from cls.
    cls.def(
           "Dispose", [](Wrapper& self) { Serialised([&] { self.Dispose(); }); }, dispose)
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](Wrapper& self, py::args) {
                Serialised([&] { self.Dispose(); });
                // The exception details that Python passes to __exit__ are taken as py::args and
                // ignored; returning false lets an exception from the body of the with block go on
                // to the caller.
                return false;
            },
            "Disposes the wrapper.");
}

void BindFunctions(py::module_& m) {
    // The holder type has to be the shared_ptr that Made returns, and that the Functions property
    // of DevIO hands out for this same class.
    py::class_<DevFunctions_M, std::shared_ptr<DevFunctions_M>> cls(m, "DevFunctions_M",
                                                                    TARVIK_DOC_OF(DevFunctions_M));
    cls.def(py::init(&Made<DevFunctions_M>), TARVIK_DOC(DevFunctions_M, DevFunctions_M));
    AddRelease<DevFunctions_M>(cls, TARVIK_DOC(DevFunctions_M, Dispose));
    BindFunctionsMethods<OnProcessLink<DevFunctions_M>>(cls);
}

void BindSettings(py::module_& m) {
    py::class_<DevSettings_M, std::shared_ptr<DevSettings_M>> cls(m, "DevSettings_M",
                                                                  TARVIK_DOC_OF(DevSettings_M));
    // The argument types are spelled out because taking the address of Made gives nothing to
    // deduce them from. pybind11 converts to them first, so a negative ID or one above 32 bits
    // raises TypeError before the constructor runs.
    cls.def(py::init(&Made<DevSettings_M, std::uint32_t, std::uint32_t>), "vendorID"_a,
            "productID"_a, TARVIK_DOC(DevSettings_M, DevSettings_M));
    AddRelease<DevSettings_M>(cls, TARVIK_DOC(DevSettings_M, Dispose));
    BindSettingsMethods<OnProcessLink<DevSettings_M>>(cls);
}

void BindSpecial(py::module_& m) {
    using Special = OnProcessLink<DevSpecial_M>;
    py::class_<DevSpecial_M, std::shared_ptr<DevSpecial_M>> cls(m, "DevSpecial_M",
                                                                TARVIK_DOC_OF(DevSpecial_M));
    cls.def(py::init(&Made<DevSpecial_M>), TARVIK_DOC(DevSpecial_M, DevSpecial_M));
    AddRelease<DevSpecial_M>(cls, TARVIK_DOC(DevSpecial_M, Dispose));
    cls.def("GetDevCount", &Plain<Special, &DevSpecial_M::GetDevCount>::Call,
            TARVIK_DOC(DevSpecial_M, GetDevCount))
        .def("GetSelectedDevNum", &Plain<Special, &DevSpecial_M::GetSelectedDevNum>::Call,
             TARVIK_DOC(DevSpecial_M, GetSelectedDevNum))
        .def(
            "GetSelectedDevInfo",
            [](DevSpecial_M& self) {
                // The text is turned into a str only after Called has returned, since making a
                // Python object needs the interpreter lock. Absent text becomes None, which
                // TextResult shows in the signature.
                return TextResult{TextTo(Called<Special>(
                    self, [](DevSpecial_M& special) { return special.GetSelectedDevInfo(); }))};
            },
            TARVIK_DOC(DevSpecial_M, GetSelectedDevInfo))
        .def("SelectDev", &Plain<Special, &DevSpecial_M::SelectDev>::Call, "devNum"_a,
             TARVIK_DOC(DevSpecial_M, SelectDev));
}

void BindDevIO(py::module_& m) {
    // Each wrapper property passes Owned a copy of the shared pointer, so a wrapper that Python
    // took from a DevIO stays alive after Python has let go of the DevIO itself.
    py::class_<DevIO, std::shared_ptr<DevIO>>(m, "DevIO", TARVIK_DOC_OF(DevIO))
        .def(py::init(&Made<DevIO, std::uint32_t, std::uint32_t>), "vendorID"_a, "productID"_a,
             TARVIK_DOC(DevIO, DevIO))
        .def_property_readonly(
            "Functions", [](const DevIO& self) { return Owned(self.Functions); },
            TARVIK_DOC(DevIO, Functions))
        .def_property_readonly(
            "Settings", [](const DevIO& self) { return Owned(self.Settings); },
            TARVIK_DOC(DevIO, Settings))
        .def_property_readonly(
            "Special", [](const DevIO& self) { return Owned(self.Special); },
            TARVIK_DOC(DevIO, Special))
        .def(
            "Dispose", [](DevIO& self) { Serialised([&] { self.Dispose(); }); },
            TARVIK_DOC(DevIO, Dispose))
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](DevIO& self, py::args) {
                // The three wrappers are disposed within one library call, so no call from another
                // thread on the process-wide link can come between them.
                Serialised([&] {
                    self.Functions->Dispose();
                    self.Settings->Dispose();
                    self.Special->Dispose();
                });
                return false;
            },
            "Disposes the three wrappers (unlike Dispose, which leaves them alone).");
}

void BindConstants(py::module_& m) {
    // No constructor is bound, so Python can read the values from the class but cannot make an
    // instance. They are copied once, when the module is set up.
    py::class_<DllConstants> cls(m, "DllConstants", TARVIK_DOC_OF(DllConstants));
    cls.attr("OFF") = DllConstants::OFF;
    cls.attr("DISABLED") = DllConstants::DISABLED;
    cls.attr("ON") = DllConstants::ON;
    cls.attr("ENABLED") = DllConstants::ENABLED;
    cls.attr("CURRENT_SETTINGS_ONLY") = DllConstants::CURRENT_SETTINGS_ONLY;
    cls.attr("PWRUP_DEFAULTS_ONLY") = DllConstants::PWRUP_DEFAULTS_ONLY;
    cls.attr("BOTH") = DllConstants::BOTH;
}

}  // namespace

void BindFacade(py::module_& m) {
    BindConstants(m);
    // The wrapper classes are registered before DevIO: pybind11 writes a signature when a method
    // is defined, and would show C++ names for classes it does not know yet.
    BindFunctions(m);
    BindSettings(m);
    BindSpecial(m);
    BindDevIO(m);
}

}  // namespace Tarvik::Py
