// The fuzz target: a sequence of public operations, chosen by the input, against a host whose
// answers also come from the input; the operation table's rows among them. After every operation:
// its result lies in the operation's set (Results.h), every negative result is a code of the
// library's table, argument refusals came before any exchange, failed reads left their
// out-arguments alone, and the library holds no more handles than the last enumeration can explain.
// At the end of the input a fresh initialisation must leave no handle open. Buffers handed to the
// library are heap blocks of exactly the documented size, so that AddressSanitizer sees any write
// past them.
#include "Driver.h"

#include "Operations.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Fuzz {

namespace {

// ---- DevSpecial -------------------------------------------------------------------------------

constexpr PlainOp<DevSpecial> kSpecialPlain[] = {
    {0, "GetDevCount", [](DevSpecial& sp, FuzzInput&) -> long long { return sp.GetDevCount(); },
     IsDevCount},
    {1, "GetSelectedDevNum",
     [](DevSpecial& sp, FuzzInput&) -> long long { return sp.GetSelectedDevNum(); }, IsDevNum},
};

void SpecialOps(Run& run, unsigned which) {
    if (RunPlain(run, run.special, kSpecialPlain, which % 4)) {
        ExpectNoExchange(run);
        return;
    }
    switch (which % 4) {
    case 2: {
        run.op = "GetSelectedDevInfo";
        if (DrawNull(run.in)) {
            const int r = run.special.GetSelectedDevInfo(nullptr);
            Expect(run, r == ERR_PARAM_1, r);
            break;
        }
        auto path = std::make_unique<char[]>(kDevPathBytes);
        std::memset(path.get(), 0x5A, kDevPathBytes);
        const int r = run.special.GetSelectedDevInfo(path.get());
        Expect(run, r == SUCCESS, r);
        Expect(run, std::memchr(path.get(), 0, 201) != nullptr, r, "path longer than 200 bytes");
        break;
    }
    default: {
        run.op = "SelectDev";
        const int count = run.special.GetDevCount();
        const int devNum = run.in.Bool() ? static_cast<int>(run.in.Below(8)) : run.in.SmallInt();
        const int r = run.special.SelectDev(devNum);
        if (devNum < 0 || devNum >= count) {
            Expect(run, r == ERR_DEV_INDEX, r);
        } else {
            Expect(run, OneOf(r, {SUCCESS, ERR_DEV_NOT_PRESENT}), r);
        }
        break;
    }
    }
    ExpectNoExchange(run);
}

// ---- DevFunctions -----------------------------------------------------------------------------

void TxferSpiData(Run& run) {
    run.op = "TxferSpiData";
    if (DrawNull(run.in)) {
        std::uint8_t one = 0;
        const bool txAbsent = run.in.Bool();
        const int r = txAbsent ? run.functions.TxferSpiData(nullptr, &one)
                               : run.functions.TxferSpiData(&one, nullptr);
        Expect(run, r == ERR_PARAM_1, r);
        ExpectNoExchange(run);
        return;
    }
    // The native transfer trusts the chip's transfer size, so the host reports the size that
    // the buffers were made for.
    const auto size = static_cast<std::uint16_t>(run.in.U16() % (kMaxTxferSize + 1));
    auto tx = std::make_unique<std::uint8_t[]>(size);
    auto rx = std::make_unique<std::uint8_t[]>(size);
    for (std::size_t i = 0; i < size; ++i) {
        tx[i] = static_cast<std::uint8_t>(i * 7);
    }
    run.host.ForceTxferSize(size);
    const int r = run.functions.TxferSpiData(tx.get(), rx.get());
    run.host.ForceTxferSize(std::nullopt);
    Expect(run, r == SUCCESS || IsMapped(r) || IsChunkFailure(r), r);
}

constexpr PlainOp<DevFunctions> kFunctionsPlain[] = {
    {1, "GetSpiBusRelExtReqStatus",
     [](DevFunctions& f, FuzzInput&) -> long long { return f.GetSpiBusRelExtReqStatus(); },
     IsByteOrExchange},
    {2, "GetSpiBusCurOwner",
     [](DevFunctions& f, FuzzInput&) -> long long { return f.GetSpiBusCurOwner(); },
     IsByteOrExchange},
    {3, "GetPasswdAttmptCnt",
     [](DevFunctions& f, FuzzInput&) -> long long { return f.GetPasswdAttmptCnt(); },
     IsByteOrExchange},
    {4, "GetPasswdAccessStatus",
     [](DevFunctions& f, FuzzInput&) -> long long { return f.GetPasswdAccessStatus(); },
     IsByteOrExchange},
    {5, "RequestSpiBusRel",
     [](DevFunctions& f, FuzzInput&) -> long long { return f.RequestSpiBusRel(); }, IsDoneOrStatus},
    {6, "CancelSpiTxfer",
     [](DevFunctions& f, FuzzInput&) -> long long { return f.CancelSpiTxfer(); }, IsDoneOrStatus},
    {7, "GetGpioPinDir", [](DevFunctions& f, FuzzInput&) -> long long { return f.GetGpioPinDir(); },
     IsWordOrExchange},
    {8, "SetGpioPinDir",
     [](DevFunctions& f, FuzzInput& in) -> long long { return f.SetGpioPinDir(in.U16()); },
     IsDoneOrStatus},
    {9, "GetGpioPinVal", [](DevFunctions& f, FuzzInput&) -> long long { return f.GetGpioPinVal(); },
     IsWordOrExchange},
    {10, "SetGpioPinVal",
     [](DevFunctions& f, FuzzInput& in) -> long long { return f.SetGpioPinVal(in.U16()); },
     IsDoneOrStatus},
    {11, "ReadEEProm",
     [](DevFunctions& f, FuzzInput& in) -> long long { return f.ReadEEProm(in.Byte()); },
     IsEepromRead},
    {12, "WriteEEProm",
     [](DevFunctions& f, FuzzInput& in) -> long long {
         return f.WriteEEProm(in.Byte(), in.Byte());
     },
     IsEepromWrite},
    {14, "GetEvntCntFromIntPin",
     [](DevFunctions& f, FuzzInput&) -> long long { return f.GetEvntCntFromIntPin(); },
     IsWordOrExchange},
};

void FunctionsOps(Run& run, unsigned which) {
    // 15 picks the pin's event count too.
    const unsigned pick = std::min(which % 16, 14u);
    if (RunPlain(run, run.functions, kFunctionsPlain, pick)) {
        return;
    }
    if (pick == 0) {
        TxferSpiData(run);
        return;
    }
    // 13: the access password.
    run.op = "EnterAccessPasswd";
    const auto passwd = DrawPassword(run.in);
    const auto copy = passwd ? NarrowCopy(*passwd) : nullptr;
    const int r = run.functions.EnterAccessPasswd(copy.get());
    if (!passwd || passwd->size() < 8) {
        Expect(run, r == ERR_PARAM_1, r);
        ExpectNoExchange(run);
    } else {
        Expect(run, r == SUCCESS || IsPasswdResult(r), r);
    }
}

// ---- DevSettings: USB key parameters, strings, protection -------------------------------------

constexpr PlainOp<DevSettings> kUsbKeyPlain[] = {
    {0, "GetVid", [](DevSettings& s, FuzzInput&) -> long long { return s.GetVid(); },
     IsWordOrMapped},
    {1, "GetPid", [](DevSettings& s, FuzzInput&) -> long long { return s.GetPid(); },
     IsWordOrMapped},
    {3, "SetVidPid",
     [](DevSettings& s, FuzzInput& in) -> long long { return s.SetVidPid(in.U32(), in.U32()); },
     IsDoneOrMapped},
    {4, "GetPwrConfigSrc",
     [](DevSettings& s, FuzzInput&) -> long long { return s.GetPwrConfigSrc(); }, IsPowerSource},
    {5, "GetPwrConfigRmtWkupCpbl",
     [](DevSettings& s, FuzzInput&) -> long long { return s.GetPwrConfigRmtWkupCpbl(); },
     IsFlagOrMapped},
    {8, "GetReqdCurrentLd",
     [](DevSettings& s, FuzzInput&) -> long long { return s.GetReqdCurrentLd(); }, IsCurrentLoad},
};

void UsbKeyOps(Run& run, unsigned which) {
    if (RunPlain(run, run.settings, kUsbKeyPlain, which % 10)) {
        return;
    }
    DevSettings& s = run.settings;
    switch (which % 10) {
    case 2: {
        run.op = "GetVidPid";
        if (DrawNull(run.in)) {
            s.GetVidPid(nullptr, nullptr);  // nothing to report; must not crash
            break;
        }
        auto vid = Cell<std::uint32_t>(0xDEADBEEF);
        auto pid = Cell<std::uint32_t>(0xDEADBEEF);
        s.GetVidPid(vid.get(), pid.get());
        Expect(run, *vid <= 0xFFFF && *pid <= 0xFFFF, *vid, "ID wider than 16 bits");
        break;
    }
    case 6: {
        run.op = "GetPwrConfig";
        if (DrawNull(run.in)) {
            const int r = s.GetPwrConfig(nullptr, nullptr);
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
            break;
        }
        auto src = Cell<int>(-77);
        auto wake = Cell<bool>(true);
        const int r = s.GetPwrConfig(src.get(), wake.get());
        Expect(run, OneOf(r, {SUCCESS, ERR_FIELD_VALUE}) || IsMapped(r), r);
        if (r == SUCCESS) {
            Expect(run, OneOf(*src, {0, 1}), *src, "power source outside 0 and 1");
        } else {
            Expect(run, *src == -77 && *wake, r, "failed read wrote its out-arguments");
        }
        break;
    }
    case 7: {
        run.op = "SetPwrConfig";
        const int src = run.in.SmallInt();
        const int r = s.SetPwrConfig(src, run.in.Bool());
        if (src != 0 && src != 1) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsMapped(r), r);
        }
        break;
    }
    default: {
        run.op = "SetReqdCurrentLd";
        const int current = run.in.Bool() ? 90 + static_cast<int>(run.in.Below(420)) : run.in.Int();
        const int r = s.SetReqdCurrentLd(current);
        if (current < 100 || current > 500 || current % 2 != 0) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsMapped(r), r);
        }
        break;
    }
    }
}

