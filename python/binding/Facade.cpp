// tarvik.DevIO, its three wrappers and DllConstants: every facade method under its own name,
// with Python's kinds of values. Results stay the facade's integers.
#include "Bindings.h"
#include "Convert.h"
#include "Docstrings.h"

#include <tarvik/DevIO.h>

namespace Tarvik::Py {

namespace {

using namespace pybind11::literals;
using Tarvik::DevFunctions_M;
using Tarvik::DevIO;
using Tarvik::DevSettings_M;
using Tarvik::DevSpecial_M;
using Tarvik::DllConstants;

// A facade method without conversions as a Python method, called as one library call.
template <auto Method, typename = decltype(Method)>
struct Plain;
// Splits the type of a non-const member function into result, class and parameters, so that Call
// has a concrete signature from which pybind11 picks its converters. The primary template is only
// declared: naming a const method here fails to compile instead of binding something unexpected.
template <auto Method, typename Class, typename Result, typename... Args>
struct Plain<Method, Result (Class::*)(Args...)> {
    // pybind11 converts the Python arguments before Call is entered and the result after it has
    // returned, so both happen with the interpreter lock held. This fits only methods whose types
    // pybind11 converts by itself; text and byte arrays need the lambdas further down.
    static Result Call(Class& self, Args... args) {
        // Capturing by reference is sound because Serialised runs the lambda before it returns. If
        // a callback failed during the call, its Python error is raised here and the method's
        // result is dropped.
        return Serialised([&] { return (self.*Method)(args...); });
    }
};

// A facade method that fills a byte array: it gets a copy of the caller's writable buffer, and
// what it leaves in the copy is written back into the buffer in place, as one library call.
template <typename Call>
int FillingInPlace(const BufferArg& buffer, const char* argument, Call call) {
    // Throws TypeError for an object without a writable buffer, before the library is entered. The
    // view stays open until this function returns, and a bytearray refuses to be resized while a
    // view is open, so the pointer that CopyBack uses stays valid while other Python threads run.
    BytesOut out(buffer.object, argument);
    // The facade works on a vector of its own, which it may resize or replace without touching
    // Python's memory. None gives an absent array, not an empty one.
    ByteArray array = out.Copy();
    int result = 0;
    {
        // The block ends the library call before anything below runs: the destructor takes the
        // interpreter lock back, which writing to the buffer and raising a Python error both need.
        // Serialised would not do here, since it raises a held error before the array could be
        // written back.
        const LibraryCall exclusive;
        // If the call throws, the write-back is skipped and the caller's buffer keeps its old
        // bytes; the view is still released during unwinding.
        result = call(array);
    }
    // Copies the shorter of the two lengths and never resizes the buffer. With a 64-byte bytearray
    // and an array of 50 bytes left by the facade, bytes 0 to 49 are overwritten and the last 14
    // stay as they were; with a 10-byte bytearray only the first 10 arrive.
    out.CopyBack(array);
    // Comes after the write-back, so the caller's buffer holds what the facade delivered even when
    // a callback failed. The integer result is lost in that case, because the exception takes its
    // place.
    RaiseHeldCallbackError();
    return result;
}

// A facade object made for Python: constructed as one library call and held through Owned.
template <typename T, typename... Args>
std::shared_ptr<T> Made(Args... args) {
    // Two shared pointers are involved: make_shared owns the native object, and Owned wraps it in
    // a second one whose deleter drops the first through Released. The library call that
    // constructs the object is over before the wrapping starts.
    return Owned(Serialised([&] { return std::make_shared<T>(args...); }));
}

// Wrappers release their native object on Dispose and at the end of a `with` block.
template <typename Wrapper, typename PyClass>
void AddRelease(PyClass& cls, const char* dispose) {
    // Dispose only calls the native method; the C++ object itself lives until Python drops its
    // last reference, so the Python object still refers to valid memory afterwards.
    cls.def(
           "Dispose", [](Wrapper& self) { Serialised([&] { self.Dispose(); }); }, dispose)
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](Wrapper& self, py::args) {
                // Runs whether the block ended normally or by an exception; the exception type,
                // value and traceback that Python passes are accepted as py::args and ignored.
                Serialised([&] { self.Dispose(); });
                // A false result tells Python not to swallow an exception raised in the `with`
                // block.
                return false;
            },
            "Disposes the wrapper.");
}

