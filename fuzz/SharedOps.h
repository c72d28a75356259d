// The operations whose native method and facade wrapper take the same arguments and may give the
// same results: one row each, over the object that `Of(run)` gives (the native object or the
// facade's wrapper), so that both forms are fuzzed with the same draws and the same checks.
#pragma once

#include "Driver.h"

#include <array>
#include <cstdint>

namespace Tarvik::Fuzz {

// The selection queries never talk to the chip.
template <auto Of>
constexpr auto SpecialShared() {
    // `Of` is a template argument, so the captureless lambdas below can name it, and one row body
    // serves both the native object and the facade's wrapper. std::to_array counts the rows
    // itself, so adding one needs no size change.
    return std::to_array<FuzzOp>({
        {"GetDevCount",
         [](Run& run) {
             Check(run, Of(run).GetDevCount(), IsDevCount);
             ExpectNoExchange(run);
         }},
        {"GetSelectedDevNum",
         [](Run& run) {
             Check(run, Of(run).GetSelectedDevNum(), IsDevNum);
             ExpectNoExchange(run);
         }},
        {"SelectDev",
         [](Run& run) {
             auto& sp = Of(run);
             // Read in the same row, just before the selection, because the expected result
             // depends on how many chips are listed at this moment.
             const int count = sp.GetDevCount();
             // One branch keeps to small indices, which have a fair chance of naming a listed
             // chip; the other also tries values such as negative ones.
             const int devNum =
                 run.in.Bool() ? static_cast<int>(run.in.Below(8)) : run.in.SmallInt();
             const int r = sp.SelectDev(devNum);
             // With a count of 2, an index of -1 or 2 must give ERR_DEV_INDEX, while 0 or 1 may
             // give SUCCESS or ERR_DEV_NOT_PRESENT, as a listed chip can still be absent. With a
             // count of 0 no index is in range, so only ERR_DEV_INDEX passes.
             Expect(run,
                    (devNum < 0 || devNum >= count) ? r == ERR_DEV_INDEX
                                                    : OneOf(r, {SUCCESS, ERR_DEV_NOT_PRESENT}),
                    r);
             ExpectNoExchange(run);
         }},
    });
}

// Chip status, bus control, GPIO, EEPROM and the event counter. The getters return value and
// failure in one number: values are 0 or more and exchange codes are negative, so one predicate
// can judge both.
template <auto Of>
constexpr auto FunctionsShared() {
    return std::to_array<FuzzOp>({
        {"GetSpiBusRelExtReqStatus",
         [](Run& run) { Check(run, Of(run).GetSpiBusRelExtReqStatus(), IsByteOrExchange); }},
        {"GetSpiBusCurOwner",
         [](Run& run) { Check(run, Of(run).GetSpiBusCurOwner(), IsByteOrExchange); }},
        {"GetPasswdAttmptCnt",
         [](Run& run) { Check(run, Of(run).GetPasswdAttmptCnt(), IsByteOrExchange); }},
        {"GetPasswdAccessStatus",
         [](Run& run) { Check(run, Of(run).GetPasswdAccessStatus(), IsByteOrExchange); }},
        {"RequestSpiBusRel",
         [](Run& run) { Check(run, Of(run).RequestSpiBusRel(), IsDoneOrStatus); }},
        {"CancelSpiTxfer", [](Run& run) { Check(run, Of(run).CancelSpiTxfer(), IsDoneOrStatus); }},
        {"GetGpioPinDir", [](Run& run) { Check(run, Of(run).GetGpioPinDir(), IsWordOrExchange); }},
        {"SetGpioPinDir",
         [](Run& run) { Check(run, Of(run).SetGpioPinDir(run.in.U16()), IsDoneOrStatus); }},
        {"GetGpioPinVal", [](Run& run) { Check(run, Of(run).GetGpioPinVal(), IsWordOrExchange); }},
        {"SetGpioPinVal",
         [](Run& run) { Check(run, Of(run).SetGpioPinVal(run.in.U16()), IsDoneOrStatus); }},
        {"ReadEEProm",
         [](Run& run) { Check(run, Of(run).ReadEEProm(run.in.Byte()), IsEepromRead); }},
        {"WriteEEProm",
         [](Run& run) {
             // Drawn in a statement of its own because C++ leaves the evaluation order of call
             // arguments open. With both draws inside the call, address and value could swap
             // between compilers, and the same input would replay differently.
             const std::uint8_t address = run.in.Byte();
             Check(run, Of(run).WriteEEProm(address, run.in.Byte()), IsEepromWrite);
         }},
        {"GetEvntCntFromIntPin",
         [](Run& run) { Check(run, Of(run).GetEvntCntFromIntPin(), IsWordOrExchange); }},
    });
}

// The USB key parameters, and the link query beside them.
template <auto Of>
constexpr auto UsbKeyShared() {
    return std::to_array<FuzzOp>({
        {"GetVid", [](Run& run) { Check(run, Of(run).GetVid(), IsWordOrMapped); }},
        {"GetPid", [](Run& run) { Check(run, Of(run).GetPid(), IsWordOrMapped); }},
        {"SetVidPid",
         [](Run& run) {
             // Drawn first to fix the order of the two draws. The IDs are 32 bits wide here, so
             // values above 0xFFFF are tried too; IsDoneOrMapped contains no parameter error, so
             // such a value must not be refused with one.
             const std::uint32_t vid = run.in.U32();
             Check(run, Of(run).SetVidPid(vid, run.in.U32()), IsDoneOrMapped);
         }},
        {"GetPwrConfigSrc", [](Run& run) { Check(run, Of(run).GetPwrConfigSrc(), IsPowerSource); }},
        {"GetPwrConfigRmtWkupCpbl",
         [](Run& run) { Check(run, Of(run).GetPwrConfigRmtWkupCpbl(), IsFlagOrMapped); }},
        {"SetPwrConfig",
         [](Run& run) {
             const int src = run.in.SmallInt();
             const int r = Of(run).SetPwrConfig(src, run.in.Bool());
             // Only 0 and 1 are valid sources: a source of 2 must give ERR_PARAM_1, whatever the
             // wake-up flag is. The last argument is the rule for a source that is accepted.
             ExpectRefusal(run, src != 0 && src != 1, ERR_PARAM_1, r, r == SUCCESS || IsMapped(r));
         }},
        {"GetReqdCurrentLd",
         [](Run& run) { Check(run, Of(run).GetReqdCurrentLd(), IsCurrentLoad); }},
        {"SetReqdCurrentLd",
         [](Run& run) {
             // The first branch starts at 90 and spans 420 values, so it covers the valid range of
             // 100 to 500 and a little on either side. An unrestricted integer would seldom land
             // there.
             const int current =
                 run.in.Bool() ? 90 + static_cast<int>(run.in.Below(420)) : run.in.Int();
             const int r = Of(run).SetReqdCurrentLd(current);
             // Both limits are valid and odd values are not: 100 and 500 are accepted, while 98,
             // 101 and 502 must give ERR_PARAM_1. The getter's rule, IsCurrentLoad, is wider, as
             // it admits any even value from 0 to 510.
             ExpectRefusal(run, current < 100 || current > 500 || current % 2 != 0, ERR_PARAM_1, r,
                           r == SUCCESS || IsMapped(r));
         }},
        {"GetConnectionStatus",
         [](Run& run) {
             (void)Of(run).GetConnectionStatus();
             // The answer is a plain yes or no and either is acceptable, so the row checks only
             // the call's effect on the chip.
             ExpectNoWrite(run);
         }},
    });
}

// The password setters have no row here because their arguments differ: the native methods take a
// character pointer and the facade takes a Text.
template <auto Of>
constexpr auto ProtectionShared() {
    return std::to_array<FuzzOp>({
        {"GetPermanentDevLockStatus",
         [](Run& run) { Check(run, Of(run).GetPermanentDevLockStatus(), IsFlagOrMapped); }},
        {"GetPasswdEnStatus",
         [](Run& run) { Check(run, Of(run).GetPasswdEnStatus(), IsFlagOrMapped); }},
        {"SetPermanentDevLock",
         [](Run& run) { Check(run, Of(run).SetPermanentDevLock(), IsDoneOrMapped); }},
    });
}

// The GPIO settings with a selector and a single value.
template <auto Of>
constexpr auto GpioConfigShared() {
    // Each row hands over a call that lacks only its selector, together with the range or refusal
    // rule of its own value. Other arguments are drawn before the lambda, so the call varies with
    // `sel` alone.
    return std::to_array<FuzzOp>({
        {"GetGpioDfltOutput",
         [](Run& run) {
             SelectorValue(run, 0, 0xFFFF, [&](int sel) { return Of(run).GetGpioDfltOutput(sel); });
         }},
        {"GetGpioDfltDirection",
         [](Run& run) {
             SelectorValue(run, 0, 0xFFFF,
                           [&](int sel) { return Of(run).GetGpioDfltDirection(sel); });
         }},
        {"GetRmtWkupEnStatus",
         [](Run& run) {
             SelectorValue(run, 0, 1, [&](int sel) { return Of(run).GetRmtWkupEnStatus(sel); });
         }},
        {"SetRmtWkupEnStatus",
         [](Run& run) {
             const bool on = run.in.Bool();
             // Both flag values are valid, so no refusal on account of the value is expected and
             // the 0 stands where an error code would go.
             SelectorSet(run, false, 0,
                         [&](int sel) { return Of(run).SetRmtWkupEnStatus(sel, on); });
         }},
        {"GetInterruptPinMode",
         [](Run& run) {
             // The range is wider than what the setter below takes: a mode of 5 to 7 is allowed as
             // a read result, yet setting it must be refused.
             SelectorValue(run, 0, 7, [&](int sel) { return Of(run).GetInterruptPinMode(sel); });
         }},
        {"SetInterruptPinMode",
         [](Run& run) {
             const int mode = run.in.SmallInt();
             // Modes 0 to 4 are valid, so 5 or -1 must give ERR_PARAM_2, the mode being the second
             // argument after the selector.
             SelectorSet(run, mode < 0 || mode > 4, ERR_PARAM_2,
                         [&](int sel) { return Of(run).SetInterruptPinMode(sel, mode); });
         }},
        {"GetSpiBusReleaseEnStatus",
         [](Run& run) {
             SelectorValue(run, 0, 1,
                           [&](int sel) { return Of(run).GetSpiBusReleaseEnStatus(sel); });
         }},
        {"SetSpiBusReleaseEnStatus",
         [](Run& run) {
             const bool on = run.in.Bool();
             SelectorSet(run, false, 0,
                         [&](int sel) { return Of(run).SetSpiBusReleaseEnStatus(sel, on); });
         }},
    });
}

// The SPI settings with a selector and single values.
template <auto Of>
constexpr auto SpiSettingsShared() {
    return std::to_array<FuzzOp>({
        {"SetAllSpiSettings",
         [](Run& run) {
             FuzzInput& in = run.in;
             const std::uint32_t rate = in.U32();
             // Declarators in one declaration are initialised from left to right, so these six
             // draws have a fixed order, which they would not have as call arguments.
             const std::uint16_t idle = in.U16(), active = in.U16(), d1 = in.U16(), d2 = in.U16(),
                                 d3 = in.U16(), size = in.U16();
             // The remainder is 0 to 5, so valid modes 0 to 3 come up about twice as often as the
             // invalid 4 and 5. A byte of 9 gives mode 3 and a byte of 10 gives mode 4.
             const std::uint8_t mode = in.Byte() % 6;
             // The error number follows the argument's position: the mode is ninth here, counting
             // the selector, but second in SetSpiMode, where the same bad value gives ERR_PARAM_2.
             SelectorSet(run, mode > 3, ERR_PARAM_9, [&](int sel) {
                 return Of(run).SetAllSpiSettings(sel, rate, idle, active, d1, d2, d3, size, mode);
             });
         }},
        {"GetSpiBitRate",
         [](Run& run) {
             // A bit rate of 2^31 or more comes back negative: only the selector rule is checked.
             const int sel = run.in.SmallInt();
             // Cleared right before the call, so that the check for no exchange below concerns
             // this call alone.
             run.host.ClearCounters();
             const int r = Of(run).GetSpiBitRate(sel);
             // With a valid selector no result can be ruled out: a rate of 4294967190 has the same
             // 32 bits as -106, an exchange code. BOTH counts as invalid here, since a getter
             // reads a single copy.
             if (!ValidGetSelector(sel)) {
                 Expect(run, r == ERR_PARAM_1, r);
                 ExpectNoExchange(run);
             }
         }},
        {"SetSpiBitRate",
         [](Run& run) {
             const std::uint32_t rate = run.in.U32();
             // Any 32-bit rate, 0 included, must get past the parameter check.
             SelectorSet(run, false, 0, [&](int sel) { return Of(run).SetSpiBitRate(sel, rate); });
         }},
        {"GetSpiCsIdleValue",
         [](Run& run) {
             SelectorValue(run, 0, 0xFFFF, [&](int sel) { return Of(run).GetSpiCsIdleValue(sel); });
         }},
        {"GetSpiCsActiveValue",
         [](Run& run) {
             SelectorValue(run, 0, 0xFFFF,
                           [&](int sel) { return Of(run).GetSpiCsActiveValue(sel); });
         }},
        {"SetSpiCsValues",
         [](Run& run) {
             const std::uint16_t idle = run.in.U16(), active = run.in.U16();
             SelectorSet(run, false, 0,
                         [&](int sel) { return Of(run).SetSpiCsValues(sel, idle, active); });
         }},
        {"GetSpiDelayCsToData",
         [](Run& run) {
             SelectorValue(run, 0, 0xFFFF,
                           [&](int sel) { return Of(run).GetSpiDelayCsToData(sel); });
         }},
        {"GetSpiDelayDataToData",
         [](Run& run) {
             SelectorValue(run, 0, 0xFFFF,
                           [&](int sel) { return Of(run).GetSpiDelayDataToData(sel); });
         }},
        {"GetSpiDelayDataToCs",
         [](Run& run) {
             SelectorValue(run, 0, 0xFFFF,
                           [&](int sel) { return Of(run).GetSpiDelayDataToCs(sel); });
         }},
        {"SetSpiDelays",
         [](Run& run) {
             const std::uint16_t d1 = run.in.U16(), d2 = run.in.U16(), d3 = run.in.U16();
             SelectorSet(run, false, 0,
                         [&](int sel) { return Of(run).SetSpiDelays(sel, d1, d2, d3); });
         }},
        {"GetSpiTxferSize",
         [](Run& run) {
             SelectorValue(run, 0, 0xFFFF, [&](int sel) { return Of(run).GetSpiTxferSize(sel); });
         }},
        {"SetSpiTxferSize",
         [](Run& run) {
             // The full 16-bit range is drawn, and a size of 0 is as valid as 65535.
             const std::uint16_t size = run.in.U16();
             SelectorSet(run, false, 0,
                         [&](int sel) { return Of(run).SetSpiTxferSize(sel, size); });
         }},
        {"GetSpiMode",
         [](Run& run) {
             // Any byte is allowed as a read result, although the setter below takes only 0 to 3.
             SelectorValue(run, 0, 0xFF, [&](int sel) { return Of(run).GetSpiMode(sel); });
         }},
        {"SetSpiMode",
         [](Run& run) {
             const std::uint8_t mode = run.in.Byte() % 6;
             SelectorSet(run, mode > 3, ERR_PARAM_2,
                         [&](int sel) { return Of(run).SetSpiMode(sel, mode); });
         }},
    });
}

}  // namespace Tarvik::Fuzz