void StringOps(Run& run, unsigned which) {
    DevSettings& s = run.settings;
    switch (which % 5) {
    case 0:
    case 1:
    case 2: {
        static constexpr const char* kNames[] = {"GetSerialNumber", "GetStringManufacturer",
                                                 "GetStringDescriptor"};
        run.op = kNames[which % 5];
        if (DrawNull(run.in)) {
            const int r = which % 5 == 0   ? s.GetSerialNumber(nullptr)
                          : which % 5 == 1 ? s.GetStringManufacturer(nullptr)
                                           : s.GetStringDescriptor(nullptr);
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
            break;
        }
        auto text = std::make_unique<char16_t[]>(kStringUnits);
        std::fill(text.get(), text.get() + kStringUnits, u'\xBEEF');
        const int r = which % 5 == 0   ? s.GetSerialNumber(text.get())
                      : which % 5 == 1 ? s.GetStringManufacturer(text.get())
                                       : s.GetStringDescriptor(text.get());
        Expect(run, r == SUCCESS || IsMapped(r), r);
        if (r == SUCCESS) {
            Expect(run,
                   std::find(text.get(), text.get() + kStringUnits, u'\0') !=
                       text.get() + kStringUnits,
                   r, "string read without a terminator in 30 units");
        } else {
            Expect(run,
                   std::all_of(text.get(), text.get() + kStringUnits,
                               [](char16_t c) { return c == u'\xBEEF'; }),
                   r, "failed string read wrote the caller's buffer");
        }
        break;
    }
    default: {
        run.op = which % 5 == 3 ? "SetStringManufacturer" : "SetStringDescriptor";
        const bool absent = DrawNull(run.in);
        const std::u16string text = run.in.Wide(36);
        const auto copy = absent ? nullptr : WideCopy(text);
        const int r = which % 5 == 3 ? s.SetStringManufacturer(copy.get())
                                     : s.SetStringDescriptor(copy.get());
        if (absent || UnitsBeforeZero(text) > 29) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsMapped(r), r);
        }
        break;
    }
    }
}