void BindFunctions(py::module_& m) {
    // The holder has to be shared_ptr: the deleter set up by Owned lives in it, and the properties
    // of DevIO hand out the same objects as shared pointers.
    py::class_<DevFunctions_M, std::shared_ptr<DevFunctions_M>> cls(m, "DevFunctions_M",
                                                                    TARVIK_DOC_OF(DevFunctions_M));
    // Made without further template arguments has an empty parameter list, which gives a
    // constructor without arguments in Python.
    cls.def(py::init(&Made<DevFunctions_M>), TARVIK_DOC(DevFunctions_M, DevFunctions_M));
    AddRelease<DevFunctions_M>(cls, TARVIK_DOC(DevFunctions_M, Dispose));
    // The `_a` names are matched to parameters by position and are what Python callers write as
    // keywords, so renaming or reordering them changes the Python interface even though the C++
    // still compiles.
    cls.def("WriteEEProm", &Plain<&DevFunctions_M::WriteEEProm>::Call, "address"_a, "content"_a,
            TARVIK_DOC(DevFunctions_M, WriteEEProm))
        .def("ReadEEProm", &Plain<&DevFunctions_M::ReadEEProm>::Call, "address"_a,
             TARVIK_DOC(DevFunctions_M, ReadEEProm))
        .def("GetGpioPinDir", &Plain<&DevFunctions_M::GetGpioPinDir>::Call,
             TARVIK_DOC(DevFunctions_M, GetGpioPinDir))
        .def("SetGpioPinDir", &Plain<&DevFunctions_M::SetGpioPinDir>::Call, "gpioPinDirs"_a,
             TARVIK_DOC(DevFunctions_M, SetGpioPinDir))
        .def("GetGpioPinVal", &Plain<&DevFunctions_M::GetGpioPinVal>::Call,
             TARVIK_DOC(DevFunctions_M, GetGpioPinVal))
        .def("SetGpioPinVal", &Plain<&DevFunctions_M::SetGpioPinVal>::Call, "gpioPinVals"_a,
             TARVIK_DOC(DevFunctions_M, SetGpioPinVal))
        .def(
            "EnterAccessPasswd",
            [](DevFunctions_M& self, TextArg passwd) {
                // Converted before the library call because reading a str needs the interpreter
                // lock. The object outlives the call, and its destructor wipes the copy on a
                // normal return as well as on an exception.
                const SecretText text(passwd.object, "passwd");
                return Serialised([&] { return self.EnterAccessPasswd(text.Get()); });
            },
            "passwd"_a, TARVIK_DOC(DevFunctions_M, EnterAccessPasswd))
        .def("GetPasswdAttmptCnt", &Plain<&DevFunctions_M::GetPasswdAttmptCnt>::Call,
             TARVIK_DOC(DevFunctions_M, GetPasswdAttmptCnt))
        .def("GetPasswdAccessStatus", &Plain<&DevFunctions_M::GetPasswdAccessStatus>::Call,
             TARVIK_DOC(DevFunctions_M, GetPasswdAccessStatus))
        .def("RequestSpiBusRel", &Plain<&DevFunctions_M::RequestSpiBusRel>::Call,
             TARVIK_DOC(DevFunctions_M, RequestSpiBusRel))
        .def(
            "TxferSpiData",
            [](DevFunctions_M& self, BytesArg dataTx, BufferArg dataRx) {
                // A snapshot of the bytes, since other Python threads may change the source while
                // the lock is released. It is also taken before anything is written back, so one
                // bytearray can serve as both dataTx and dataRx.
                const ByteArray tx = BytesIn(dataTx.object, "dataTx");
                return FillingInPlace(dataRx, "dataRx",
                                      [&](ByteArray& rx) { return self.TxferSpiData(tx, rx); });
            },
            "dataTx"_a, "dataRx"_a, TARVIK_DOC(DevFunctions_M, TxferSpiData))
        .def("CancelSpiTxfer", &Plain<&DevFunctions_M::CancelSpiTxfer>::Call,
             TARVIK_DOC(DevFunctions_M, CancelSpiTxfer))
        .def("GetEvntCntFromIntPin", &Plain<&DevFunctions_M::GetEvntCntFromIntPin>::Call,
             TARVIK_DOC(DevFunctions_M, GetEvntCntFromIntPin))
        .def("GetSpiBusRelExtReqStatus", &Plain<&DevFunctions_M::GetSpiBusRelExtReqStatus>::Call,
             TARVIK_DOC(DevFunctions_M, GetSpiBusRelExtReqStatus))
        .def("GetSpiBusCurOwner", &Plain<&DevFunctions_M::GetSpiBusCurOwner>::Call,
             TARVIK_DOC(DevFunctions_M, GetSpiBusCurOwner));
}

