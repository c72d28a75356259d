// The fuzz target: a sequence of public operations, chosen by the input, against a host whose
// answers also come from the input. The input picks a group of operations (a table of named
// handlers per class and topic, the facade's among them, and the operation table's rows), then an
// operation of it. After every operation: its result lies in the operation's set (Results.h),
// every negative result is a code of the library's table, argument refusals came before any
// exchange, failed reads left their out-arguments alone, and the library holds no more handles
// than the last enumeration can explain. At the end of the input a fresh initialisation must
// leave no handle open. Buffers handed to the library are heap blocks of exactly the documented
// size, so that AddressSanitizer sees any write past them.
#include "Driver.h"
#include "SharedOps.h"

#include "Operations.h"

#include <tarvik/ext/SpiPacing.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Fuzz {

namespace {

DevSpecial& Special(Run& run) { return run.special; }
DevFunctions& Functions(Run& run) { return run.functions; }
DevSettings& Settings(Run& run) { return run.settings; }

// ---- DevSpecial -------------------------------------------------------------------------------

constexpr FuzzOp kSpecialOwn[] = {
    {"GetSelectedDevInfo",
     [](Run& run) {
         if (DrawNull(run.in)) {
             const int r = run.special.GetSelectedDevInfo(nullptr);
             Expect(run, r == ERR_PARAM_1, r);
         } else {
             auto path = std::make_unique<char[]>(kDevPathBytes);
             std::memset(path.get(), 0x5A, kDevPathBytes);
             const int r = run.special.GetSelectedDevInfo(path.get());
             Expect(run, r == SUCCESS, r);
             Expect(run, std::memchr(path.get(), 0, 201) != nullptr, r,
                    "path longer than 200 bytes");
         }
         ExpectNoExchange(run);
     }},
};
constexpr auto kSpecial = Join(SpecialShared<&Special>(), kSpecialOwn);

// ---- DevFunctions -----------------------------------------------------------------------------

void TxferSpiData(Run& run) {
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

constexpr FuzzOp kFunctionsOwn[] = {
    {"TxferSpiData", TxferSpiData},
    {"EnterAccessPasswd",
     [](Run& run) {
         const auto passwd = DrawPassword(run.in);
         const auto copy = passwd ? NarrowCopy(*passwd) : nullptr;
         const int r = run.functions.EnterAccessPasswd(copy.get());
         ExpectRefusal(run, !passwd || passwd->size() < 8, ERR_PARAM_1, r,
                       r == SUCCESS || IsPasswdResult(r));
     }},
};
constexpr auto kFunctions = Join(FunctionsShared<&Functions>(), kFunctionsOwn);

// ---- DevSettings: USB key parameters, strings, protection -------------------------------------

constexpr FuzzOp kUsbKeyOwn[] = {
    {"GetVidPid",
     [](Run& run) {
         if (DrawNull(run.in)) {
             run.settings.GetVidPid(nullptr, nullptr);  // nothing to report; must not crash
             return;
         }
         auto vid = Cell<std::uint32_t>(0xDEADBEEF);
         auto pid = Cell<std::uint32_t>(0xDEADBEEF);
         run.settings.GetVidPid(vid.get(), pid.get());
         Expect(run, *vid <= 0xFFFF && *pid <= 0xFFFF, *vid, "ID wider than 16 bits");
     }},
    {"GetPwrConfig",
     [](Run& run) {
         if (DrawNull(run.in)) {
             const int r = run.settings.GetPwrConfig(nullptr, nullptr);
             Expect(run, r == ERR_PARAM_1, r);
             ExpectNoExchange(run);
             return;
         }
         auto src = Cell<int>(-77);
         auto wake = Cell<bool>(true);
         const int r = run.settings.GetPwrConfig(src.get(), wake.get());
         Expect(run, OneOf(r, {SUCCESS, ERR_FIELD_VALUE}) || IsMapped(r), r);
         if (r == SUCCESS) {
             Expect(run, OneOf(*src, {0, 1}), *src, "power source outside 0 and 1");
         } else {
             Expect(run, *src == -77 && *wake, r, "failed read wrote its out-arguments");
         }
     }},
};
constexpr auto kUsbKey = Join(UsbKeyShared<&Settings>(), kUsbKeyOwn);

// A string getter into a buffer of 30 code units: terminated on success, untouched on failure.
template <typename Get>
void ReadString(Run& run, Get get) {
    if (DrawNull(run.in)) {
        const int r = get(nullptr);
        Expect(run, r == ERR_PARAM_1, r);
        ExpectNoExchange(run);
        return;
    }
    auto text = std::make_unique<char16_t[]>(kStringUnits);
    std::fill(text.get(), text.get() + kStringUnits, u'\xBEEF');
    const int r = get(text.get());
    Expect(run, r == SUCCESS || IsMapped(r), r);
    if (r == SUCCESS) {
        Expect(run,
               std::find(text.get(), text.get() + kStringUnits, u'\0') != text.get() + kStringUnits,
               r, "string read without a terminator in 30 units");
    } else {
        Expect(run,
               std::all_of(text.get(), text.get() + kStringUnits,
                           [](char16_t c) { return c == u'\xBEEF'; }),
               r, "failed string read wrote the caller's buffer");
    }
}

// A string setter: absent text and text of more than 29 units are refused before any exchange.
template <typename Set>
void WriteString(Run& run, Set set) {
    const bool absent = DrawNull(run.in);
    const std::u16string text = run.in.Wide(36);
    const auto copy = absent ? nullptr : WideCopy(text);
    const int r = set(copy.get());
    ExpectRefusal(run, absent || UnitsBeforeZero(text) > 29, ERR_PARAM_1, r,
                  r == SUCCESS || IsMapped(r));
}

constexpr FuzzOp kStrings[] = {
    {"GetSerialNumber",
     [](Run& run) {
         ReadString(run, [&](char16_t* text) { return run.settings.GetSerialNumber(text); });
     }},
    {"GetStringManufacturer",
     [](Run& run) {
         ReadString(run, [&](char16_t* text) { return run.settings.GetStringManufacturer(text); });
     }},
    {"GetStringDescriptor",
     [](Run& run) {
         ReadString(run, [&](char16_t* text) { return run.settings.GetStringDescriptor(text); });
     }},
    {"SetStringManufacturer",
     [](Run& run) {
         WriteString(
             run, [&](const char16_t* text) { return run.settings.SetStringManufacturer(text); });
     }},
    {"SetStringDescriptor",
     [](Run& run) {
         WriteString(run,
                     [&](const char16_t* text) { return run.settings.SetStringDescriptor(text); });
     }},
};

constexpr FuzzOp kProtectionOwn[] = {
    {"SetPasswdEnStatus",
     [](Run& run) {
         const bool onOff = run.in.Bool();
         const auto passwd = DrawPassword(run.in);
         const auto copy = passwd ? NarrowCopy(*passwd) : nullptr;
         const int r = run.settings.SetPasswdEnStatus(onOff, copy.get());
         // Enabling with no password is refused only after the settings read, so it may fail there.
         const bool absentToEnable = onOff && !passwd;
         ExpectRefusal(run, onOff && passwd && passwd->size() < 8, ERR_PARAM_2, r,
                       (absentToEnable ? OneOf(r, {ERR_PARAM_2, ERR_DEV_LOCKED})
                                       : OneOf(r, {SUCCESS, ERR_DEV_LOCKED, ERR_PASSWD_BLOCKED})) ||
                           IsMapped(r));
     }},
    {"SetNewPasswd",
     [](Run& run) {
         const auto current = DrawPassword(run.in);
         const auto next = DrawPassword(run.in);
         const auto currentCopy = current ? NarrowCopy(*current) : nullptr;
         const auto nextCopy = next ? NarrowCopy(*next) : nullptr;
         const int r = run.settings.SetNewPasswd(currentCopy.get(), nextCopy.get());
         const bool shortCurrent = current && current->size() < 8;
         ExpectRefusal(run, next && next->size() < 8, ERR_PARAM_2, r,
                       OneOf(r, {SUCCESS, ERR_DEV_LOCKED, ERR_PASSWD_BLOCKED}) || IsMapped(r) ||
                           (current && IsPasswdResult(r)) || (shortCurrent && r == ERR_PARAM_1));
     }},
};
constexpr auto kProtection = Join(ProtectionShared<&Settings>(), kProtectionOwn);

// ---- DevSettings: GPIO configuration ----------------------------------------------------------

// A getter with a selector and out-arguments, one of them perhaps absent: both refused before
// any exchange.
void ExpectSelectorRead(const Run& run, int sel, bool absent, int r) {
    ExpectRefusal(run, !ValidGetSelector(sel) || absent, ERR_PARAM_1, r,
                  r == SUCCESS || IsMapped(r));
}

// Nine pin designations from the input, in a heap block of exactly that size.
std::unique_ptr<std::uint8_t[]> DrawPins(FuzzInput& in) {
    auto pins = std::make_unique<std::uint8_t[]>(kPinCount);
    for (std::size_t i = 0; i < kPinCount; ++i) {
        pins[i] = in.Byte();
    }
    return pins;
}

constexpr FuzzOp kGpioConfigOwn[] = {
    {"GetAllChipSettings",
     [](Run& run) {
         const int sel = run.in.SmallInt();
         const bool absent = DrawNull(run.in);
         auto pins = std::make_unique<std::uint8_t[]>(kPinCount);
         std::fill(pins.get(), pins.get() + kPinCount, 0xA5);
         auto out = Cell<int>(-5), dir = Cell<int>(-5);
         auto wake = Cell<bool>(true), rel = Cell<bool>(true);
         auto mode = Cell<std::uint8_t>(0xCC);
         run.host.ClearCounters();
         const int r =
             run.settings.GetAllChipSettings(sel, absent ? nullptr : pins.get(), out.get(),
                                             dir.get(), wake.get(), mode.get(), rel.get());
         ExpectSelectorRead(run, sel, absent, r);
         if (r == SUCCESS) {
             Expect(run, InRange(*out, 0, 0xFFFF) && InRange(*dir, 0, 0xFFFF) && *mode <= 7, r,
                    "decoded field out of its range");
         } else {
             Expect(run, *out == -5 && *dir == -5 && *wake && *rel && *mode == 0xCC, r,
                    "failed read wrote its out-arguments");
         }
     }},
    {"SetAllChipSettings",
     [](Run& run) {
         FuzzInput& in = run.in;
         const bool absent = DrawNull(in);
         const auto copy = DrawPins(in);
         const int output = in.Int(), dir = in.Int();
         const bool wake = in.Bool(), rel = in.Bool();
         const std::uint8_t mode = in.Byte();
         SelectorSet(run, absent, ERR_PARAM_1, [&](int sel) {
             return run.settings.SetAllChipSettings(sel, absent ? nullptr : copy.get(), output, dir,
                                                    wake, mode, rel);
         });
     }},
    {"GetGpioPinDesignations",
     [](Run& run) {
         const int sel = run.in.SmallInt();
         const bool absent = DrawNull(run.in);
         auto pins = std::make_unique<std::uint8_t[]>(kPinCount);
         run.host.ClearCounters();
         const int r = run.settings.GetGpioPinDesignations(sel, absent ? nullptr : pins.get());
         ExpectSelectorRead(run, sel, absent, r);
     }},
    {"GetGpioConfig",
     [](Run& run) {
         const int sel = run.in.SmallInt();
         const bool absent = DrawNull(run.in);
         auto pins = std::make_unique<std::uint8_t[]>(kPinCount);
         auto out = Cell<int>(-5), dir = Cell<int>(-5);
         run.host.ClearCounters();
         const int r =
             run.settings.GetGpioConfig(sel, absent ? nullptr : pins.get(), out.get(), dir.get());
         ExpectSelectorRead(run, sel, absent, r);
         if (r != SUCCESS) {
             Expect(run, *out == -5 && *dir == -5, r, "failed read wrote its out-arguments");
         }
     }},
    {"SetGpioConfig",
     [](Run& run) {
         const bool absent = DrawNull(run.in);
         const auto copy = DrawPins(run.in);
         const int output = run.in.Int(), dir = run.in.Int();
         SelectorSet(run, absent, ERR_PARAM_1, [&](int sel) {
             return run.settings.SetGpioConfig(sel, absent ? nullptr : copy.get(), output, dir);
         });
     }},
};
constexpr auto kGpioConfig = Join(GpioConfigShared<&Settings>(), kGpioConfigOwn);

// ---- DevSettings: SPI settings ----------------------------------------------------------------

constexpr FuzzOp kSpiSettingsOwn[] = {
    {"GetAllSpiSettings",
     [](Run& run) {
         const int sel = run.in.SmallInt();
         const bool absent = DrawNull(run.in);
         auto rate = Cell<std::uint32_t>(7);
         auto idle = Cell<std::uint16_t>(7), active = Cell<std::uint16_t>(7);
         auto d1 = Cell<std::uint16_t>(7), d2 = Cell<std::uint16_t>(7), d3 = Cell<std::uint16_t>(7);
         auto size = Cell<std::uint16_t>(7);
         auto mode = Cell<std::uint8_t>(7);
         run.host.ClearCounters();
         const int r = run.settings.GetAllSpiSettings(
             sel, rate.get(), idle.get(), active.get(), d1.get(), d2.get(),
             absent ? nullptr : d3.get(), size.get(), mode.get());
         ExpectSelectorRead(run, sel, absent, r);
         if (r != SUCCESS) {
             Expect(run,
                    *rate == 7 && *idle == 7 && *active == 7 && *d1 == 7 && *d2 == 7 && *d3 == 7 &&
                        *size == 7 && *mode == 7,
                    r, "failed read wrote its out-arguments");
         }
     }},
    {"GetSpiCsValues",
     [](Run& run) {
         const int sel = run.in.SmallInt();
         const bool absent = DrawNull(run.in);
         auto idle = Cell<std::uint16_t>(9), active = Cell<std::uint16_t>(9);
         run.host.ClearCounters();
         const int r =
             run.settings.GetSpiCsValues(sel, absent ? nullptr : idle.get(), active.get());
         ExpectSelectorRead(run, sel, absent, r);
         if (r != SUCCESS) {
             Expect(run, *idle == 9 && *active == 9, r, "failed read wrote its out-arguments");
         }
     }},
    {"GetSpiDelays",
     [](Run& run) {
         const int sel = run.in.SmallInt();
         const bool absent = DrawNull(run.in);
         auto d1 = Cell<std::uint16_t>(9), d2 = Cell<std::uint16_t>(9), d3 = Cell<std::uint16_t>(9);
         run.host.ClearCounters();
         const int r =
             run.settings.GetSpiDelays(sel, d1.get(), absent ? nullptr : d2.get(), d3.get());
         ExpectSelectorRead(run, sel, absent, r);
         if (r != SUCCESS) {
             Expect(run, *d1 == 9 && *d2 == 9 && *d3 == 9, r,
                    "failed read wrote its out-arguments");
         }
     }},
};
constexpr auto kSpiSettings = Join(SpiSettingsShared<&Settings>(), kSpiSettingsOwn);

// ---- Life cycle -------------------------------------------------------------------------------

constexpr FuzzOp kLifecycle[] = {
    {"DevSettings(vendorID, productID)",
     [](Run& run) {
         const bool other = run.in.Byte() >= 224;
         const std::uint32_t vid = other ? run.in.U32() % 0x20000 : kVid;
         const std::uint32_t pid = other ? run.in.U16() : kPid;
         run.host.SetIds(vid, pid);
         DevSettings fresh(vid, pid);
         Expect(run, run.host.OpenHandles() == 0, run.host.OpenHandles(),
                "handles still open after the link was initialised again");
         ExpectNoExchange(run);
     }},
    {"DllCleanUp",
     [](Run& run) {
         run.settings.DllCleanUp();
         ExpectNoExchange(run);
     }},
    {"DevSettings()",
     [](Run& run) {
         { DevSettings shortLived; }
         ExpectNoExchange(run);
     }},
};

// ---- The operation table ----------------------------------------------------------------------

// A row of the table that all harnesses share (harness/Operations.h), with its representative
// arguments, against the input's answers: an operation added there is fuzzed at once, beside
// the groups here that draw its arguments from the input as well.
void TableRow(Run& run) {
    static const std::vector<Harness::Operation> table = Harness::AllOperations();
    const Harness::Operation& row = Pick(std::span<const Harness::Operation>(table), run.in.U16());
    run.op = row.operation.c_str();
    Harness::Api api{run.settings, run.functions, run.special, Facade(run)};
    const std::int64_t r = row.call(api);
    // A bit rate of 2^31 or more comes back negative, as GetSpiBitRate documents.
    if (row.Method() != "GetSpiBitRate") {
        Expect(run, true, r == Harness::kAbsentResult ? 0 : r);
    }
}

constexpr FuzzOp kTableRows[] = {{"a row of the operation table", TableRow}};

constexpr FuzzGroup kNativeGroups[] = {
    {"DevSpecial", kSpecial},      {"DevFunctions", kFunctions}, {"DevSettings", kUsbKey},
    {"DevSettings", kStrings},     {"DevSettings", kProtection}, {"DevSettings", kGpioConfig},
    {"DevSettings", kSpiSettings}, {"DevSettings", kLifecycle},
};

// Every operation of the groups is a method that the operation table names, under that name, or
// a constructor, and none is there twice: so that an operation renamed or removed there stops
// the run instead of leaving a handler behind under its old name.
void CheckNames(std::span<const FuzzGroup> groups) {
    std::set<std::pair<std::string, std::string>> named;
    for (const Harness::Operation& row : Harness::AllOperations()) {
        named.insert({row.Owner(), row.Method()});
    }
    std::set<std::pair<std::string, std::string>> seen;
    for (const FuzzGroup& group : groups) {
        const std::string owner = group.owner;
        for (const FuzzOp& op : group.ops) {
            const std::string method = op.method;
            if (!seen.insert({owner, method}).second) {
                Fail(owner + "::" + method + " has two rows in the fuzz target");
            }
            const std::string name = method.substr(0, method.find('('));
            if (owner.empty() || name == owner) {
                continue;  // the table's own rows, or a constructor
            }
            if (named.count({Harness::OwnerOf(owner), name}) == 0) {
                Fail(owner + "::" + method + " is not an operation of the operation table");
            }
        }
    }
}

// The native groups, the facade's and the table's rows.
std::span<const FuzzGroup> Groups() {
    static const std::vector<FuzzGroup> groups = [] {
        std::vector<FuzzGroup> all(std::begin(kNativeGroups), std::end(kNativeGroups));
        const std::span<const FuzzGroup> facade = FacadeGroups();
        all.insert(all.end(), facade.begin(), facade.end());
        all.push_back({"", kTableRows});
        CheckNames(all);
        return all;
    }();
    return groups;
}

void RunOne(Run& run) {
    const FuzzGroup& group = Pick(Groups(), run.in.Byte());
    const FuzzOp& op = Pick(group.ops, run.in.Byte());
    run.host.ClearCounters();
    run.owner = group.owner;
    run.op = op.method;
    op.run(run);
    // A pass closes every handle of the pass before it: the library holds at most the pair of
    // each interface of the last enumeration.
    const int open = run.host.OpenHandles();
    if (open > 2 * run.host.LastListed() || open > 128) {
        Fail(OpName(run) + ": " + std::to_string(open) + " handles open after an enumeration of " +
             std::to_string(run.host.LastListed()));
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
    // Half the inputs run their SPI transfers under the fast poll policy, chosen by the input's
    // length so that the corpus keeps its meaning.
    Ext::SetSpiPollPolicy(size % 2 == 1 ? Ext::SpiPollPolicy::Fast : Ext::SpiPollPolicy::Described);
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
    Ext::SetSpiPollPolicy(Ext::SpiPollPolicy::Described);
    UseHidHost(previous);
    return 0;
}
