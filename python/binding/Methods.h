// The methods of DevSettings_M and DevFunctions_M, bound once for every Python class that offers
// them: the facade's own classes, on the process-wide link, and a Device's views of its Bridge
// (tarvik._tarvik._Bridge._Settings and _Functions). Each method takes Python's kinds of
// values, converts them with the facade's own conversions (facade/FacadeCalls.h) and runs as one
// library call in its link's scope. How a class reaches its link is its access:
//
//   struct Access {
//       using Self = ...;    // the bound C++ class
//       using Native = ...;  // the object with the methods: the wrapper itself, or a Bridge
//       static auto Run(Self&, call);          // call(Native&) as one library call
//       static decltype(auto) Converted(Native&);  // its converting methods (FacadeCalls.h)
//   };
#pragma once

#include "BridgeLink.h"
#include "Convert.h"
#include "Docstrings.h"
#include "facade/FacadeCalls.h"

#include <tarvik/DevIO.h>

#include <pybind11/pybind11.h>

namespace Tarvik::Py {

// A facade wrapper on the process-wide link.
template <typename Wrapper>
struct OnProcessLink {
    using Self = Wrapper;
    using Native = Wrapper;
    template <typename Call>
    static auto Run(Wrapper& self, Call&& call) {
        NoteProcessLinkCall();
        const LibraryCall exclusive(&ProcessScope());
        return call(self);
    }
    static Wrapper& Converted(Wrapper& self) { return self; }
};

// A view of a Device's Bridge: an object that holds the link.
template <typename View>
struct OnDeviceBridge {
    using Self = View;
    using Native = Tarvik::Bridge;
    template <typename Call>
    static auto Run(View& view, Call&& call) {
        BridgeLink& link = *view.link;
        return RunOn(link, [&] { return call(link.bridge); });
    }
    static Tarvik::detail::FacadeOn<Tarvik::Bridge> Converted(Tarvik::Bridge& bridge) {
        return Tarvik::detail::FacadeOn<Tarvik::Bridge>(bridge);
    }
};

// Runs call(Native&) as one library call through Access, then raises a held callback error.
template <typename Access, typename Call>
auto Called(typename Access::Self& self, Call&& call) {
    auto result = Access::Run(self, call);
    RaiseHeldCallbackError();
    return result;
}

// A method that passes its values on unchanged as a Python method.
template <typename Access, auto Method, typename = decltype(Method)>
struct Plain;
template <typename Access, auto Method, typename Class, typename Result, typename... Args>
struct Plain<Access, Method, Result (Class::*)(Args...)> {
    static Result Call(typename Access::Self& self, Args... args) {
        return Called<Access>(self, [&](Class& target) { return (target.*Method)(args...); });
    }
};

// A method that fills a byte array: it gets a copy of the caller's writable buffer, and what it
// leaves in the copy is written back into the buffer in place.
template <typename Access, typename Call>
int FillingInPlace(typename Access::Self& self, const BufferArg& buffer, const char* argument,
                   Call call) {
    BytesOut out(buffer.object, argument);
    ByteArray array = out.Copy();
    const int result =
        Access::Run(self, [&](typename Access::Native& target) { return call(target, array); });
    out.CopyBack(array);
    RaiseHeldCallbackError();
    return result;
}

// The methods that pass their values on, by name and argument names (X(Doc, Name, arguments)).
#define TARVIK_PY_FUNCTIONS_PLAIN(X, Doc)         \
    X(Doc, WriteEEProm, "address"_a, "content"_a) \
    X(Doc, ReadEEProm, "address"_a)               \
    X(Doc, GetGpioPinDir)                         \
    X(Doc, SetGpioPinDir, "gpioPinDirs"_a)        \
    X(Doc, GetGpioPinVal)                         \
    X(Doc, SetGpioPinVal, "gpioPinVals"_a)        \
    X(Doc, GetPasswdAttmptCnt)                    \
    X(Doc, GetPasswdAccessStatus)                 \
    X(Doc, RequestSpiBusRel)                      \
    X(Doc, CancelSpiTxfer)                        \
    X(Doc, GetEvntCntFromIntPin)                  \
    X(Doc, GetSpiBusRelExtReqStatus)              \
    X(Doc, GetSpiBusCurOwner)

#define TARVIK_PY_SETTINGS_PLAIN(X, Doc)                                                      \
    X(Doc, GetConnectionStatus)                                                               \
    X(Doc, GetVid)                                                                            \
    X(Doc, GetPid)                                                                            \
    X(Doc, SetVidPid, "vid"_a, "pid"_a)                                                       \
    X(Doc, GetPwrConfigSrc)                                                                   \
    X(Doc, GetPwrConfigRmtWkupCpbl)                                                           \
    X(Doc, SetPwrConfig, "pwrSrc"_a, "isRmtWkupCpble"_a)                                      \
    X(Doc, GetReqdCurrentLd)                                                                  \
    X(Doc, SetReqdCurrentLd, "current"_a)                                                     \
    X(Doc, GetPermanentDevLockStatus)                                                         \
    X(Doc, SetPermanentDevLock)                                                               \
    X(Doc, GetPasswdEnStatus)                                                                 \
    X(Doc, GetGpioDfltOutput, "whichToGet"_a)                                                 \
    X(Doc, GetGpioDfltDirection, "whichToGet"_a)                                              \
    X(Doc, GetRmtWkupEnStatus, "whichToGet"_a)                                                \
    X(Doc, SetRmtWkupEnStatus, "whichToSet"_a, "enStatus"_a)                                  \
    X(Doc, GetInterruptPinMode, "whichToGet"_a)                                               \
    X(Doc, SetInterruptPinMode, "whichToSet"_a, "intPinMd"_a)                                 \
    X(Doc, GetSpiBusReleaseEnStatus, "whichToGet"_a)                                          \
    X(Doc, SetSpiBusReleaseEnStatus, "whichToSet"_a, "spiBusRelEn"_a)                         \
    X(Doc, SetAllSpiSettings, "whichToSet"_a, "bitRate"_a, "idleCsVal"_a, "activeCsVal"_a,    \
      "csToDataDly"_a, "dataToDataDly"_a, "dataToCsDly"_a, "txferSize"_a, "spiMd"_a)          \
    X(Doc, GetSpiBitRate, "whichToGet"_a)                                                     \
    X(Doc, SetSpiBitRate, "whichToSet"_a, "bitRate"_a)                                        \
    X(Doc, GetSpiCsIdleValue, "whichToGet"_a)                                                 \
    X(Doc, GetSpiCsActiveValue, "whichToGet"_a)                                               \
    X(Doc, SetSpiCsValues, "whichToSet"_a, "csIdleVal"_a, "csActiveVal"_a)                    \
    X(Doc, GetSpiDelayCsToData, "whichToGet"_a)                                               \
    X(Doc, GetSpiDelayDataToData, "whichToGet"_a)                                             \
    X(Doc, GetSpiDelayDataToCs, "whichToGet"_a)                                               \
    X(Doc, SetSpiDelays, "whichToSet"_a, "csToDataDly"_a, "dataToDataDly"_a, "dataToCsDly"_a) \
    X(Doc, GetSpiTxferSize, "whichToGet"_a)                                                   \
    X(Doc, SetSpiTxferSize, "whichToSet"_a, "txferSize"_a)                                    \
    X(Doc, GetSpiMode, "whichToGet"_a)                                                        \
    X(Doc, SetSpiMode, "whichToSet"_a, "spiMode"_a)

// One method of a table above on `cls`, with the docstring of its facade class.
#define TARVIK_PY_BIND_PLAIN(Doc, Name, ...)            \
    cls.def(#Name, &Plain<Access, &Native::Name>::Call, \
            TARVIK_DOC(Doc, Name) __VA_OPT__(, ) __VA_ARGS__);

// The methods of DevFunctions_M, with its docstrings.
template <typename Access, typename PyClass>
void BindFunctionsMethods(PyClass& cls) {
    using namespace pybind11::literals;
    using Self = typename Access::Self;
    using Native = typename Access::Native;
    TARVIK_PY_FUNCTIONS_PLAIN(TARVIK_PY_BIND_PLAIN, DevFunctions_M)
    cls.def(
           "EnterAccessPasswd",
           [](Self& self, TextArg passwd) {
               const SecretText text(passwd.object, "passwd");
               return Called<Access>(self, [&](Native& target) {
                   return Access::Converted(target).EnterAccessPasswd(text.Get());
               });
           },
           "passwd"_a, TARVIK_DOC(DevFunctions_M, EnterAccessPasswd))
        .def(
            "TxferSpiData",
            [](Self& self, BytesArg dataTx, BufferArg dataRx) {
                const ByteArray tx = BytesIn(dataTx.object, "dataTx");
                return FillingInPlace<Access>(
                    self, dataRx, "dataRx", [&](Native& target, ByteArray& rx) {
                        return Access::Converted(target).TxferSpiData(tx, rx);
                    });
            },
            "dataTx"_a, "dataRx"_a, TARVIK_DOC(DevFunctions_M, TxferSpiData));
}

// The methods of DevSettings_M, with its docstrings.
template <typename Access, typename PyClass>
void BindSettingsMethods(PyClass& cls) {
    using namespace pybind11::literals;
    using Self = typename Access::Self;
    using Native = typename Access::Native;
    TARVIK_PY_SETTINGS_PLAIN(TARVIK_PY_BIND_PLAIN, DevSettings_M)
    // A text read: str, or None when the read failed.
#define TARVIK_PY_BIND_TEXT_READ(Name)                                                    \
    cls.def(                                                                              \
        #Name,                                                                            \
        [](Self& self) {                                                                  \
            return TextResult{TextTo(Called<Access>(                                      \
                self, [](Native& target) { return Access::Converted(target).Name(); }))}; \
        },                                                                                \
        TARVIK_DOC(DevSettings_M, Name));
    TARVIK_PY_BIND_TEXT_READ(GetSerialNumber)
    TARVIK_PY_BIND_TEXT_READ(GetStringManufacturer)
    TARVIK_PY_BIND_TEXT_READ(GetStringDescriptor)
#undef TARVIK_PY_BIND_TEXT_READ
    // A text write: str or None.
#define TARVIK_PY_BIND_TEXT_WRITE(Name)                                                      \
    cls.def(                                                                                 \
        #Name,                                                                               \
        [](Self& self, TextArg newString) {                                                  \
            const Text text = TextFrom(newString.object, "newString");                       \
            return Called<Access>(                                                           \
                self, [&](Native& target) { return Access::Converted(target).Name(text); }); \
        },                                                                                   \
        "newString"_a, TARVIK_DOC(DevSettings_M, Name));
    TARVIK_PY_BIND_TEXT_WRITE(SetStringManufacturer)
    TARVIK_PY_BIND_TEXT_WRITE(SetStringDescriptor)
#undef TARVIK_PY_BIND_TEXT_WRITE
    cls.def(
           "SetPasswdEnStatus",
           [](Self& self, bool onOff, TextArg newPasswd) {
               const SecretText text(newPasswd.object, "newPasswd");
               return Called<Access>(self, [&](Native& target) {
                   return Access::Converted(target).SetPasswdEnStatus(onOff, text.Get());
               });
           },
           "onOff"_a, "newPasswd"_a, TARVIK_DOC(DevSettings_M, SetPasswdEnStatus))
        .def(
            "SetNewPasswd",
            [](Self& self, TextArg curPasswd, TextArg newPasswd) {
                const SecretText current(curPasswd.object, "curPasswd");
                const SecretText next(newPasswd.object, "newPasswd");
                return Called<Access>(self, [&](Native& target) {
                    return Access::Converted(target).SetNewPasswd(current.Get(), next.Get());
                });
            },
            "curPasswd"_a, "newPasswd"_a, TARVIK_DOC(DevSettings_M, SetNewPasswd))
        .def(
            "SetAllChipSettings",
            [](Self& self, int whichToSet, BytesArg gpioPinDes, int gpioDfltOutput, int gpioDfltDir,
               bool rmtWkupEn, std::uint8_t intPinMd, bool spiBusRelEn) {
                const ByteArray pins = BytesIn(gpioPinDes.object, "gpioPinDes");
                return Called<Access>(self, [&](Native& target) {
                    return Access::Converted(target).SetAllChipSettings(
                        whichToSet, pins, gpioDfltOutput, gpioDfltDir, rmtWkupEn, intPinMd,
                        spiBusRelEn);
                });
            },
            "whichToSet"_a, "gpioPinDes"_a, "gpioDfltOutput"_a, "gpioDfltDir"_a, "rmtWkupEn"_a,
            "intPinMd"_a, "spiBusRelEn"_a, TARVIK_DOC(DevSettings_M, SetAllChipSettings))
        .def(
            "GetGpioPinDesignations",
            [](Self& self, int whichToGet, BufferArg gpioPinDes) {
                return FillingInPlace<Access>(
                    self, gpioPinDes, "gpioPinDes", [&](Native& target, ByteArray& pins) {
                        return Access::Converted(target).GetGpioPinDesignations(whichToGet, pins);
                    });
            },
            "whichToGet"_a, "gpioPinDes"_a, TARVIK_DOC(DevSettings_M, GetGpioPinDesignations))
        .def(
            "SetGpioConfig",
            [](Self& self, int whichToSet, BytesArg gpioPinDes, int gpioOutputDflt, int gpioDir) {
                const ByteArray pins = BytesIn(gpioPinDes.object, "gpioPinDes");
                return Called<Access>(self, [&](Native& target) {
                    return Access::Converted(target).SetGpioConfig(whichToSet, pins, gpioOutputDflt,
                                                                   gpioDir);
                });
            },
            "whichToSet"_a, "gpioPinDes"_a, "gpioOutputDflt"_a, "gpioDir"_a,
            TARVIK_DOC(DevSettings_M, SetGpioConfig));
}

}  // namespace Tarvik::Py