void BindSettings(py::module_& m) {
    py::class_<DevSettings_M, std::shared_ptr<DevSettings_M>> cls(m, "DevSettings_M",
                                                                  TARVIK_DOC_OF(DevSettings_M));
    // The parameter types are spelled out because nothing here lets the compiler deduce them. They
    // also set the range: pybind11 rejects -1 or 0x100000000 with a TypeError instead of wrapping
    // it to 32 bits.
    cls.def(py::init(&Made<DevSettings_M, std::uint32_t, std::uint32_t>), "vendorID"_a,
            "productID"_a, TARVIK_DOC(DevSettings_M, DevSettings_M));
    AddRelease<DevSettings_M>(cls, TARVIK_DOC(DevSettings_M, Dispose));
    cls.def(
           "GetSerialNumber",
           [](DevSettings_M& self) {
               // Read from the inside out: the text is fetched with the interpreter lock released,
               // then TextTo builds the str after the lock is back. TextResult only makes the
               // signature show Optional[str]; absent text arrives as None.
               return TextResult{TextTo(Serialised([&] { return self.GetSerialNumber(); }))};
           },
           TARVIK_DOC(DevSettings_M, GetSerialNumber))
        .def("GetConnectionStatus", &Plain<&DevSettings_M::GetConnectionStatus>::Call,
             TARVIK_DOC(DevSettings_M, GetConnectionStatus))
        .def("GetVid", &Plain<&DevSettings_M::GetVid>::Call, TARVIK_DOC(DevSettings_M, GetVid))
        .def("GetPid", &Plain<&DevSettings_M::GetPid>::Call, TARVIK_DOC(DevSettings_M, GetPid))
        .def("SetVidPid", &Plain<&DevSettings_M::SetVidPid>::Call, "vid"_a, "pid"_a,
             TARVIK_DOC(DevSettings_M, SetVidPid))
        .def("GetPwrConfigSrc", &Plain<&DevSettings_M::GetPwrConfigSrc>::Call,
             TARVIK_DOC(DevSettings_M, GetPwrConfigSrc))
        .def("GetPwrConfigRmtWkupCpbl", &Plain<&DevSettings_M::GetPwrConfigRmtWkupCpbl>::Call,
             TARVIK_DOC(DevSettings_M, GetPwrConfigRmtWkupCpbl))
        .def("SetPwrConfig", &Plain<&DevSettings_M::SetPwrConfig>::Call, "pwrSrc"_a,
             "isRmtWkupCpble"_a, TARVIK_DOC(DevSettings_M, SetPwrConfig))
        .def("GetReqdCurrentLd", &Plain<&DevSettings_M::GetReqdCurrentLd>::Call,
             TARVIK_DOC(DevSettings_M, GetReqdCurrentLd))
        .def("SetReqdCurrentLd", &Plain<&DevSettings_M::SetReqdCurrentLd>::Call, "current"_a,
             TARVIK_DOC(DevSettings_M, SetReqdCurrentLd))
        .def(
            "GetStringManufacturer",
            [](DevSettings_M& self) {
                return TextResult{TextTo(Serialised([&] { return self.GetStringManufacturer(); }))};
            },
            TARVIK_DOC(DevSettings_M, GetStringManufacturer))
        .def(
            "SetStringManufacturer",
            [](DevSettings_M& self, TextArg newString) {
                // Ordinary text, so the copy is not wiped as a password's is. The library gets
                // UTF-16 units, not characters: the single character U+1F600 goes in as the two
                // units 0xD83D and 0xDE00.
                const Text text = TextFrom(newString.object, "newString");
                return Serialised([&] { return self.SetStringManufacturer(text); });
            },
            "newString"_a, TARVIK_DOC(DevSettings_M, SetStringManufacturer))
        .def(
            "GetStringDescriptor",
            [](DevSettings_M& self) {
                return TextResult{TextTo(Serialised([&] { return self.GetStringDescriptor(); }))};
            },
            TARVIK_DOC(DevSettings_M, GetStringDescriptor))
        .def(
            "SetStringDescriptor",
            [](DevSettings_M& self, TextArg newString) {
                const Text text = TextFrom(newString.object, "newString");
                return Serialised([&] { return self.SetStringDescriptor(text); });
            },
            "newString"_a, TARVIK_DOC(DevSettings_M, SetStringDescriptor))
        .def("GetPermanentDevLockStatus", &Plain<&DevSettings_M::GetPermanentDevLockStatus>::Call,
             TARVIK_DOC(DevSettings_M, GetPermanentDevLockStatus))
        .def("SetPermanentDevLock", &Plain<&DevSettings_M::SetPermanentDevLock>::Call,
             TARVIK_DOC(DevSettings_M, SetPermanentDevLock))
        .def("GetPasswdEnStatus", &Plain<&DevSettings_M::GetPasswdEnStatus>::Call,
             TARVIK_DOC(DevSettings_M, GetPasswdEnStatus))
        .def(
            "SetPasswdEnStatus",
            [](DevSettings_M& self, bool onOff, TextArg newPasswd) {
                // The password is converted and checked whatever onOff says: a wrong type raises
                // TypeError even when onOff is False. The argument has no default, so a caller
                // without a password passes None, which reaches the facade as absent text.
                const SecretText text(newPasswd.object, "newPasswd");
                return Serialised([&] { return self.SetPasswdEnStatus(onOff, text.Get()); });
            },
            "onOff"_a, "newPasswd"_a, TARVIK_DOC(DevSettings_M, SetPasswdEnStatus))
        .def(
            "SetNewPasswd",
            [](DevSettings_M& self, TextArg curPasswd, TextArg newPasswd) {
                const SecretText current(curPasswd.object, "curPasswd");
                // If this second conversion throws, the first password is already held by a
                // SecretText and is wiped during unwinding.
                const SecretText next(newPasswd.object, "newPasswd");
                return Serialised([&] { return self.SetNewPasswd(current.Get(), next.Get()); });
            },
            "curPasswd"_a, "newPasswd"_a, TARVIK_DOC(DevSettings_M, SetNewPasswd))
        .def(
            "SetAllChipSettings",
            [](DevSettings_M& self, int whichToSet, BytesArg gpioPinDes, int gpioDfltOutput,
               int gpioDfltDir, bool rmtWkupEn, std::uint8_t intPinMd, bool spiBusRelEn) {
                // The array goes to the facade at whatever length the caller gave; no length is
                // checked here.
                const ByteArray pins = BytesIn(gpioPinDes.object, "gpioPinDes");
                return Serialised([&] {
                    // Several neighbouring arguments are plain ints, so swapping two of them would
                    // compile unnoticed; keep this order in step with the lambda's parameters and
                    // the keyword names. Of the numbers, intPinMd is the narrow one: as a
                    // std::uint8_t it takes 0 to 255, and 256 raises TypeError.
                    return self.SetAllChipSettings(whichToSet, pins, gpioDfltOutput, gpioDfltDir,
                                                   rmtWkupEn, intPinMd, spiBusRelEn);
                });
            },
            "whichToSet"_a, "gpioPinDes"_a, "gpioDfltOutput"_a, "gpioDfltDir"_a, "rmtWkupEn"_a,
            "intPinMd"_a, "spiBusRelEn"_a, TARVIK_DOC(DevSettings_M, SetAllChipSettings))
        .def("GetGpioDfltOutput", &Plain<&DevSettings_M::GetGpioDfltOutput>::Call, "whichToGet"_a,
             TARVIK_DOC(DevSettings_M, GetGpioDfltOutput))
        .def("GetGpioDfltDirection", &Plain<&DevSettings_M::GetGpioDfltDirection>::Call,
             "whichToGet"_a, TARVIK_DOC(DevSettings_M, GetGpioDfltDirection))
        .def(
            "GetGpioPinDesignations",
            [](DevSettings_M& self, int whichToGet, BufferArg gpioPinDes) {
                // Two results come back: the facade's integer as the return value and the
                // designations in the caller's buffer. With None for the buffer, only the integer
                // is returned.
                return FillingInPlace(gpioPinDes, "gpioPinDes", [&](ByteArray& pins) {
                    return self.GetGpioPinDesignations(whichToGet, pins);
                });
            },
            "whichToGet"_a, "gpioPinDes"_a, TARVIK_DOC(DevSettings_M, GetGpioPinDesignations))
        .def(
            "SetGpioConfig",
            [](DevSettings_M& self, int whichToSet, BytesArg gpioPinDes, int gpioOutputDflt,
               int gpioDir) {
                const ByteArray pins = BytesIn(gpioPinDes.object, "gpioPinDes");
                return Serialised(
                    [&] { return self.SetGpioConfig(whichToSet, pins, gpioOutputDflt, gpioDir); });
            },
            "whichToSet"_a, "gpioPinDes"_a, "gpioOutputDflt"_a, "gpioDir"_a,
            TARVIK_DOC(DevSettings_M, SetGpioConfig))
        .def("GetRmtWkupEnStatus", &Plain<&DevSettings_M::GetRmtWkupEnStatus>::Call, "whichToGet"_a,
             TARVIK_DOC(DevSettings_M, GetRmtWkupEnStatus))
        .def("SetRmtWkupEnStatus", &Plain<&DevSettings_M::SetRmtWkupEnStatus>::Call, "whichToSet"_a,
             "enStatus"_a, TARVIK_DOC(DevSettings_M, SetRmtWkupEnStatus))
        .def("GetInterruptPinMode", &Plain<&DevSettings_M::GetInterruptPinMode>::Call,
             "whichToGet"_a, TARVIK_DOC(DevSettings_M, GetInterruptPinMode))
        .def("SetInterruptPinMode", &Plain<&DevSettings_M::SetInterruptPinMode>::Call,
             "whichToSet"_a, "intPinMd"_a, TARVIK_DOC(DevSettings_M, SetInterruptPinMode))
        .def("GetSpiBusReleaseEnStatus", &Plain<&DevSettings_M::GetSpiBusReleaseEnStatus>::Call,
             "whichToGet"_a, TARVIK_DOC(DevSettings_M, GetSpiBusReleaseEnStatus))
        .def("SetSpiBusReleaseEnStatus", &Plain<&DevSettings_M::SetSpiBusReleaseEnStatus>::Call,
             "whichToSet"_a, "spiBusRelEn"_a, TARVIK_DOC(DevSettings_M, SetSpiBusReleaseEnStatus))
        .def("SetAllSpiSettings", &Plain<&DevSettings_M::SetAllSpiSettings>::Call, "whichToSet"_a,
             "bitRate"_a, "idleCsVal"_a, "activeCsVal"_a, "csToDataDly"_a, "dataToDataDly"_a,
             "dataToCsDly"_a, "txferSize"_a, "spiMd"_a,
             TARVIK_DOC(DevSettings_M, SetAllSpiSettings))
        .def("GetSpiBitRate", &Plain<&DevSettings_M::GetSpiBitRate>::Call, "whichToGet"_a,
             TARVIK_DOC(DevSettings_M, GetSpiBitRate))
        .def("SetSpiBitRate", &Plain<&DevSettings_M::SetSpiBitRate>::Call, "whichToSet"_a,
             "bitRate"_a, TARVIK_DOC(DevSettings_M, SetSpiBitRate))
        .def("GetSpiCsIdleValue", &Plain<&DevSettings_M::GetSpiCsIdleValue>::Call, "whichToGet"_a,
             TARVIK_DOC(DevSettings_M, GetSpiCsIdleValue))
        .def("GetSpiCsActiveValue", &Plain<&DevSettings_M::GetSpiCsActiveValue>::Call,
             "whichToGet"_a, TARVIK_DOC(DevSettings_M, GetSpiCsActiveValue))
        .def("SetSpiCsValues", &Plain<&DevSettings_M::SetSpiCsValues>::Call, "whichToSet"_a,
             "csIdleVal"_a, "csActiveVal"_a, TARVIK_DOC(DevSettings_M, SetSpiCsValues))
        .def("GetSpiDelayCsToData", &Plain<&DevSettings_M::GetSpiDelayCsToData>::Call,
             "whichToGet"_a, TARVIK_DOC(DevSettings_M, GetSpiDelayCsToData))
        .def("GetSpiDelayDataToData", &Plain<&DevSettings_M::GetSpiDelayDataToData>::Call,
             "whichToGet"_a, TARVIK_DOC(DevSettings_M, GetSpiDelayDataToData))
        .def("GetSpiDelayDataToCs", &Plain<&DevSettings_M::GetSpiDelayDataToCs>::Call,
             "whichToGet"_a, TARVIK_DOC(DevSettings_M, GetSpiDelayDataToCs))
        .def("SetSpiDelays", &Plain<&DevSettings_M::SetSpiDelays>::Call, "whichToSet"_a,
             "csToDataDly"_a, "dataToDataDly"_a, "dataToCsDly"_a,
             TARVIK_DOC(DevSettings_M, SetSpiDelays))
        .def("GetSpiTxferSize", &Plain<&DevSettings_M::GetSpiTxferSize>::Call, "whichToGet"_a,
             TARVIK_DOC(DevSettings_M, GetSpiTxferSize))
        .def("SetSpiTxferSize", &Plain<&DevSettings_M::SetSpiTxferSize>::Call, "whichToSet"_a,
             "txferSize"_a, TARVIK_DOC(DevSettings_M, SetSpiTxferSize))
        .def("GetSpiMode", &Plain<&DevSettings_M::GetSpiMode>::Call, "whichToGet"_a,
             TARVIK_DOC(DevSettings_M, GetSpiMode))
        .def("SetSpiMode", &Plain<&DevSettings_M::SetSpiMode>::Call, "whichToSet"_a, "spiMode"_a,
             TARVIK_DOC(DevSettings_M, SetSpiMode));
}

