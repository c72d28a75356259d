// The object facade's operations for the fuzz target: the same result sets as the native
// methods, plus the facade's own conversions (absent text and arrays, short arrays, the
// receive array's length kept, text results absent exactly on failure).
#include "Driver.h"

#include <tarvik/DevIO.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Fuzz {

namespace {

Text DrawTextPassword(FuzzInput& in) {
    const auto passwd = DrawPassword(in);
    if (!passwd) {
        return std::nullopt;
    }
    return std::u16string(passwd->begin(), passwd->end());
}

std::size_t TextLength(const Text& text) { return text ? UnitsBeforeZero(*text) : 0; }

ByteArray DrawArray(FuzzInput& in, std::size_t maxLength) {
    if (in.Byte() < 24) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(in.Byte() % (maxLength + 1));
    for (std::uint8_t& b : bytes) {
        b = in.Byte();
    }
    return bytes;
}

bool HoldsNine(const ByteArray& array) { return array && array->size() >= kPinCount; }

void Construct(Run& run) {
    run.op = "DevIO(vendorID, productID)";
    run.io = std::make_unique<DevIO>(kVid, kPid);
    run.host.SetIds(kVid, kPid);
    Expect(run, run.host.OpenHandles() == 0, run.host.OpenHandles(),
           "handles still open after the link was initialised again");
    ExpectNoExchange(run);
}

constexpr PlainOp<DevFunctions_M> kFunctionsPlain[] = {
    {1, "DevFunctions_M::GetSpiBusRelExtReqStatus",
     [](DevFunctions_M& f, FuzzInput&) -> long long { return f.GetSpiBusRelExtReqStatus(); },
     IsByteOrExchange},
    {2, "DevFunctions_M::GetSpiBusCurOwner",
     [](DevFunctions_M& f, FuzzInput&) -> long long { return f.GetSpiBusCurOwner(); },
     IsByteOrExchange},
    {3, "DevFunctions_M::GetPasswdAttmptCnt",
     [](DevFunctions_M& f, FuzzInput&) -> long long { return f.GetPasswdAttmptCnt(); },
     IsByteOrExchange},
    {4, "DevFunctions_M::GetPasswdAccessStatus",
     [](DevFunctions_M& f, FuzzInput&) -> long long { return f.GetPasswdAccessStatus(); },
     IsByteOrExchange},
    {5, "DevFunctions_M::RequestSpiBusRel",
     [](DevFunctions_M& f, FuzzInput&) -> long long { return f.RequestSpiBusRel(); },
     IsDoneOrStatus},
    {6, "DevFunctions_M::CancelSpiTxfer",
     [](DevFunctions_M& f, FuzzInput&) -> long long { return f.CancelSpiTxfer(); }, IsDoneOrStatus},
    {7, "DevFunctions_M::GetGpioPinDir",
     [](DevFunctions_M& f, FuzzInput&) -> long long { return f.GetGpioPinDir(); },
     IsWordOrExchange},
    {8, "DevFunctions_M::SetGpioPinDir",
     [](DevFunctions_M& f, FuzzInput& in) -> long long { return f.SetGpioPinDir(in.U16()); },
     IsDoneOrStatus},
    {9, "DevFunctions_M::GetGpioPinVal",
     [](DevFunctions_M& f, FuzzInput&) -> long long { return f.GetGpioPinVal(); },
     IsWordOrExchange},
    {10, "DevFunctions_M::SetGpioPinVal",
     [](DevFunctions_M& f, FuzzInput& in) -> long long { return f.SetGpioPinVal(in.U16()); },
     IsDoneOrStatus},
    {11, "DevFunctions_M::ReadEEProm",
     [](DevFunctions_M& f, FuzzInput& in) -> long long { return f.ReadEEProm(in.Byte()); },
     IsEepromRead},
    {12, "DevFunctions_M::WriteEEProm",
     [](DevFunctions_M& f, FuzzInput& in) -> long long {
         return f.WriteEEProm(in.Byte(), in.Byte());
     },
     IsEepromWrite},
    {14, "DevFunctions_M::GetEvntCntFromIntPin",
     [](DevFunctions_M& f, FuzzInput&) -> long long { return f.GetEvntCntFromIntPin(); },
     IsWordOrExchange},
};

void FunctionsM(Run& run, unsigned which) {
    if (RunPlain(run, *run.io->Functions, kFunctionsPlain, which % 16)) {
        return;
    }
    DevFunctions_M& f = *run.io->Functions;
    FuzzInput& in = run.in;
    int r = 0;
    switch (which % 16) {
    case 0: {
        run.op = "DevFunctions_M::TxferSpiData";
        const ByteArray tx = DrawArray(in, 200);
        ByteArray rx = DrawArray(in, 200);
        // SIZE_MAX stands for an absent array.
        constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
        const std::size_t rxLength = rx ? rx->size() : kAbsent;
        run.host.ClearCounters();
        r = f.TxferSpiData(tx, rx);
        if (!tx || !rx) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || r == ERR_PARAM_1 || IsMapped(r) || IsChunkFailure(r), r);
        }
        Expect(run, (rx ? rx->size() : kAbsent) == rxLength, r,
               "the receive array changed its length");
        return;
    }
    case 13: {
        run.op = "DevFunctions_M::EnterAccessPasswd";
        const Text passwd = DrawTextPassword(in);
        run.host.ClearCounters();
        r = f.EnterAccessPasswd(passwd);
        if (!passwd || TextLength(passwd) < 8) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsPasswdResult(r), r);
        }
        return;
    }
    default:
        run.op = "DevFunctions_M::Dispose";
        f.Dispose();  // later calls are still served
        return;
    }
}

