// The one table of public operations that the harnesses draw from: each row is a call with
// representative arguments, the number of command reports it is meant to send to a simulated
// chip and whether it is meant to succeed; a facade row without a conversion also carries its
// native namesake's call with the same arguments. The report-count tests and benchmark run every
// row, the facade pass-through test compares each facade row with its native call, and the
// coverage test checks the table against the public headers' methods, so that a new operation
// reaches every one of them with one row.
//
// The simulated chip answers a chunk request with "busy" and then `busyPolls` more busy polls
// before the chunk is done, so a transfer of N bytes in c = ceil(N / 60) chunks sends
// 1 settings read + c chunk requests + c * (busyPolls + 1) polls.
#pragma once

#include <tarvik/DevFunctions.h>
#include <tarvik/DevIO.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/Protocol.h>
#include <tarvik/sim/SimChip.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Harness {

// What a row's call returns for a method without an integer result when its result is absent
// (text not read, no connection): no return code of the library is -1.
inline constexpr std::int64_t kAbsentResult = -1;

// The three native classes and the object facade, as an application holds them.
struct Api {
    DevSettings& settings;
    DevFunctions& functions;
    DevSpecial& special;
    DevIO& io;
};

struct Operation {
    std::string operation;  // the call, as an application writes it
    int reports;            // command reports it is meant to send
    bool succeeds;          // whether it is meant to return a non-negative result
    std::function<std::int64_t(Api&)> call;
    std::function<void(Sim::SimChip&)> prepare = nullptr;  // chip state before the call
    // Facade rows that only pass their arguments on: the native call with the same arguments.
    std::function<std::int64_t(Api&)> native = nullptr;

    // The class whose public method the row calls ("native" for the three native classes, whose
    // method names do not repeat), and the method's name.
    std::string Owner() const {
        static const std::pair<const char*, const char*> kFacade[] = {
            {"DevIO Functions.", "DevFunctions_M"},
            {"DevIO Settings.", "DevSettings_M"},
            {"DevIO Special.", "DevSpecial_M"},
            {"DevIO ", "DevIO"}};
        for (const auto& [prefix, owner] : kFacade) {
            if (operation.rfind(prefix, 0) == 0) {
                return owner;
            }
        }
        return "native";
    }
    std::string Method() const {
        const std::string call = operation.substr(0, operation.find('('));
        return call.substr(call.find_last_of(". ") + 1);
    }
};

// The owner under which the table files a method of the class `cls` (see Operation::Owner).
inline std::string OwnerOf(const std::string& cls) {
    for (const char* native : {"DevSettings", "DevFunctions", "DevSpecial"}) {
        if (cls == native) {
            return "native";
        }
    }
    return cls;
}

inline constexpr char kPasswd[] = "Bench-pw";  // 8 characters

// A chip whose power-up settings are password protected, access not granted yet.
inline void Protect(Sim::SimChip& chip) {
    chip.State().chipPowerUp.accessCtrl = ACCESS_PASSWD;
    for (std::size_t i = 0; i < 8; ++i) {
        chip.State().password[i] = static_cast<std::uint8_t>(kPasswd[i]);
    }
    chip.State().accessGranted = false;
}

inline int SpiTransferReports(unsigned size, unsigned busyPolls) {
    const unsigned chunks = (size + 59) / 60;
    return static_cast<int>(1 + chunks + chunks * (busyPolls + 1));
}

// TxferSpiData with the chip's transfer size set to `size`.
inline Operation SpiTransfer(unsigned size, unsigned busyPolls) {
    return {"TxferSpiData(" + std::to_string(size) + " bytes, " + std::to_string(busyPolls) +
                " busy polls)",
            SpiTransferReports(size, busyPolls), true,
            [](Api& api) {
                static std::array<std::uint8_t, 65535> tx{};
                static std::array<std::uint8_t, 65535> rx{};
                return std::int64_t{api.functions.TxferSpiData(tx.data(), rx.data())};
            },
            [size, busyPolls](Sim::SimChip& chip) {
                chip.State().spiCurrent.txferSize = static_cast<std::uint16_t>(size);
                chip.SetBusyPolls(busyPolls);
            }};
}