void BindSpecial(py::module_& m) {
    py::class_<DevSpecial_M, std::shared_ptr<DevSpecial_M>> cls(m, "DevSpecial_M",
                                                                TARVIK_DOC_OF(DevSpecial_M));
    cls.def(py::init(&Made<DevSpecial_M>), TARVIK_DOC(DevSpecial_M, DevSpecial_M));
    AddRelease<DevSpecial_M>(cls, TARVIK_DOC(DevSpecial_M, Dispose));
    cls.def("GetDevCount", &Plain<&DevSpecial_M::GetDevCount>::Call,
            TARVIK_DOC(DevSpecial_M, GetDevCount))
        .def("GetSelectedDevNum", &Plain<&DevSpecial_M::GetSelectedDevNum>::Call,
             TARVIK_DOC(DevSpecial_M, GetSelectedDevNum))
        .def(
            "GetSelectedDevInfo",
            [](DevSpecial_M& self) {
                // As with the other text getters, the str is built only after the library call has
                // ended.
                return TextResult{TextTo(Serialised([&] { return self.GetSelectedDevInfo(); }))};
            },
            TARVIK_DOC(DevSpecial_M, GetSelectedDevInfo))
        .def("SelectDev", &Plain<&DevSpecial_M::SelectDev>::Call, "devNum"_a,
             TARVIK_DOC(DevSpecial_M, SelectDev));
}