constexpr PlainOp<DevSettings_M> kSettingsPlain[] = {
    {4, "DevSettings_M::GetVid",
     [](DevSettings_M& s, FuzzInput&) -> long long { return s.GetVid(); }, IsWordOrMapped},
    {5, "DevSettings_M::GetPid",
     [](DevSettings_M& s, FuzzInput&) -> long long { return s.GetPid(); }, IsWordOrMapped},
    {6, "DevSettings_M::SetVidPid",
     [](DevSettings_M& s, FuzzInput& in) -> long long { return s.SetVidPid(in.U32(), in.U32()); },
     IsDoneOrMapped},
    {7, "DevSettings_M::GetPwrConfigSrc",
     [](DevSettings_M& s, FuzzInput&) -> long long { return s.GetPwrConfigSrc(); }, IsPowerSource},
    {8, "DevSettings_M::GetPwrConfigRmtWkupCpbl",
     [](DevSettings_M& s, FuzzInput&) -> long long { return s.GetPwrConfigRmtWkupCpbl(); },
     IsFlagOrMapped},
    {10, "DevSettings_M::GetReqdCurrentLd",
     [](DevSettings_M& s, FuzzInput&) -> long long { return s.GetReqdCurrentLd(); }, IsCurrentLoad},
    {14, "DevSettings_M::GetPermanentDevLockStatus",
     [](DevSettings_M& s, FuzzInput&) -> long long { return s.GetPermanentDevLockStatus(); },
     IsFlagOrMapped},
    {15, "DevSettings_M::SetPermanentDevLock",
     [](DevSettings_M& s, FuzzInput&) -> long long { return s.SetPermanentDevLock(); },
     IsDoneOrMapped},
    {16, "DevSettings_M::GetPasswdEnStatus",
     [](DevSettings_M& s, FuzzInput&) -> long long { return s.GetPasswdEnStatus(); },
     IsFlagOrMapped},
};

