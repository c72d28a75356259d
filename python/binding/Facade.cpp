// tarvik.DevIO, its three wrappers and DllConstants: every facade method under its own name,
// with Python's kinds of values. Results stay the facade's integers.
#include "Bindings.h"
#include "Convert.h"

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
template <auto Method, typename Class, typename Result, typename... Args>
struct Plain<Method, Result (Class::*)(Args...)> {
    static Result Call(Class& self, Args... args) {
        return Serialised([&] { return (self.*Method)(args...); });
    }
};

// A facade method that fills a byte array: it gets a copy of the caller's writable buffer, and
// what it leaves in the copy is written back into the buffer in place, as one library call.
template <typename Call>
int FillingInPlace(const BufferArg& buffer, const char* argument, Call call) {
    BytesOut out(buffer.object, argument);
    ByteArray array = out.Copy();
    int result = 0;
    {
        const LibraryCall exclusive;
        result = call(array);
    }
    out.CopyBack(array);
    RaiseHeldCallbackError();
    return result;
}

// Wrappers release their native object on Dispose and at the end of a `with` block.
template <typename Wrapper, typename PyClass>
void AddRelease(PyClass& cls, const char* what) {
    const std::string dispose =
        std::string("Releases the native ") + what +
        " object; a second call does nothing. Later calls are still served.";
    cls.def("Dispose", &Wrapper::Dispose, dispose.c_str())
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](Wrapper& self, py::args) {
                self.Dispose();
                return false;
            },
            "Disposes the wrapper.");
}

void BindFunctions(py::module_& m) {
    py::class_<DevFunctions_M, std::shared_ptr<DevFunctions_M>> cls(
        m, "DevFunctions_M",
        "Runtime operations on the selected chip: SPI transfers, chip status and bus control, "
        "GPIO pins, EEPROM bytes, the access password and the interrupt event counter.");
    cls.def(py::init<>());
    AddRelease<DevFunctions_M>(cls, "DevFunctions");
    cls.def("WriteEEProm", &Plain<&DevFunctions_M::WriteEEProm>::Call, "address"_a, "content"_a,
            "Writes one EEPROM byte (address and content 0 to 255).")
        .def("ReadEEProm", &Plain<&DevFunctions_M::ReadEEProm>::Call, "address"_a,
             "The EEPROM byte at address (0 to 255), or a negative return code.")
        .def("GetGpioPinDir", &Plain<&DevFunctions_M::GetGpioPinDir>::Call,
             "The GPIO direction word (bit n: pin n, 1 = input), or a negative return code.")
        .def("SetGpioPinDir", &Plain<&DevFunctions_M::SetGpioPinDir>::Call, "gpioPinDirs"_a,
             "Sets the GPIO direction word (bit n: pin n, 1 = input).")
        .def("GetGpioPinVal", &Plain<&DevFunctions_M::GetGpioPinVal>::Call,
             "The GPIO value word (bit n: pin n), or a negative return code.")
        .def("SetGpioPinVal", &Plain<&DevFunctions_M::SetGpioPinVal>::Call, "gpioPinVals"_a,
             "Sets the GPIO output values (bit n: pin n).")
        .def(
            "EnterAccessPasswd",
            [](DevFunctions_M& self, TextArg passwd) {
                const SecretText text(passwd.object, "passwd");
                return Serialised([&] { return self.EnterAccessPasswd(text.Get()); });
            },
            "passwd"_a,
            "Enters the access password (str of at least 8 bytes in UTF-8, or None); 0 when the "
            "chip accepted it.")
        .def("GetPasswdAttmptCnt", &Plain<&DevFunctions_M::GetPasswdAttmptCnt>::Call,
             "The chip's count of failed password attempts, or a negative return code.")
        .def("GetPasswdAccessStatus", &Plain<&DevFunctions_M::GetPasswdAccessStatus>::Call,
             "The chip's password access status, or a negative return code.")
        .def("RequestSpiBusRel", &Plain<&DevFunctions_M::RequestSpiBusRel>::Call,
             "Asks the chip to release the SPI bus.")
        .def(
            "TxferSpiData",
            [](DevFunctions_M& self, BytesArg dataTx, BufferArg dataRx) {
                const ByteArray tx = BytesIn(dataTx.object, "dataTx");
                return FillingInPlace(dataRx, "dataRx",
                                      [&](ByteArray& rx) { return self.TxferSpiData(tx, rx); });
            },
            "dataTx"_a, "dataRx"_a,
            "One SPI transaction of the chip's current transfer size. dataTx: bytes-like; "
            "dataRx: a bytearray, filled in place (zeros beyond what was received, whatever the "
            "result). Both must hold at least the transfer size, else -201.")
        .def("CancelSpiTxfer", &Plain<&DevFunctions_M::CancelSpiTxfer>::Call,
             "Cancels the SPI transfer in progress.")
        .def("GetEvntCntFromIntPin", &Plain<&DevFunctions_M::GetEvntCntFromIntPin>::Call,
             "The count of events on the interrupt pin, or a negative return code.")
        .def("GetSpiBusRelExtReqStatus", &Plain<&DevFunctions_M::GetSpiBusRelExtReqStatus>::Call,
             "Whether an external master asks for the SPI bus, or a negative return code.")
        .def("GetSpiBusCurOwner", &Plain<&DevFunctions_M::GetSpiBusCurOwner>::Call,
             "The SPI bus's current owner, or a negative return code.");
}