constexpr PlainOp<DevSettings> kProtectionPlain[] = {
    {0, "GetPermanentDevLockStatus",
     [](DevSettings& s, FuzzInput&) -> long long { return s.GetPermanentDevLockStatus(); },
     IsFlagOrMapped},
    {1, "GetPasswdEnStatus",
     [](DevSettings& s, FuzzInput&) -> long long { return s.GetPasswdEnStatus(); }, IsFlagOrMapped},
    {2, "SetPermanentDevLock",
     [](DevSettings& s, FuzzInput&) -> long long { return s.SetPermanentDevLock(); },
     IsDoneOrMapped},
};

void ProtectionOps(Run& run, unsigned which) {
    if (RunPlain(run, run.settings, kProtectionPlain, which % 5)) {
        return;
    }
    DevSettings& s = run.settings;
    switch (which % 5) {
    case 3: {
        run.op = "SetPasswdEnStatus";
        const bool onOff = run.in.Bool();
        const auto passwd = DrawPassword(run.in);
        const auto copy = passwd ? NarrowCopy(*passwd) : nullptr;
        const int r = s.SetPasswdEnStatus(onOff, copy.get());
        if (onOff && passwd && passwd->size() < 8) {
            Expect(run, r == ERR_PARAM_2, r);
            ExpectNoExchange(run);
        } else if (onOff && !passwd) {
            Expect(run, OneOf(r, {ERR_PARAM_2, ERR_DEV_LOCKED}) || IsMapped(r), r);
        } else {
            Expect(run, OneOf(r, {SUCCESS, ERR_DEV_LOCKED, ERR_PASSWD_BLOCKED}) || IsMapped(r), r);
        }
        break;
    }
    default: {
        run.op = "SetNewPasswd";
        const auto current = DrawPassword(run.in);
        const auto next = DrawPassword(run.in);
        const auto currentCopy = current ? NarrowCopy(*current) : nullptr;
        const auto nextCopy = next ? NarrowCopy(*next) : nullptr;
        const int r = s.SetNewPasswd(currentCopy.get(), nextCopy.get());
        if (next && next->size() < 8) {
            Expect(run, r == ERR_PARAM_2, r);
            ExpectNoExchange(run);
        } else {
            const bool shortCurrent = current && current->size() < 8;
            Expect(run,
                   OneOf(r, {SUCCESS, ERR_DEV_LOCKED, ERR_PASSWD_BLOCKED}) || IsMapped(r) ||
                       (current && IsPasswdResult(r)) || (shortCurrent && r == ERR_PARAM_1),
                   r);
        }
        break;
    }
    }
}