void SettingsM(Run& run, unsigned which) {
    if (RunPlain(run, *run.io->Settings, kSettingsPlain, which % 44)) {
        return;
    }
    DevSettings_M& s = *run.io->Settings;
    FuzzInput& in = run.in;
    int r = 0;
    switch (which % 44) {
    case 0:
    case 1:
    case 2: {
        static constexpr const char* kNames[] = {"DevSettings_M::GetSerialNumber",
                                                 "DevSettings_M::GetStringManufacturer",
                                                 "DevSettings_M::GetStringDescriptor"};
        run.op = kNames[which % 44];
        const Text text = which % 44 == 0   ? s.GetSerialNumber()
                          : which % 44 == 1 ? s.GetStringManufacturer()
                                            : s.GetStringDescriptor();
        Expect(run, !text || text->size() <= 29, 0, "string longer than 29 code units");
        return;
    }
    case 3:
        run.op = "DevSettings_M::GetConnectionStatus";
        (void)s.GetConnectionStatus();
        ExpectNoWrite(run);
        return;
    case 9: {
        run.op = "DevSettings_M::SetPwrConfig";
        const int src = in.SmallInt();
        r = s.SetPwrConfig(src, in.Bool());
        Expect(run, (src == 0 || src == 1) ? (r == SUCCESS || IsMapped(r)) : r == ERR_PARAM_1, r);
        return;
    }
    case 11: {
        run.op = "DevSettings_M::SetReqdCurrentLd";
        const int current = 90 + static_cast<int>(in.Below(420));
        r = s.SetReqdCurrentLd(current);
        const bool valid = current >= 100 && current <= 500 && current % 2 == 0;
        Expect(run, valid ? (r == SUCCESS || IsMapped(r)) : r == ERR_PARAM_1, r);
        return;
    }
    case 12:
    case 13: {
        run.op = which % 44 == 12 ? "DevSettings_M::SetStringManufacturer"
                                  : "DevSettings_M::SetStringDescriptor";
        const Text text = DrawNull(in) ? Text() : Text(in.Wide(36));
        run.host.ClearCounters();
        r = which % 44 == 12 ? s.SetStringManufacturer(text) : s.SetStringDescriptor(text);
        if (!text || TextLength(text) > 29) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsMapped(r), r);
        }
        return;
    }
    case 17: {
        run.op = "DevSettings_M::SetPasswdEnStatus";
        const bool onOff = in.Bool();
        const Text passwd = DrawTextPassword(in);
        run.host.ClearCounters();
        r = s.SetPasswdEnStatus(onOff, passwd);
        if (onOff && passwd && TextLength(passwd) < 8) {
            Expect(run, r == ERR_PARAM_2, r);
            ExpectNoExchange(run);
        } else {
            Expect(
                run,
                OneOf(r, {SUCCESS, ERR_PARAM_2, ERR_DEV_LOCKED, ERR_PASSWD_BLOCKED}) || IsMapped(r),
                r);
        }
        return;
    }
    case 18: {
        run.op = "DevSettings_M::SetNewPasswd";
        const Text current = DrawTextPassword(in);
        const Text next = DrawTextPassword(in);
        run.host.ClearCounters();
        r = s.SetNewPasswd(current, next);
        if (next && TextLength(next) < 8) {
            Expect(run, r == ERR_PARAM_2, r);
            ExpectNoExchange(run);
        } else {
            Expect(run,
                   OneOf(r, {SUCCESS, ERR_DEV_LOCKED, ERR_PASSWD_BLOCKED}) || IsMapped(r) ||
                       (current && IsPasswdResult(r)) ||
                       (current && TextLength(current) < 8 && r == ERR_PARAM_1),
                   r);
        }
        return;
    }
    case 19: {
        const ByteArray pins = DrawArray(in, 12);
        const int output = in.Int(), dir = in.Int();
        const bool wake = in.Bool(), rel = in.Bool();
        const std::uint8_t mode = in.Byte();
        SelectorSet(
            run, "DevSettings_M::SetAllChipSettings", !HoldsNine(pins), ERR_PARAM_1,
            [&](int sel) { return s.SetAllChipSettings(sel, pins, output, dir, wake, mode, rel); });
        return;
    }
    case 20:
        SelectorValue(run, "DevSettings_M::GetGpioDfltOutput", 0, 0xFFFF,
                      [&](int sel) { return s.GetGpioDfltOutput(sel); });
        return;
    case 21:
        SelectorValue(run, "DevSettings_M::GetGpioDfltDirection", 0, 0xFFFF,
                      [&](int sel) { return s.GetGpioDfltDirection(sel); });
        return;
    case 22: {
        run.op = "DevSettings_M::GetGpioPinDesignations";
        const int sel = in.SmallInt();
        ByteArray pins = DrawArray(in, 12);
        const ByteArray before = pins;
        run.host.ClearCounters();
        r = s.GetGpioPinDesignations(sel, pins);
        if (!ValidGetSelector(sel) || !HoldsNine(before)) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        } else {
            Expect(run, r == SUCCESS || IsMapped(r), r);
        }
        if (r != SUCCESS) {
            Expect(run, pins == before, r, "failed read changed the array");
        } else {
            Expect(run, pins && pins->size() == before->size(), r, "array changed its length");
        }
        return;
    }
    case 23: {
        const ByteArray pins = DrawArray(in, 12);
        const int output = in.Int(), dir = in.Int();
        SelectorSet(run, "DevSettings_M::SetGpioConfig", !HoldsNine(pins), ERR_PARAM_1,
                    [&](int sel) { return s.SetGpioConfig(sel, pins, output, dir); });
        return;
    }
    case 24:
        SelectorValue(run, "DevSettings_M::GetRmtWkupEnStatus", 0, 1,
                      [&](int sel) { return s.GetRmtWkupEnStatus(sel); });
        return;
    case 25: {
        const bool on = in.Bool();
        SelectorSet(run, "DevSettings_M::SetRmtWkupEnStatus", false, 0,
                    [&](int sel) { return s.SetRmtWkupEnStatus(sel, on); });
        return;
    }
    case 26:
        SelectorValue(run, "DevSettings_M::GetInterruptPinMode", 0, 7,
                      [&](int sel) { return s.GetInterruptPinMode(sel); });
        return;
    case 27: {
        const int mode = in.SmallInt();
        SelectorSet(run, "DevSettings_M::SetInterruptPinMode", mode < 0 || mode > 4, ERR_PARAM_2,
                    [&](int sel) { return s.SetInterruptPinMode(sel, mode); });
        return;
    }
    case 28:
        SelectorValue(run, "DevSettings_M::GetSpiBusReleaseEnStatus", 0, 1,
                      [&](int sel) { return s.GetSpiBusReleaseEnStatus(sel); });
        return;
    case 29: {
        const bool on = in.Bool();
        SelectorSet(run, "DevSettings_M::SetSpiBusReleaseEnStatus", false, 0,
                    [&](int sel) { return s.SetSpiBusReleaseEnStatus(sel, on); });
        return;
    }
    case 30: {
        const std::uint32_t rate = in.U32();
        const std::uint16_t a = in.U16(), b = in.U16(), c = in.U16(), d = in.U16(), e = in.U16(),
                            size = in.U16();
        const std::uint8_t mode = in.Byte() % 6;
        SelectorSet(run, "DevSettings_M::SetAllSpiSettings", mode > 3, ERR_PARAM_9, [&](int sel) {
            return s.SetAllSpiSettings(sel, rate, a, b, c, d, e, size, mode);
        });
        return;
    }
    case 31: {
        run.op = "DevSettings_M::GetSpiBitRate";
        const int sel = in.SmallInt();
        run.host.ClearCounters();
        r = s.GetSpiBitRate(sel);
        if (!ValidGetSelector(sel)) {
            Expect(run, r == ERR_PARAM_1, r);
            ExpectNoExchange(run);
        }
        return;
    }
    case 32: {
        const std::uint32_t rate = in.U32();
        SelectorSet(run, "DevSettings_M::SetSpiBitRate", false, 0,
                    [&](int sel) { return s.SetSpiBitRate(sel, rate); });
        return;
    }
    case 33:
        SelectorValue(run, "DevSettings_M::GetSpiCsIdleValue", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiCsIdleValue(sel); });
        return;
    case 34:
        SelectorValue(run, "DevSettings_M::GetSpiCsActiveValue", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiCsActiveValue(sel); });
        return;
    case 35: {
        const std::uint16_t idle = in.U16(), active = in.U16();
        SelectorSet(run, "DevSettings_M::SetSpiCsValues", false, 0,
                    [&](int sel) { return s.SetSpiCsValues(sel, idle, active); });
        return;
    }
    case 36:
        SelectorValue(run, "DevSettings_M::GetSpiDelayCsToData", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiDelayCsToData(sel); });
        return;
    case 37:
        SelectorValue(run, "DevSettings_M::GetSpiDelayDataToData", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiDelayDataToData(sel); });
        return;
    case 38:
        SelectorValue(run, "DevSettings_M::GetSpiDelayDataToCs", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiDelayDataToCs(sel); });
        return;
    case 39: {
        const std::uint16_t a = in.U16(), b = in.U16(), c = in.U16();
        SelectorSet(run, "DevSettings_M::SetSpiDelays", false, 0,
                    [&](int sel) { return s.SetSpiDelays(sel, a, b, c); });
        return;
    }
    case 40:
        SelectorValue(run, "DevSettings_M::GetSpiTxferSize", 0, 0xFFFF,
                      [&](int sel) { return s.GetSpiTxferSize(sel); });
        return;
    case 41: {
        const std::uint16_t size = in.U16();
        SelectorSet(run, "DevSettings_M::SetSpiTxferSize", false, 0,
                    [&](int sel) { return s.SetSpiTxferSize(sel, size); });
        return;
    }
    case 42: {
        const std::uint8_t mode = in.Byte() % 6;
        if (in.Bool()) {
            SelectorValue(run, "DevSettings_M::GetSpiMode", 0, 0xFF,
                          [&](int sel) { return s.GetSpiMode(sel); });
        } else {
            SelectorSet(run, "DevSettings_M::SetSpiMode", mode > 3, ERR_PARAM_2,
                        [&](int sel) { return s.SetSpiMode(sel, mode); });
        }
        return;
    }
    default:
        run.op = "DevSettings_M::Dispose";
        s.Dispose();
        return;
    }
}