// A setter in each of its three forms: one copy (read, write) or both (twice that).
template <typename Call>
void AddSetter(std::vector<Operation>& table, const std::string& name, Call call) {
    const struct {
        const char* label;
        int which;
        int reports;
    } forms[] = {{"CURRENT_SETTINGS_ONLY", CURRENT_SETTINGS_ONLY, 2},
                 {"PWRUP_DEFAULTS_ONLY", PWRUP_DEFAULTS_ONLY, 2},
                 {"BOTH", BOTH, 4}};
    for (const auto& form : forms) {
        const int which = form.which;
        table.push_back({name + "(" + form.label + ")", form.reports, true,
                         [call, which](Api& api) { return std::int64_t{call(api, which)}; }});
    }
}

// A getter of either copy: one read.
template <typename Call>
void AddGetter(std::vector<Operation>& table, const std::string& name, Call call) {
    for (const auto& copy : {std::pair{"CURRENT_SETTINGS_ONLY", CURRENT_SETTINGS_ONLY},
                             std::pair{"PWRUP_DEFAULTS_ONLY", PWRUP_DEFAULTS_ONLY}}) {
        const int which = copy.second;  // a plain variable, so that every compiler can capture it
        table.push_back({name + "(" + copy.first + ")", 1, true,
                         [call, which](Api& api) { return std::int64_t{call(api, which)}; }});
    }
}