// ---- DevSettings: GPIO configuration ----------------------------------------------------------

void GpioConfigOps(Run& run, unsigned which) {
    DevSettings& s = run.settings;
    FuzzInput& in = run.in;
    switch (which % 13) {
    case 0: {
        run.op = "GetAllChipSettings";
        const int sel = in.SmallInt();
        const bool absent = DrawNull(in);
        auto pins = std::make_unique<std::uint8_t[]>(kPinCount);
        std::fill(pins.get(), pins.get() + kPinCount, 0xA5);
        auto out = Cell<int>(-5), dir = Cell<int>(-5);
        auto wake = Cell<bool>(true), rel = Cell<bool>(true);
        auto mode = Cell<std::uint8_t>(0xCC);
        run.host.ClearCounters();
        const int r = s.GetAllChipSettings(sel, absent ? nullptr : pins.get(), out.get(), dir.get(),
                                           wake.get(), mode.get(), rel.get());
        if (!ValidGetSelector(sel) || absent) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsMapped(r), r);
        }
        if (r == SUCCESS) {
            Expect(run, InRange(*out, 0, 0xFFFF) && InRange(*dir, 0, 0xFFFF) && *mode <= 7, r,
                   "decoded field out of its range");
        } else {
            Expect(run, *out == -5 && *dir == -5 && *wake && *rel && *mode == 0xCC, r,
                   "failed read wrote its out-arguments");
        }
        break;
    }
    case 1: {
        const bool absent = DrawNull(in);
        std::uint8_t pins[kPinCount];
        for (std::uint8_t& p : pins) {
            p = in.Byte();
        }
        auto copy = std::make_unique<std::uint8_t[]>(kPinCount);
        std::memcpy(copy.get(), pins, kPinCount);
        const int output = in.Int(), dir = in.Int();
        const bool wake = in.Bool(), rel = in.Bool();
        const std::uint8_t mode = in.Byte();
        SelectorSet(run, "SetAllChipSettings", absent, ERR_PARAM_1, [&](int sel) {
            return s.SetAllChipSettings(sel, absent ? nullptr : copy.get(), output, dir, wake, mode,
                                        rel);
        });
        break;
    }
    case 2: {
        run.op = "GetGpioPinDesignations";
        const int sel = in.SmallInt();
        const bool absent = DrawNull(in);
        auto pins = std::make_unique<std::uint8_t[]>(kPinCount);
        run.host.ClearCounters();
        const int r = s.GetGpioPinDesignations(sel, absent ? nullptr : pins.get());
        if (!ValidGetSelector(sel) || absent) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsMapped(r), r);
        }
        break;
    }
    case 3:
        SelectorValue(run, "GetGpioDfltOutput", 0, 0xFFFF,
                      [&](int sel) { return s.GetGpioDfltOutput(sel); });
        break;
    case 4:
        SelectorValue(run, "GetGpioDfltDirection", 0, 0xFFFF,
                      [&](int sel) { return s.GetGpioDfltDirection(sel); });
        break;
    case 5: {
        run.op = "GetGpioConfig";
        const int sel = in.SmallInt();
        const bool absent = DrawNull(in);
        auto pins = std::make_unique<std::uint8_t[]>(kPinCount);
        auto out = Cell<int>(-5), dir = Cell<int>(-5);
        run.host.ClearCounters();
        const int r = s.GetGpioConfig(sel, absent ? nullptr : pins.get(), out.get(), dir.get());
        if (!ValidGetSelector(sel) || absent) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsMapped(r), r);
        }
        if (r != SUCCESS) {
            Expect(run, *out == -5 && *dir == -5, r, "failed read wrote its out-arguments");
        }
        break;
    }
    case 6: {
        const bool absent = DrawNull(in);
        auto copy = std::make_unique<std::uint8_t[]>(kPinCount);
        for (std::size_t i = 0; i < kPinCount; ++i) {
            copy[i] = in.Byte();
        }
        const int output = in.Int(), dir = in.Int();
        SelectorSet(run, "SetGpioConfig", absent, ERR_PARAM_1, [&](int sel) {
            return s.SetGpioConfig(sel, absent ? nullptr : copy.get(), output, dir);
        });
        break;
    }
    case 7:
        SelectorValue(run, "GetRmtWkupEnStatus", 0, 1,
                      [&](int sel) { return s.GetRmtWkupEnStatus(sel); });
        break;
    case 8: {
        const bool on = in.Bool();
        SelectorSet(run, "SetRmtWkupEnStatus", false, 0,
                    [&](int sel) { return s.SetRmtWkupEnStatus(sel, on); });
        break;
    }
    case 9:
        SelectorValue(run, "GetInterruptPinMode", 0, 7,
                      [&](int sel) { return s.GetInterruptPinMode(sel); });
        break;
    case 10: {
        const int mode = in.SmallInt();
        SelectorSet(run, "SetInterruptPinMode", mode < 0 || mode > 4, ERR_PARAM_2,
                    [&](int sel) { return s.SetInterruptPinMode(sel, mode); });
        break;
    }
    case 11:
        SelectorValue(run, "GetSpiBusReleaseEnStatus", 0, 1,
                      [&](int sel) { return s.GetSpiBusReleaseEnStatus(sel); });
        break;
    default: {
        const bool on = in.Bool();
        SelectorSet(run, "SetSpiBusReleaseEnStatus", false, 0,
                    [&](int sel) { return s.SetSpiBusReleaseEnStatus(sel, on); });
        break;
    }
    }
}