constexpr PlainOp<DevSpecial_M> kSpecialPlain[] = {
    {0, "DevSpecial_M::GetDevCount",
     [](DevSpecial_M& sp, FuzzInput&) -> long long { return sp.GetDevCount(); }, IsDevCount},
    {1, "DevSpecial_M::GetSelectedDevNum",
     [](DevSpecial_M& sp, FuzzInput&) -> long long { return sp.GetSelectedDevNum(); }, IsDevNum},
};

void SpecialM(Run& run, unsigned which) {
    DevSpecial_M& sp = *run.io->Special;
    if (RunPlain(run, sp, kSpecialPlain, which % 5)) {
        ExpectNoExchange(run);
        return;
    }
    switch (which % 5) {
    case 2: {
        run.op = "DevSpecial_M::GetSelectedDevInfo";
        const Text path = sp.GetSelectedDevInfo();
        Expect(run, path.has_value() && path->size() <= 200, 0, "no path text, or a long one");
        break;
    }
    case 3: {
        run.op = "DevSpecial_M::SelectDev";
        const int count = sp.GetDevCount();
        const int devNum = run.in.SmallInt();
        const int r = sp.SelectDev(devNum);
        Expect(run,
               (devNum < 0 || devNum >= count) ? r == ERR_DEV_INDEX
                                               : OneOf(r, {SUCCESS, ERR_DEV_NOT_PRESENT}),
               r);
        break;
    }
    default:
        run.op = "DevSpecial_M::Dispose";
        sp.Dispose();
        break;
    }
    ExpectNoExchange(run);
}

}  // namespace

void FacadeOps(Run& run, unsigned which) {
    if (!run.io || which % 32 == 31) {
        Construct(run);
        return;
    }
    const std::uint8_t part = run.in.Byte();
    if (part % 8 == 7) {
        run.op = "DevIO::Dispose";
        run.io->Dispose();
        return;
    }
    switch (part % 3) {
    case 0:
        FunctionsM(run, run.in.Byte());
        break;
    case 1:
        SettingsM(run, run.in.Byte());
        break;
    default:
        SpecialM(run, run.in.Byte());
        break;
    }
}

}  // namespace Tarvik::Fuzz