void BindSettings(py::module_& m) {
    py::class_<DevSettings_M, std::shared_ptr<DevSettings_M>> cls(
        m, "DevSettings_M",
        "Configuration of the selected chip: settings blocks (current and power-up copies), USB "
        "key parameters and strings, access protection. whichToGet: CURRENT_SETTINGS_ONLY or "
        "PWRUP_DEFAULTS_ONLY; whichToSet: those or BOTH.");
    cls.def(py::init<std::uint32_t, std::uint32_t>(), "vendorID"_a, "productID"_a,
            "Initialises the process-wide device link for the vendor and product ID.");
    AddRelease<DevSettings_M>(cls, "DevSettings");
    cls.def(
           "GetSerialNumber",
           [](DevSettings_M& self) {
               return TextResult{TextTo(Serialised([&] { return self.GetSerialNumber(); }))};
           },
           "The USB serial-number string, or None when it cannot be read.")
        .def("GetConnectionStatus", &Plain<&DevSettings_M::GetConnectionStatus>::Call,
             "Runs one discovery pass; True when the selected device is connected.")
        .def("GetVid", &Plain<&DevSettings_M::GetVid>::Call,
             "The power-up USB vendor ID, or a negative return code.")
        .def("GetPid", &Plain<&DevSettings_M::GetPid>::Call,
             "The power-up USB product ID, or a negative return code.")
        .def("SetVidPid", &Plain<&DevSettings_M::SetVidPid>::Call, "vid"_a, "pid"_a,
             "Sets the power-up USB vendor and product ID.")
        .def("GetPwrConfigSrc", &Plain<&DevSettings_M::GetPwrConfigSrc>::Call,
             "The power source (0 bus, 1 self), or a negative return code.")
        .def("GetPwrConfigRmtWkupCpbl", &Plain<&DevSettings_M::GetPwrConfigRmtWkupCpbl>::Call,
             "Whether the chip reports remote wake-up capability, or a negative return code.")
        .def("SetPwrConfig", &Plain<&DevSettings_M::SetPwrConfig>::Call, "pwrSrc"_a,
             "isRmtWkupCpble"_a, "Sets the power source (0 or 1) and remote wake-up capability.")
        .def("GetReqdCurrentLd", &Plain<&DevSettings_M::GetReqdCurrentLd>::Call,
             "The requested bus current in mA, or a negative return code.")
        .def("SetReqdCurrentLd", &Plain<&DevSettings_M::SetReqdCurrentLd>::Call, "current"_a,
             "Sets the requested bus current in mA (even, 100 to 500).")
        .def(
            "GetStringManufacturer",
            [](DevSettings_M& self) {
                return TextResult{TextTo(Serialised([&] { return self.GetStringManufacturer(); }))};
            },
            "The USB manufacturer string, or None when it cannot be read.")
        .def(
            "SetStringManufacturer",
            [](DevSettings_M& self, TextArg newString) {
                const Text text = TextFrom(newString.object, "newString");
                return Serialised([&] { return self.SetStringManufacturer(text); });
            },
            "newString"_a, "Sets the USB manufacturer string (str, or None: -201).")
        .def(
            "GetStringDescriptor",
            [](DevSettings_M& self) {
                return TextResult{TextTo(Serialised([&] { return self.GetStringDescriptor(); }))};
            },
            "The USB product string, or None when it cannot be read.")
        .def(
            "SetStringDescriptor",
            [](DevSettings_M& self, TextArg newString) {
                const Text text = TextFrom(newString.object, "newString");
                return Serialised([&] { return self.SetStringDescriptor(text); });
            },
            "newString"_a, "Sets the USB product string (str, or None: -201).")
        .def("GetPermanentDevLockStatus", &Plain<&DevSettings_M::GetPermanentDevLockStatus>::Call,
             "Whether the chip's settings are locked for good, or a negative return code.")
        .def("SetPermanentDevLock", &Plain<&DevSettings_M::SetPermanentDevLock>::Call,
             "Locks the chip's power-up settings for good. This cannot be undone.")
        .def("GetPasswdEnStatus", &Plain<&DevSettings_M::GetPasswdEnStatus>::Call,
             "Whether password protection is enabled, or a negative return code.")
        .def(
            "SetPasswdEnStatus",
            [](DevSettings_M& self, bool onOff, TextArg newPasswd) {
                const SecretText text(newPasswd.object, "newPasswd");
                return Serialised([&] { return self.SetPasswdEnStatus(onOff, text.Get()); });
            },
            "onOff"_a, "newPasswd"_a,
            "Enables password protection with newPasswd (str), or disables it (newPasswd may be "
            "None).")
        .def(
            "SetNewPasswd",
            [](DevSettings_M& self, TextArg curPasswd, TextArg newPasswd) {
                const SecretText current(curPasswd.object, "curPasswd");
                const SecretText next(newPasswd.object, "newPasswd");
                return Serialised([&] { return self.SetNewPasswd(current.Get(), next.Get()); });
            },
            "curPasswd"_a, "newPasswd"_a, "Changes the access password.")
        .def(
            "SetAllChipSettings",
            [](DevSettings_M& self, int whichToSet, BytesArg gpioPinDes, int gpioDfltOutput,
               int gpioDfltDir, bool rmtWkupEn, std::uint8_t intPinMd, bool spiBusRelEn) {
                const ByteArray pins = BytesIn(gpioPinDes.object, "gpioPinDes");
                return Serialised([&] {
                    return self.SetAllChipSettings(whichToSet, pins, gpioDfltOutput, gpioDfltDir,
                                                   rmtWkupEn, intPinMd, spiBusRelEn);
                });
            },
            "whichToSet"_a, "gpioPinDes"_a, "gpioDfltOutput"_a, "gpioDfltDir"_a, "rmtWkupEn"_a,
            "intPinMd"_a, "spiBusRelEn"_a,
            "Writes the whole chip settings block. gpioPinDes: bytes-like, elements 0 to 8 are "
            "used (fewer than 9: -201).")
        .def("GetGpioDfltOutput", &Plain<&DevSettings_M::GetGpioDfltOutput>::Call, "whichToGet"_a,
             "The GPIO default output word, or a negative return code.")
        .def("GetGpioDfltDirection", &Plain<&DevSettings_M::GetGpioDfltDirection>::Call,
             "whichToGet"_a, "The GPIO default direction word, or a negative return code.")
        .def(
            "GetGpioPinDesignations",
            [](DevSettings_M& self, int whichToGet, BufferArg gpioPinDes) {
                return FillingInPlace(gpioPinDes, "gpioPinDes", [&](ByteArray& pins) {
                    return self.GetGpioPinDesignations(whichToGet, pins);
                });
            },
            "whichToGet"_a, "gpioPinDes"_a,
            "Reads the nine pin designations into elements 0 to 8 of gpioPinDes (a bytearray of "
            "at least 9 bytes, else -201); untouched unless the result is 0.")
        .def(
            "SetGpioConfig",
            [](DevSettings_M& self, int whichToSet, BytesArg gpioPinDes, int gpioOutputDflt,
               int gpioDir) {
                const ByteArray pins = BytesIn(gpioPinDes.object, "gpioPinDes");
                return Serialised(
                    [&] { return self.SetGpioConfig(whichToSet, pins, gpioOutputDflt, gpioDir); });
            },
            "whichToSet"_a, "gpioPinDes"_a, "gpioOutputDflt"_a, "gpioDir"_a,
            "Writes the pin designations (elements 0 to 8 of gpioPinDes), default outputs and "
            "directions.")
        .def("GetRmtWkupEnStatus", &Plain<&DevSettings_M::GetRmtWkupEnStatus>::Call, "whichToGet"_a,
             "Whether remote wake-up is enabled, or a negative return code.")
        .def("SetRmtWkupEnStatus", &Plain<&DevSettings_M::SetRmtWkupEnStatus>::Call, "whichToSet"_a,
             "enStatus"_a, "Enables or disables remote wake-up.")
        .def("GetInterruptPinMode", &Plain<&DevSettings_M::GetInterruptPinMode>::Call,
             "whichToGet"_a, "The interrupt pin mode (0 to 4), or a negative return code.")
        .def("SetInterruptPinMode", &Plain<&DevSettings_M::SetInterruptPinMode>::Call,
             "whichToSet"_a, "intPinMd"_a, "Sets the interrupt pin mode (0 to 4).")
        .def("GetSpiBusReleaseEnStatus", &Plain<&DevSettings_M::GetSpiBusReleaseEnStatus>::Call,
             "whichToGet"_a, "Whether SPI bus release is enabled, or a negative return code.")
        .def("SetSpiBusReleaseEnStatus", &Plain<&DevSettings_M::SetSpiBusReleaseEnStatus>::Call,
             "whichToSet"_a, "spiBusRelEn"_a, "Enables or disables SPI bus release.")
        .def("SetAllSpiSettings", &Plain<&DevSettings_M::SetAllSpiSettings>::Call, "whichToSet"_a,
             "bitRate"_a, "idleCsVal"_a, "activeCsVal"_a, "csToDataDly"_a, "dataToDataDly"_a,
             "dataToCsDly"_a, "txferSize"_a, "spiMd"_a, "Writes the whole SPI settings block.")
        .def("GetSpiBitRate", &Plain<&DevSettings_M::GetSpiBitRate>::Call, "whichToGet"_a,
             "The SPI bit rate in bit/s, or a negative return code.")
        .def("SetSpiBitRate", &Plain<&DevSettings_M::SetSpiBitRate>::Call, "whichToSet"_a,
             "bitRate"_a, "Sets the SPI bit rate in bit/s.")
        .def("GetSpiCsIdleValue", &Plain<&DevSettings_M::GetSpiCsIdleValue>::Call, "whichToGet"_a,
             "The chip-select word while idle, or a negative return code.")
        .def("GetSpiCsActiveValue", &Plain<&DevSettings_M::GetSpiCsActiveValue>::Call,
             "whichToGet"_a, "The chip-select word while active, or a negative return code.")
        .def("SetSpiCsValues", &Plain<&DevSettings_M::SetSpiCsValues>::Call, "whichToSet"_a,
             "csIdleVal"_a, "csActiveVal"_a, "Sets the idle and active chip-select words.")
        .def("GetSpiDelayCsToData", &Plain<&DevSettings_M::GetSpiDelayCsToData>::Call,
             "whichToGet"_a, "The chip-select to data delay, or a negative return code.")
        .def("GetSpiDelayDataToData", &Plain<&DevSettings_M::GetSpiDelayDataToData>::Call,
             "whichToGet"_a, "The data to data delay, or a negative return code.")
        .def("GetSpiDelayDataToCs", &Plain<&DevSettings_M::GetSpiDelayDataToCs>::Call,
             "whichToGet"_a, "The data to chip-select delay, or a negative return code.")
        .def("SetSpiDelays", &Plain<&DevSettings_M::SetSpiDelays>::Call, "whichToSet"_a,
             "csToDataDly"_a, "dataToDataDly"_a, "dataToCsDly"_a, "Sets the three SPI delays.")
        .def("GetSpiTxferSize", &Plain<&DevSettings_M::GetSpiTxferSize>::Call, "whichToGet"_a,
             "The SPI transaction size in bytes, or a negative return code.")
        .def("SetSpiTxferSize", &Plain<&DevSettings_M::SetSpiTxferSize>::Call, "whichToSet"_a,
             "txferSize"_a, "Sets the SPI transaction size in bytes.")
        .def("GetSpiMode", &Plain<&DevSettings_M::GetSpiMode>::Call, "whichToGet"_a,
             "The SPI mode (0 to 3), or a negative return code.")
        .def("SetSpiMode", &Plain<&DevSettings_M::SetSpiMode>::Call, "whichToSet"_a, "spiMode"_a,
             "Sets the SPI mode (0 to 3).");
}