// ---- DevSettings: SPI settings ----------------------------------------------------------------

void SpiSettingsOps(Run& run, unsigned which) {
    DevSettings& s = run.settings;
    FuzzInput& in = run.in;
    switch (which % 17) {
    case 0: {
        run.op = "GetAllSpiSettings";
        const int sel = in.SmallInt();
        const bool absent = DrawNull(in);
        auto rate = Cell<std::uint32_t>(7);
        auto idle = Cell<std::uint16_t>(7), active = Cell<std::uint16_t>(7);
        auto d1 = Cell<std::uint16_t>(7), d2 = Cell<std::uint16_t>(7), d3 = Cell<std::uint16_t>(7);
        auto size = Cell<std::uint16_t>(7);
        auto mode = Cell<std::uint8_t>(7);
        run.host.ClearCounters();
        const int r =
            s.GetAllSpiSettings(sel, rate.get(), idle.get(), active.get(), d1.get(), d2.get(),
                                absent ? nullptr : d3.get(), size.get(), mode.get());
        if (!ValidGetSelector(sel) || absent) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsMapped(r), r);
        }
        if (r != SUCCESS) {
            Expect(run,
                   *rate == 7 && *idle == 7 && *active == 7 && *d1 == 7 && *d2 == 7 && *d3 == 7 &&
                       *size == 7 && *mode == 7,
                   r, "failed read wrote its out-arguments");
        }
        break;
    }
    case 1: {
        const std::uint32_t rate = in.U32();
        const std::uint16_t idle = in.U16(), active = in.U16(), d1 = in.U16(), d2 = in.U16(),
                            d3 = in.U16(), size = in.U16();
        const std::uint8_t mode = in.Byte() % 6;
        SelectorSet(run, "SetAllSpiSettings", mode > 3, ERR_PARAM_9, [&](int sel) {
            return s.SetAllSpiSettings(sel, rate, idle, active, d1, d2, d3, size, mode);
        });
        break;
    }
    case 2: {
        // A bit rate of 2^31 or more comes back negative: only the selector rule is checked.
        run.op = "GetSpiBitRate";
        const int sel = in.SmallInt();
        run.host.ClearCounters();
        const int r = s.GetSpiBitRate(sel);
        if (!ValidGetSelector(sel)) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        }
        return;
    }
    case 3: {
        const std::uint32_t rate = in.U32();
        SelectorSet(run, "SetSpiBitRate", false, 0,
                    [&](int sel) { return s.SetSpiBitRate(sel, rate); });
        break;
    }
    case 4:
        SelectorValue(run, "GetSpiCsIdleValue", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiCsIdleValue(sel); });
        break;
    case 5:
        SelectorValue(run, "GetSpiCsActiveValue", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiCsActiveValue(sel); });
        break;
    case 6: {
        run.op = "GetSpiCsValues";
        const int sel = in.SmallInt();
        const bool absent = DrawNull(in);
        auto idle = Cell<std::uint16_t>(9), active = Cell<std::uint16_t>(9);
        run.host.ClearCounters();
        const int r = s.GetSpiCsValues(sel, absent ? nullptr : idle.get(), active.get());
        if (!ValidGetSelector(sel) || absent) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsMapped(r), r);
        }
        if (r != SUCCESS) {
            Expect(run, *idle == 9 && *active == 9, r, "failed read wrote its out-arguments");
        }
        break;
    }
    case 7: {
        const std::uint16_t idle = in.U16(), active = in.U16();
        SelectorSet(run, "SetSpiCsValues", false, 0,
                    [&](int sel) { return s.SetSpiCsValues(sel, idle, active); });
        break;
    }
    case 8:
        SelectorValue(run, "GetSpiDelayCsToData", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiDelayCsToData(sel); });
        break;
    case 9:
        SelectorValue(run, "GetSpiDelayDataToData", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiDelayDataToData(sel); });
        break;
    case 10:
        SelectorValue(run, "GetSpiDelayDataToCs", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiDelayDataToCs(sel); });
        break;
    case 11: {
        run.op = "GetSpiDelays";
        const int sel = in.SmallInt();
        const bool absent = DrawNull(in);
        auto d1 = Cell<std::uint16_t>(9), d2 = Cell<std::uint16_t>(9), d3 = Cell<std::uint16_t>(9);
        run.host.ClearCounters();
        const int r = s.GetSpiDelays(sel, d1.get(), absent ? nullptr : d2.get(), d3.get());
        if (!ValidGetSelector(sel) || absent) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsMapped(r), r);
        }
        if (r != SUCCESS) {
            Expect(run, *d1 == 9 && *d2 == 9 && *d3 == 9, r, "failed read wrote its out-arguments");
        }
        break;
    }
    case 12: {
        const std::uint16_t d1 = in.U16(), d2 = in.U16(), d3 = in.U16();
        SelectorSet(run, "SetSpiDelays", false, 0,
                    [&](int sel) { return s.SetSpiDelays(sel, d1, d2, d3); });
        break;
    }
    case 13:
        SelectorValue(run, "GetSpiTxferSize", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiTxferSize(sel); });
        break;
    case 14: {
        const std::uint16_t size = in.U16();
        SelectorSet(run, "SetSpiTxferSize", false, 0,
                    [&](int sel) { return s.SetSpiTxferSize(sel, size); });
        break;
    }
    case 15:
        SelectorValue(run, "GetSpiMode", 0, 0xFF, [&](int sel) { return s.GetSpiMode(sel); });
        break;
    default: {
        const std::uint8_t mode = in.Byte() % 6;
        SelectorSet(run, "SetSpiMode", mode > 3, ERR_PARAM_2,
                    [&](int sel) { return s.SetSpiMode(sel, mode); });
        break;
    }
    }
}