void BindDevIO(py::module_& m) {
    // Each property read copies the shared pointer, so a wrapper stays alive in Python after its
    // DevIO is gone. If Python already holds that wrapper, it gets the same Python object back and
    // the fresh pointer from Owned is dropped at once; that drop goes through Released and can
    // wait for a library call on another thread.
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
                // All three are disposed within one library call, so no call from another thread
                // can run between them. References to the wrappers taken inside the block point to
                // these same native objects and are therefore disposed too.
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
    // No constructor is bound, so Python cannot create an instance; the class only carries the
    // values as attributes.
    py::class_<DllConstants> cls(m, "DllConstants", TARVIK_DOC_OF(DllConstants));
    // Each value is converted once, when the module is set up. Assigning to the attribute in
    // Python changes only what Python sees, not the constant in the library.
    cls.attr("OFF") = DllConstants::OFF;
    cls.attr("DISABLED") = DllConstants::DISABLED;
    cls.attr("ON") = DllConstants::ON;
    cls.attr("ENABLED") = DllConstants::ENABLED;
    cls.attr("CURRENT_SETTINGS_ONLY") = DllConstants::CURRENT_SETTINGS_ONLY;
    cls.attr("PWRUP_DEFAULTS_ONLY") = DllConstants::PWRUP_DEFAULTS_ONLY;
    cls.attr("BOTH") = DllConstants::BOTH;
}

}  // namespace

// The wrapper classes are registered before DevIO because pybind11 writes a signature when a
// function is bound: types known by then appear under their Python names, others as raw C++ names.
void BindFacade(py::module_& m) {
    BindConstants(m);
    BindFunctions(m);
    BindSettings(m);
    BindSpecial(m);
    BindDevIO(m);
}

}  // namespace Tarvik::Py