void BindSpecial(py::module_& m) {
    py::class_<DevSpecial_M, std::shared_ptr<DevSpecial_M>> cls(
        m, "DevSpecial_M", "Device selection: the table of devices that discovery found.");
    cls.def(py::init<>());
    AddRelease<DevSpecial_M>(cls, "DevSpecial");
    cls.def("GetDevCount", &Plain<&DevSpecial_M::GetDevCount>::Call,
            "The number of devices the last discovery pass found.")
        .def("GetSelectedDevNum", &Plain<&DevSpecial_M::GetSelectedDevNum>::Call,
             "The index of the selected device.")
        .def(
            "GetSelectedDevInfo",
            [](DevSpecial_M& self) {
                return TextResult{TextTo(Serialised([&] { return self.GetSelectedDevInfo(); }))};
            },
            "The selected device's path (an empty str before discovery found one).")
        .def("SelectDev", &Plain<&DevSpecial_M::SelectDev>::Call, "devNum"_a,
             "Selects device devNum for the next discovery pass.");
}

void BindDevIO(py::module_& m) {
    py::class_<DevIO>(m, "DevIO",
                      "One wrapper per native class for a chip with the given vendor and product "
                      "ID. Constructing it (re)initialises the process-wide device link.")
        .def(py::init<std::uint32_t, std::uint32_t>(), "vendorID"_a, "productID"_a)
        .def_readonly("Functions", &DevIO::Functions, "The runtime operations (DevFunctions_M).")
        .def_readonly("Settings", &DevIO::Settings, "The configuration (DevSettings_M).")
        .def_readonly("Special", &DevIO::Special, "The device selection (DevSpecial_M).")
        .def("Dispose", &DevIO::Dispose,
             "Does nothing: the three wrappers stay working until each is disposed itself.")
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](DevIO& self, py::args) {
                self.Functions->Dispose();
                self.Settings->Dispose();
                self.Special->Dispose();
                return false;
            },
            "Disposes the three wrappers (unlike Dispose, which leaves them alone).");
}

void BindConstants(py::module_& m) {
    py::class_<DllConstants> cls(m, "DllConstants", "The selector and switch values.");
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
    BindFunctions(m);
    BindSettings(m);
    BindSpecial(m);
    BindDevIO(m);
}

}  // namespace Tarvik::Py