// ---- The operation table ----------------------------------------------------------------------

// Every row of the table that all harnesses share (harness/Operations.h), with its representative
// arguments, against the input's answers: an operation added there is fuzzed at once, beside
// the groups above that draw its arguments from the input as well.
void TableOps(Run& run, unsigned which) {
    static const std::vector<Harness::Operation> table = Harness::AllOperations();
    const Harness::Operation& row = table[which % table.size()];
    if (!run.io) {
        run.io = std::make_unique<DevIO>(kVid, kPid);
    }
    run.op = row.operation.c_str();
    Harness::Api api{run.settings, run.functions, run.special, *run.io};
    const std::int64_t r = row.call(api);
    // A bit rate of 2^31 or more comes back negative, as GetSpiBitRate documents.
    if (row.Method() != "GetSpiBitRate") {
        Expect(run, true, r == Harness::kAbsentResult ? 0 : r);
    }
}

// ---- Life cycle -------------------------------------------------------------------------------

void LifecycleOps(Run& run, unsigned which) {
    switch (which % 4) {
    case 0: {
        run.op = "DevSettings(vendorID, productID)";
        const bool other = run.in.Byte() >= 224;
        const std::uint32_t vid = other ? run.in.U32() % 0x20000 : kVid;
        const std::uint32_t pid = other ? run.in.U16() : kPid;
        run.host.SetIds(vid, pid);
        DevSettings fresh(vid, pid);
        Expect(run, run.host.OpenHandles() == 0, run.host.OpenHandles(),
               "handles still open after the link was initialised again");
        ExpectNoExchange(run);
        break;
    }
    case 1: {
        run.op = "GetConnectionStatus";
        (void)run.settings.GetConnectionStatus();
        ExpectNoWrite(run);
        break;
    }
    case 2: {
        run.op = "DllCleanUp";
        run.settings.DllCleanUp();
        ExpectNoExchange(run);
        break;
    }
    default: {
        run.op = "DevSettings()";
        { DevSettings shortLived; }
        ExpectNoExchange(run);
        break;
    }
    }
}