inline std::vector<Operation> NativeOperations() {
    using I = std::int64_t;
    std::vector<Operation> t;
    // Selection and link: no report at all.
    t.push_back({"GetDevCount()", 0, true, [](Api& a) { return I{a.special.GetDevCount()}; }});
    t.push_back(
        {"GetSelectedDevNum()", 0, true, [](Api& a) { return I{a.special.GetSelectedDevNum()}; }});
    t.push_back({"GetSelectedDevInfo(path)", 0, true, [](Api& a) {
                     char path[256] = {};
                     return I{a.special.GetSelectedDevInfo(path)};
                 }});
    t.push_back({"SelectDev(0)", 0, true, [](Api& a) { return I{a.special.SelectDev(0)}; }});
    t.push_back({"GetConnectionStatus()", 0, true,
                 [](Api& a) { return I{a.settings.GetConnectionStatus() ? 1 : kAbsentResult}; }});
    t.push_back({"DllCleanUp()", 0, true, [](Api& a) {
                     a.settings.DllCleanUp();
                     return I{0};
                 }});

    // Chip status and bus control: one exchange each.
    t.push_back({"GetSpiBusRelExtReqStatus()", 1, true,
                 [](Api& a) { return I{a.functions.GetSpiBusRelExtReqStatus()}; }});
    t.push_back({"GetSpiBusCurOwner()", 1, true,
                 [](Api& a) { return I{a.functions.GetSpiBusCurOwner()}; }});
    t.push_back({"GetPasswdAttmptCnt()", 1, true,
                 [](Api& a) { return I{a.functions.GetPasswdAttmptCnt()}; }});
    t.push_back({"GetPasswdAccessStatus()", 1, true,
                 [](Api& a) { return I{a.functions.GetPasswdAccessStatus()}; }});
    t.push_back(
        {"RequestSpiBusRel()", 1, true, [](Api& a) { return I{a.functions.RequestSpiBusRel()}; }});
    t.push_back(
        {"CancelSpiTxfer()", 1, true, [](Api& a) { return I{a.functions.CancelSpiTxfer()}; }});

    // GPIO, EEPROM, password entry, event counter: one exchange each.
    t.push_back(
        {"GetGpioPinDir()", 1, true, [](Api& a) { return I{a.functions.GetGpioPinDir()}; }});
    t.push_back({"SetGpioPinDir(0x01F0)", 1, true,
                 [](Api& a) { return I{a.functions.SetGpioPinDir(0x01F0)}; }});
    t.push_back(
        {"GetGpioPinVal()", 1, true, [](Api& a) { return I{a.functions.GetGpioPinVal()}; }});
    t.push_back({"SetGpioPinVal(0x000F)", 1, true,
                 [](Api& a) { return I{a.functions.SetGpioPinVal(0x000F)}; }});
    t.push_back({"ReadEEProm(7)", 1, true, [](Api& a) { return I{a.functions.ReadEEProm(7)}; }});
    t.push_back({"WriteEEProm(7, 0xA5)", 1, true,
                 [](Api& a) { return I{a.functions.WriteEEProm(7, 0xA5)}; }});
    t.push_back({"EnterAccessPasswd(pw)", 1, true,
                 [](Api& a) { return I{a.functions.EnterAccessPasswd(kPasswd)}; }, Protect});
    t.push_back({"GetEvntCntFromIntPin()", 1, true,
                 [](Api& a) { return I{a.functions.GetEvntCntFromIntPin()}; }});

    // SPI transfer: 1 + chunks + polls.
    for (unsigned size : {0u, 1u, 60u, 61u, 120u, 1024u}) {
        t.push_back(SpiTransfer(size, 0));
        t.push_back(SpiTransfer(size, 1));
    }
    t.push_back(SpiTransfer(65535, 0));

    // USB key parameters: a get reads once, a set reads and writes.
    t.push_back({"GetVid()", 1, true, [](Api& a) { return I{a.settings.GetVid()}; }});
    t.push_back({"GetPid()", 1, true, [](Api& a) { return I{a.settings.GetPid()}; }});
    t.push_back({"GetVidPid(vid, pid)", 1, true, [](Api& a) {
                     std::uint32_t vid = 0, pid = 0;
                     a.settings.GetVidPid(&vid, &pid);
                     return I{0};
                 }});
    t.push_back({"SetVidPid(0x1234, 0x0042)", 2, true,
                 [](Api& a) { return I{a.settings.SetVidPid(0x1234, 0x0042)}; }});
    t.push_back(
        {"GetPwrConfigSrc()", 1, true, [](Api& a) { return I{a.settings.GetPwrConfigSrc()}; }});
    t.push_back({"GetPwrConfigRmtWkupCpbl()", 1, true,
                 [](Api& a) { return I{a.settings.GetPwrConfigRmtWkupCpbl()}; }});
    t.push_back({"GetPwrConfig(src, wkup)", 1, true, [](Api& a) {
                     int src = 0;
                     bool wkup = false;
                     return I{a.settings.GetPwrConfig(&src, &wkup)};
                 }});
    t.push_back({"SetPwrConfig(0, true)", 2, true,
                 [](Api& a) { return I{a.settings.SetPwrConfig(0, true)}; }});
    t.push_back(
        {"GetReqdCurrentLd()", 1, true, [](Api& a) { return I{a.settings.GetReqdCurrentLd()}; }});
    t.push_back({"SetReqdCurrentLd(100)", 2, true,
                 [](Api& a) { return I{a.settings.SetReqdCurrentLd(100)}; }});
    t.push_back({"SetPwrConfig(2, true) (refused)", 0, false,
                 [](Api& a) { return I{a.settings.SetPwrConfig(2, true)}; }});

    // USB strings: one exchange each.
    t.push_back({"GetSerialNumber(buffer)", 1, true, [](Api& a) {
                     char16_t text[65] = {};
                     return I{a.settings.GetSerialNumber(text)};
                 }});
    t.push_back({"GetStringManufacturer(buffer)", 1, true, [](Api& a) {
                     char16_t text[65] = {};
                     return I{a.settings.GetStringManufacturer(text)};
                 }});
    t.push_back({"GetStringDescriptor(buffer)", 1, true, [](Api& a) {
                     char16_t text[65] = {};
                     return I{a.settings.GetStringDescriptor(text)};
                 }});
    t.push_back({"SetStringManufacturer(text)", 1, true,
                 [](Api& a) { return I{a.settings.SetStringManufacturer(u"Bench maker")}; }});
    t.push_back({"SetStringDescriptor(text)", 1, true,
                 [](Api& a) { return I{a.settings.SetStringDescriptor(u"Bench bridge")}; }});

    // Chip settings: getters read one copy, setters read and write each copy they change.
    AddGetter(t, "GetAllChipSettings", [](Api& a, int which) {
        std::uint8_t des[9] = {}, mode = 0;
        int output = 0, dir = 0;
        bool wkup = false, rel = false;
        return a.settings.GetAllChipSettings(which, des, &output, &dir, &wkup, &mode, &rel);
    });
    AddSetter(t, "SetAllChipSettings", [](Api& a, int which) {
        const std::uint8_t des[9] = {};
        return a.settings.SetAllChipSettings(which, des, 0, 0x01FF, false, 0, false);
    });
    AddGetter(t, "GetGpioPinDesignations", [](Api& a, int which) {
        std::uint8_t des[9] = {};
        return a.settings.GetGpioPinDesignations(which, des);
    });
    AddGetter(t, "GetGpioDfltOutput",
              [](Api& a, int which) { return a.settings.GetGpioDfltOutput(which); });
    AddGetter(t, "GetGpioDfltDirection",
              [](Api& a, int which) { return a.settings.GetGpioDfltDirection(which); });
    AddGetter(t, "GetGpioConfig", [](Api& a, int which) {
        std::uint8_t des[9] = {};
        int output = 0, dir = 0;
        return a.settings.GetGpioConfig(which, des, &output, &dir);
    });
    AddSetter(t, "SetGpioConfig", [](Api& a, int which) {
        const std::uint8_t des[9] = {};
        return a.settings.SetGpioConfig(which, des, 0, 0x01FF);
    });
    AddGetter(t, "GetRmtWkupEnStatus",
              [](Api& a, int which) { return a.settings.GetRmtWkupEnStatus(which); });
    AddSetter(t, "SetRmtWkupEnStatus",
              [](Api& a, int which) { return a.settings.SetRmtWkupEnStatus(which, true); });
    AddGetter(t, "GetInterruptPinMode",
              [](Api& a, int which) { return a.settings.GetInterruptPinMode(which); });
    AddSetter(t, "SetInterruptPinMode",
              [](Api& a, int which) { return a.settings.SetInterruptPinMode(which, 2); });
    AddGetter(t, "GetSpiBusReleaseEnStatus",
              [](Api& a, int which) { return a.settings.GetSpiBusReleaseEnStatus(which); });
    AddSetter(t, "SetSpiBusReleaseEnStatus",
              [](Api& a, int which) { return a.settings.SetSpiBusReleaseEnStatus(which, true); });
    t.push_back({"GetGpioDfltOutput(BOTH) (refused)", 0, false,
                 [](Api& a) { return I{a.settings.GetGpioDfltOutput(BOTH)}; }});
    t.push_back({"SetInterruptPinMode(CURRENT_SETTINGS_ONLY, 5) (refused)", 0, false, [](Api& a) {
                     return I{a.settings.SetInterruptPinMode(CURRENT_SETTINGS_ONLY, 5)};
                 }});

    // Access protection, always on the power-up copy.
    t.push_back({"GetPermanentDevLockStatus()", 1, true,
                 [](Api& a) { return I{a.settings.GetPermanentDevLockStatus()}; }});
    t.push_back({"SetPermanentDevLock()", 2, true,
                 [](Api& a) { return I{a.settings.SetPermanentDevLock()}; }});
    t.push_back(
        {"GetPasswdEnStatus()", 1, true, [](Api& a) { return I{a.settings.GetPasswdEnStatus()}; }});
    t.push_back({"SetPasswdEnStatus(true, pw) on an open chip", 3, true,
                 [](Api& a) { return I{a.settings.SetPasswdEnStatus(true, kPasswd)}; }});
    t.push_back({"SetPasswdEnStatus(false, null) on an open chip", 2, true,
                 [](Api& a) { return I{a.settings.SetPasswdEnStatus(false, nullptr)}; }});
    t.push_back({"SetPasswdEnStatus(true, null) (refused after its read)", 1, false,
                 [](Api& a) { return I{a.settings.SetPasswdEnStatus(true, nullptr)}; }});
    t.push_back({"SetNewPasswd(null, pw) on an open chip", 2, true,
                 [](Api& a) { return I{a.settings.SetNewPasswd(nullptr, kPasswd)}; }});
    t.push_back({"SetNewPasswd(pw, pw) on a protected chip", 4, true,
                 [](Api& a) { return I{a.settings.SetNewPasswd(kPasswd, kPasswd)}; }, Protect});
    t.push_back({"SetNewPasswd(pw, pw) on a protected chip with access", 3, true,
                 [](Api& a) { return I{a.settings.SetNewPasswd(kPasswd, kPasswd)}; },
                 [](Sim::SimChip& chip) {
                     Protect(chip);
                     chip.State().accessGranted = true;
                 }});
    t.push_back({"SetPasswdEnStatus(true, pw) on a protected chip with access", 4, true,
                 [](Api& a) { return I{a.settings.SetPasswdEnStatus(true, kPasswd)}; },
                 [](Sim::SimChip& chip) {
                     Protect(chip);
                     chip.State().accessGranted = true;
                 }});

    // SPI settings: getters read one copy, setters read and write each copy they change.
    AddGetter(t, "GetAllSpiSettings", [](Api& a, int which) {
        std::uint32_t rate = 0;
        std::uint16_t idle = 0, active = 0, d1 = 0, d2 = 0, d3 = 0, size = 0;
        std::uint8_t mode = 0;
        return a.settings.GetAllSpiSettings(which, &rate, &idle, &active, &d1, &d2, &d3, &size,
                                            &mode);
    });
    AddSetter(t, "SetAllSpiSettings", [](Api& a, int which) {
        return a.settings.SetAllSpiSettings(which, 1000000, 0x01FF, 0x01FE, 0, 0, 0, 4, 0);
    });
    AddGetter(t, "GetSpiBitRate",
              [](Api& a, int which) { return a.settings.GetSpiBitRate(which); });
    AddSetter(t, "SetSpiBitRate",
              [](Api& a, int which) { return a.settings.SetSpiBitRate(which, 500000); });
    AddGetter(t, "GetSpiCsIdleValue",
              [](Api& a, int which) { return a.settings.GetSpiCsIdleValue(which); });
    AddGetter(t, "GetSpiCsActiveValue",
              [](Api& a, int which) { return a.settings.GetSpiCsActiveValue(which); });
    AddGetter(t, "GetSpiCsValues", [](Api& a, int which) {
        std::uint16_t idle = 0, active = 0;
        return a.settings.GetSpiCsValues(which, &idle, &active);
    });
    AddSetter(t, "SetSpiCsValues",
              [](Api& a, int which) { return a.settings.SetSpiCsValues(which, 0x01FF, 0x01FE); });
    AddGetter(t, "GetSpiDelayCsToData",
              [](Api& a, int which) { return a.settings.GetSpiDelayCsToData(which); });
    AddGetter(t, "GetSpiDelayDataToData",
              [](Api& a, int which) { return a.settings.GetSpiDelayDataToData(which); });
    AddGetter(t, "GetSpiDelayDataToCs",
              [](Api& a, int which) { return a.settings.GetSpiDelayDataToCs(which); });
    AddGetter(t, "GetSpiDelays", [](Api& a, int which) {
        std::uint16_t d1 = 0, d2 = 0, d3 = 0;
        return a.settings.GetSpiDelays(which, &d1, &d2, &d3);
    });
    AddSetter(t, "SetSpiDelays",
              [](Api& a, int which) { return a.settings.SetSpiDelays(which, 1, 2, 3); });
    AddGetter(t, "GetSpiTxferSize",
              [](Api& a, int which) { return a.settings.GetSpiTxferSize(which); });
    AddSetter(t, "SetSpiTxferSize",
              [](Api& a, int which) { return a.settings.SetSpiTxferSize(which, 64); });
    AddGetter(t, "GetSpiMode", [](Api& a, int which) { return a.settings.GetSpiMode(which); });
    AddSetter(t, "SetSpiMode", [](Api& a, int which) { return a.settings.SetSpiMode(which, 3); });
    t.push_back({"SetSpiMode(CURRENT_SETTINGS_ONLY, 4) (refused)", 0, false,
                 [](Api& a) { return I{a.settings.SetSpiMode(CURRENT_SETTINGS_ONLY, 4)}; }});
    return t;
}

