// The object facade's operations for the fuzz target: the same result sets as the native
// methods, plus the facade's own conversions (absent text and arrays, short arrays, the
// receive array's length kept, text results absent exactly on failure).
#include "Driver.h"
#include "SharedOps.h"

#include <tarvik/DevIO.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Tarvik::Fuzz {

namespace {

// The ASCII password is widened character by character into the facade's text type. An absent
// password stays absent, which the handlers treat differently from an empty one.
Text DrawTextPassword(FuzzInput& in) {
    const auto passwd = DrawPassword(in);
    if (!passwd) {
        return std::nullopt;
    }
    return std::u16string(passwd->begin(), passwd->end());
}

// Counts only the units before the first zero. Absent text also gives 0, so callers that must tell
// it from empty text test for presence separately.
std::size_t TextLength(const Text& text) { return text ? UnitsBeforeZero(*text) : 0; }

// A first byte below 24 gives an absent array. Otherwise the next byte sets the length, from 0 to
// `maxLength` inclusive: with a maximum of 12, byte 25 gives 25 % 13 = 12 elements.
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

// Absent and short arrays both fail here, while longer ones pass. The handlers draw up to 12
// elements to land on both sides of nine.
bool HoldsNine(const ByteArray& array) { return array && array->size() >= kPinCount; }

// These accessors fetch the part from the current facade on each call, because the constructor row
// replaces `run.io` and a reference kept across operations would dangle.
DevFunctions_M& FunctionsM(Run& run) { return *Facade(run).Functions; }
DevSettings_M& SettingsM(Run& run) { return *Facade(run).Settings; }
DevSpecial_M& SpecialM(Run& run) { return *Facade(run).Special; }

// ---- DevIO --------------------------------------------------------------------------------------

constexpr FuzzOp kDevIO[] = {
    {"DevIO(vendorID, productID)",
     [](Run& run) {
         // The new facade is built before the assignment destroys the previous one, so for a
         // moment both exist.
         run.io = std::make_unique<DevIO>(kVid, kPid);
         run.host.SetIds(kVid, kPid);
         Expect(run, run.host.OpenHandles() == 0, run.host.OpenHandles(),
                "handles still open after the link was initialised again");
         ExpectNoExchange(run);
     }},
    {"Dispose", [](Run& run) { Facade(run).Dispose(); }},
};

// ---- DevSpecial_M -----------------------------------------------------------------------------

constexpr FuzzOp kSpecialMOwn[] = {
    {"GetSelectedDevInfo",
     [](Run& run) {
         const Text path = SpecialM(run).GetSelectedDevInfo();
         // There is no return code to report, so 0 stands in for the result in the failure
         // message.
         Expect(run, path.has_value() && path->size() <= 200, 0, "no path text, or a long one");
         ExpectNoExchange(run);
     }},
    {"Dispose",
     [](Run& run) {
         SpecialM(run).Dispose();
         ExpectNoExchange(run);
     }},
};
constexpr auto kSpecialM = Join(SpecialShared<&SpecialM>(), kSpecialMOwn);

// ---- DevFunctions_M ---------------------------------------------------------------------------

constexpr FuzzOp kFunctionsMOwn[] = {
    {"TxferSpiData",
     [](Run& run) {
         DevFunctions_M& f = FunctionsM(run);
         const ByteArray tx = DrawArray(run.in, 200);
         ByteArray rx = DrawArray(run.in, 200);
         // SIZE_MAX stands for an absent array.
         constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
         // The length is noted before the call, which receives `rx` itself and could resize or
         // reset it. An empty array gives 0 and an absent one kAbsent, so a change from one to the
         // other is caught too.
         const std::size_t rxLength = rx ? rx->size() : kAbsent;
         run.host.ClearCounters();
         const int r = f.TxferSpiData(tx, rx);
         // Absent arrays must be refused before any exchange. With both present ERR_PARAM_1 is
         // still allowed, but then the host may already have been called.
         ExpectRefusal(run, !tx || !rx, ERR_PARAM_1, r,
                       r == SUCCESS || r == ERR_PARAM_1 || IsMapped(r) || IsChunkFailure(r));
         Expect(run, (rx ? rx->size() : kAbsent) == rxLength, r,
                "the receive array changed its length");
     }},
    {"EnterAccessPasswd",
     [](Run& run) {
         DevFunctions_M& f = FunctionsM(run);
         const Text passwd = DrawTextPassword(run.in);
         run.host.ClearCounters();
         const int r = f.EnterAccessPasswd(passwd);
         // Seven characters must be refused without touching the host; eight may be sent, and then
         // the password results are allowed as well.
         ExpectRefusal(run, !passwd || TextLength(passwd) < 8, ERR_PARAM_1, r,
                       r == SUCCESS || IsPasswdResult(r));
     }},
    {"Dispose", [](Run& run) { FunctionsM(run).Dispose(); }},  // later calls are still served
};
constexpr auto kFunctionsM = Join(FunctionsShared<&FunctionsM>(), kFunctionsMOwn);

// ---- DevSettings_M ----------------------------------------------------------------------------

constexpr auto kUsbKeyM = UsbKeyShared<&SettingsM>();

// A string setter: absent text and text of more than 29 units are refused before any exchange.
template <typename Set>
void WriteText(Run& run, Set set) {
    // The bound of 36 lies above the limit of 29, so both accepted and refused lengths are drawn.
    // A zero inside the text ends it early: 36 units with a zero at index 10 count as 10 and must
    // not be refused.
    const Text text = DrawNull(run.in) ? Text() : Text(run.in.Wide(36));
    run.host.ClearCounters();
    const int r = set(text);
    ExpectRefusal(run, !text || TextLength(text) > 29, ERR_PARAM_1, r, r == SUCCESS || IsMapped(r));
}

// A string getter: absent on failure, at most 29 code units otherwise.
void ExpectShortText(const Run& run, const Text& text) {
    // This uses the full size, not TextLength, so units after an embedded zero count towards the
    // limit as well.
    Expect(run, !text || text->size() <= 29, 0, "string longer than 29 code units");
}

constexpr FuzzOp kStringsM[] = {
    {"GetSerialNumber", [](Run& run) { ExpectShortText(run, SettingsM(run).GetSerialNumber()); }},
    {"GetStringManufacturer",
     [](Run& run) { ExpectShortText(run, SettingsM(run).GetStringManufacturer()); }},
    {"GetStringDescriptor",
     [](Run& run) { ExpectShortText(run, SettingsM(run).GetStringDescriptor()); }},
    {"SetStringManufacturer",
     [](Run& run) {
         WriteText(run,
                   [&](const Text& text) { return SettingsM(run).SetStringManufacturer(text); });
     }},
    {"SetStringDescriptor",
     [](Run& run) {
         WriteText(run, [&](const Text& text) { return SettingsM(run).SetStringDescriptor(text); });
     }},
    // Releases the cached strings with the native object; later calls are still served.
    {"Dispose", [](Run& run) { SettingsM(run).Dispose(); }},
};

constexpr FuzzOp kProtectionMOwn[] = {
    {"SetPasswdEnStatus",
     [](Run& run) {
         DevSettings_M& s = SettingsM(run);
         const bool onOff = run.in.Bool();
         const Text passwd = DrawTextPassword(run.in);
         run.host.ClearCounters();
         const int r = s.SetPasswdEnStatus(onOff, passwd);
         // Only switching on with a short password must be refused up front. An absent password,
         // or any password when switching off, goes on to the wider result set.
         ExpectRefusal(
             run, onOff && passwd && TextLength(passwd) < 8, ERR_PARAM_2, r,
             OneOf(r, {SUCCESS, ERR_PARAM_2, ERR_DEV_LOCKED, ERR_PASSWD_BLOCKED}) || IsMapped(r));
     }},
    {"SetNewPasswd",
     [](Run& run) {
         DevSettings_M& s = SettingsM(run);
         const Text current = DrawTextPassword(run.in);
         const Text next = DrawTextPassword(run.in);
         run.host.ClearCounters();
         const int r = s.SetNewPasswd(current, next);
         // Only a short new password must be refused before any exchange; an absent one is not.
         // The results for a wrong current password are added only when one was given, and
         // ERR_PARAM_1 only when it has fewer than 8 characters, in which case exchanges are
         // allowed.
         ExpectRefusal(run, next && TextLength(next) < 8, ERR_PARAM_2, r,
                       OneOf(r, {SUCCESS, ERR_DEV_LOCKED, ERR_PASSWD_BLOCKED}) || IsMapped(r) ||
                           (current && IsPasswdResult(r)) ||
                           (current && TextLength(current) < 8 && r == ERR_PARAM_1));
     }},
};
constexpr auto kProtectionM = Join(ProtectionShared<&SettingsM>(), kProtectionMOwn);

constexpr FuzzOp kGpioConfigMOwn[] = {
    {"SetAllChipSettings",
     [](Run& run) {
         FuzzInput& in = run.in;
         const ByteArray pins = DrawArray(in, 12);
         // The draws stand in separate declarators, which fixes their order. As arguments of one
         // call they could be evaluated in any order, and the same input would then mean different
         // calls on different compilers.
         const int output = in.Int(), dir = in.Int();
         const bool wake = in.Bool(), rel = in.Bool();
         const std::uint8_t mode = in.Byte();
         // SelectorSet draws the selector after these arguments and clears the counters just
         // before the call. A bad selector and a short array share one code, so either may be
         // checked first.
         SelectorSet(run, !HoldsNine(pins), ERR_PARAM_1, [&](int sel) {
             return SettingsM(run).SetAllChipSettings(sel, pins, output, dir, wake, mode, rel);
         });
     }},
    {"GetGpioPinDesignations",
     [](Run& run) {
         DevSettings_M& s = SettingsM(run);
         const int sel = run.in.SmallInt();
         ByteArray pins = DrawArray(run.in, 12);
         // The call may write into `pins`, so both the refusal rule and the later comparisons use
         // this copy.
         const ByteArray before = pins;
         run.host.ClearCounters();
         const int r = s.GetGpioPinDesignations(sel, pins);
         ExpectRefusal(run, !ValidGetSelector(sel) || !HoldsNine(before), ERR_PARAM_1, r,
                       r == SUCCESS || IsMapped(r));
         if (r != SUCCESS) {
             // This covers refusals as well as failed exchanges: neither may leave a partly
             // written array.
             Expect(run, pins == before, r, "failed read changed the array");
         } else {
             // `before` has a value here, since with an absent array ExpectRefusal would have
             // demanded ERR_PARAM_1 and ended the run.
             Expect(run, pins && pins->size() == before->size(), r, "array changed its length");
         }
     }},
    {"SetGpioConfig",
     [](Run& run) {
         const ByteArray pins = DrawArray(run.in, 12);
         const int output = run.in.Int(), dir = run.in.Int();
         SelectorSet(run, !HoldsNine(pins), ERR_PARAM_1,
                     [&](int sel) { return SettingsM(run).SetGpioConfig(sel, pins, output, dir); });
     }},
};
constexpr auto kGpioConfigM = Join(GpioConfigShared<&SettingsM>(), kGpioConfigMOwn);

constexpr auto kSpiSettingsM = SpiSettingsShared<&SettingsM>();

// A group is picked before an operation, so the number of entries sets how often a class comes up.
// DevSettings_M is split over five of the eight, and the repeated owner keeps its name right in
// failure messages.
constexpr FuzzGroup kGroups[] = {
    {"DevIO", kDevIO},
    {"DevSpecial_M", kSpecialM},
    {"DevFunctions_M", kFunctionsM},
    {"DevSettings_M", kUsbKeyM},
    {"DevSettings_M", kStringsM},
    {"DevSettings_M", kProtectionM},
    {"DevSettings_M", kGpioConfigM},
    {"DevSettings_M", kSpiSettingsM},
};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid after the return.
std::span<const FuzzGroup> FacadeGroups() { return kGroups; }

}  // namespace Tarvik::Fuzz