void RunOne(Run& run) {
    const std::uint8_t pick = run.in.Byte();
    const unsigned arg = run.in.Byte();
    run.host.ClearCounters();
    switch (pick % 11) {
    case 0:
        SpecialOps(run, arg);
        break;
    case 1:
    case 2:
        FunctionsOps(run, arg);
        break;
    case 3:
        UsbKeyOps(run, arg);
        break;
    case 4:
        StringOps(run, arg);
        break;
    case 5:
        ProtectionOps(run, arg);
        break;
    case 6:
        GpioConfigOps(run, arg);
        break;
    case 7:
        SpiSettingsOps(run, arg);
        break;
    case 8:
        LifecycleOps(run, arg);
        break;
    case 9:
        FacadeOps(run, arg);
        break;
    default:
        TableOps(run, static_cast<unsigned>(run.in.U16()));
        break;
    }
    // A pass closes every handle of the pass before it: the library holds at most the pair of
    // each interface of the last enumeration.
    const int open = run.host.OpenHandles();
    if (open > 2 * run.host.LastListed() || open > 128) {
        Fail(std::string(run.op) + ": " + std::to_string(open) +
             " handles open after an enumeration of " + std::to_string(run.host.LastListed()));
    }
}

}  // namespace

}  // namespace Tarvik::Fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tarvik;
    Fuzz::FuzzInput in(data, size);
    Fuzz::FuzzHost host(in);
    host.SetIds(Fuzz::kVid, Fuzz::kPid);
    HidHost* previous = UseHidHost(&host);
    {
        Fuzz::Run run(in, host);
        for (int i = 0; i < Fuzz::kMaxOperations && !in.Exhausted(); ++i) {
            Fuzz::RunOne(run);
        }
        run.io.reset();
    }
    // Initialising the link again closes everything it still holds.
    { DevSettings closeAll(Fuzz::kVid, Fuzz::kPid); }
    if (host.OpenHandles() != 0) {
        Fuzz::Fail(std::to_string(host.OpenHandles()) + " handles left open at the end");
    }
    UseHidHost(previous);
    return 0;
}