// The object facade: each method calls its native namesake once and sends what that sends.
// Getters are listed for the current copy and setters for both copies; the native table covers
// the other selectors.
inline std::vector<Operation> FacadeOperations() {
    using I = std::int64_t;
    const Text pw = std::u16string(u"Bench-pw");
    std::vector<Operation> t;
    auto add = [&t](std::string name, int reports, std::function<I(DevIO&)> call,
                    std::function<void(Sim::SimChip&)> prepare = nullptr,
                    std::function<I(Api&)> native = nullptr) {
        t.push_back({"DevIO " + name, reports, true, [call](Api& a) { return call(a.io); },
                     std::move(prepare), std::move(native)});
    };
// A facade method that passes its arguments on: the same call text for the wrapper and for its
// native namesake.
#define PASS_THROUGH(wrapper, native, reports, call)                                         \
    add(                                                                                     \
        #wrapper "." #call, reports, [](DevIO& io) { return I{io.wrapper->call}; }, nullptr, \
        [](Api& a) { return I{a.native.call}; })
    // Functions.
    PASS_THROUGH(Functions, functions, 1, WriteEEProm(7, 0xA5));
    PASS_THROUGH(Functions, functions, 1, ReadEEProm(7));
    PASS_THROUGH(Functions, functions, 1, GetGpioPinDir());
    PASS_THROUGH(Functions, functions, 1, SetGpioPinDir(0x01F0));
    PASS_THROUGH(Functions, functions, 1, GetGpioPinVal());
    PASS_THROUGH(Functions, functions, 1, SetGpioPinVal(0x000F));
    add(
        "Functions.EnterAccessPasswd(pw)", 1,
        [pw](DevIO& io) { return I{io.Functions->EnterAccessPasswd(pw)}; }, Protect);
    PASS_THROUGH(Functions, functions, 1, GetPasswdAttmptCnt());
    PASS_THROUGH(Functions, functions, 1, GetPasswdAccessStatus());
    PASS_THROUGH(Functions, functions, 1, RequestSpiBusRel());
    add(
        "Functions.TxferSpiData(61 bytes, 0 busy polls)", SpiTransferReports(61, 0),
        [](DevIO& io) {
            const ByteArray tx = std::vector<std::uint8_t>(61, 0x5A);
            ByteArray rx = std::vector<std::uint8_t>(61, 0);
            return I{io.Functions->TxferSpiData(tx, rx)};
        },
        [](Sim::SimChip& chip) {
            chip.State().spiCurrent.txferSize = 61;
            chip.SetBusyPolls(0);
        });
    PASS_THROUGH(Functions, functions, 1, CancelSpiTxfer());
    PASS_THROUGH(Functions, functions, 1, GetEvntCntFromIntPin());
    PASS_THROUGH(Functions, functions, 1, GetSpiBusRelExtReqStatus());
    PASS_THROUGH(Functions, functions, 1, GetSpiBusCurOwner());
    // Settings.
    add("Settings.GetSerialNumber()", 1,
        [](DevIO& io) { return I{io.Settings->GetSerialNumber() ? 0 : kAbsentResult}; });
    PASS_THROUGH(Settings, settings, 0, GetConnectionStatus());
    PASS_THROUGH(Settings, settings, 1, GetVid());
    PASS_THROUGH(Settings, settings, 1, GetPid());
    PASS_THROUGH(Settings, settings, 2, SetVidPid(0x1234, 0x0042));
    PASS_THROUGH(Settings, settings, 1, GetPwrConfigSrc());
    PASS_THROUGH(Settings, settings, 1, GetPwrConfigRmtWkupCpbl());
    PASS_THROUGH(Settings, settings, 2, SetPwrConfig(0, true));
    PASS_THROUGH(Settings, settings, 1, GetReqdCurrentLd());
    PASS_THROUGH(Settings, settings, 2, SetReqdCurrentLd(100));
    add("Settings.GetStringManufacturer()", 1,
        [](DevIO& io) { return I{io.Settings->GetStringManufacturer() ? 0 : kAbsentResult}; });
    add("Settings.SetStringManufacturer(text)", 1, [](DevIO& io) {
        return I{io.Settings->SetStringManufacturer(std::u16string(u"Bench maker"))};
    });
    add("Settings.GetStringDescriptor()", 1,
        [](DevIO& io) { return I{io.Settings->GetStringDescriptor() ? 0 : kAbsentResult}; });
    add("Settings.SetStringDescriptor(text)", 1, [](DevIO& io) {
        return I{io.Settings->SetStringDescriptor(std::u16string(u"Bench bridge"))};
    });
    PASS_THROUGH(Settings, settings, 1, GetPermanentDevLockStatus());
    PASS_THROUGH(Settings, settings, 2, SetPermanentDevLock());
    PASS_THROUGH(Settings, settings, 1, GetPasswdEnStatus());
    add("Settings.SetPasswdEnStatus(true, pw) on an open chip", 3,
        [pw](DevIO& io) { return I{io.Settings->SetPasswdEnStatus(true, pw)}; });
    add("Settings.SetNewPasswd(absent, pw) on an open chip", 2,
        [pw](DevIO& io) { return I{io.Settings->SetNewPasswd(std::nullopt, pw)}; });
    add("Settings.SetAllChipSettings(BOTH)", 4, [](DevIO& io) {
        return I{io.Settings->SetAllChipSettings(BOTH, std::vector<std::uint8_t>(9, 0), 0, 0x01FF,
                                                 false, 0, false)};
    });
    PASS_THROUGH(Settings, settings, 1, GetGpioDfltOutput(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 1, GetGpioDfltDirection(CURRENT_SETTINGS_ONLY));
    add("Settings.GetGpioPinDesignations(CURRENT_SETTINGS_ONLY)", 1, [](DevIO& io) {
        ByteArray des = std::vector<std::uint8_t>(9, 0);
        return I{io.Settings->GetGpioPinDesignations(CURRENT_SETTINGS_ONLY, des)};
    });
    add("Settings.SetGpioConfig(BOTH)", 4, [](DevIO& io) {
        return I{io.Settings->SetGpioConfig(BOTH, std::vector<std::uint8_t>(9, 0), 0, 0x01FF)};
    });
    PASS_THROUGH(Settings, settings, 1, GetRmtWkupEnStatus(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 4, SetRmtWkupEnStatus(BOTH, true));
    PASS_THROUGH(Settings, settings, 1, GetInterruptPinMode(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 4, SetInterruptPinMode(BOTH, 2));
    PASS_THROUGH(Settings, settings, 1, GetSpiBusReleaseEnStatus(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 4, SetSpiBusReleaseEnStatus(BOTH, true));
    PASS_THROUGH(Settings, settings, 4,
                 SetAllSpiSettings(BOTH, 1000000, 0x01FF, 0x01FE, 0, 0, 0, 4, 0));
    PASS_THROUGH(Settings, settings, 1, GetSpiBitRate(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 4, SetSpiBitRate(BOTH, 500000));
    PASS_THROUGH(Settings, settings, 1, GetSpiCsIdleValue(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 1, GetSpiCsActiveValue(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 4, SetSpiCsValues(BOTH, 0x01FF, 0x01FE));
    PASS_THROUGH(Settings, settings, 1, GetSpiDelayCsToData(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 1, GetSpiDelayDataToData(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 1, GetSpiDelayDataToCs(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 4, SetSpiDelays(BOTH, 1, 2, 3));
    PASS_THROUGH(Settings, settings, 1, GetSpiTxferSize(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 4, SetSpiTxferSize(BOTH, 64));
    PASS_THROUGH(Settings, settings, 1, GetSpiMode(CURRENT_SETTINGS_ONLY));
    PASS_THROUGH(Settings, settings, 4, SetSpiMode(BOTH, 3));
    // Special and the object itself.
    PASS_THROUGH(Special, special, 0, GetDevCount());
    PASS_THROUGH(Special, special, 0, GetSelectedDevNum());
    add("Special.GetSelectedDevInfo()", 0,
        [](DevIO& io) { return I{io.Special->GetSelectedDevInfo() ? 0 : kAbsentResult}; });
    PASS_THROUGH(Special, special, 0, SelectDev(0));
    // Releasing: each wrapper, then the object itself (which does nothing).
    for (const char* wrapper : {"Functions", "Settings", "Special"}) {
        const std::string which = wrapper;
        add(which + ".Dispose()", 0, [which](DevIO& io) {
            if (which == "Functions") {
                io.Functions->Dispose();
            } else if (which == "Settings") {
                io.Settings->Dispose();
            } else {
                io.Special->Dispose();
            }
            return I{0};
        });
    }
    add("Dispose()", 0, [](DevIO& io) {
        io.Dispose();
        return I{0};
    });
#undef PASS_THROUGH
    return t;
}

// Both tables, native first.
inline std::vector<Operation> AllOperations() {
    std::vector<Operation> all = NativeOperations();
    for (Operation& row : FacadeOperations()) {
        all.push_back(std::move(row));
    }
    return all;
}

}  // namespace Tarvik::Harness
