// What the fuzz target's operation groups share: the run's state and the checks of results.
#pragma once

#include "FuzzHost.h"
#include "FuzzInput.h"
#include "Results.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevIO.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/Protocol.h>
#include <tarvik/ReturnCodes.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace Tarvik::Fuzz {

inline constexpr std::uint32_t kVid = 0x1234;
inline constexpr std::uint32_t kPid = 0x0042;
inline constexpr std::size_t kPinCount = 9;
inline constexpr std::size_t kStringUnits = 30;  // 29 code units and the terminator
inline constexpr std::size_t kDevPathBytes = 256;
inline constexpr std::size_t kMaxTxferSize = 400;
inline constexpr int kMaxOperations = 48;

struct Run {
    Run(FuzzInput& input, FuzzHost& fuzzHost) : in(input), host(fuzzHost) {}
    FuzzInput& in;
    FuzzHost& host;
    DevSettings settings;
    DevFunctions functions;
    DevSpecial special;
    std::unique_ptr<DevIO> io;
    const char* op = "";
};

[[noreturn]] inline void Refuse(const Run& run, const char* why, long long result) {
    Fail(std::string(run.op) + ": " + why + " (" + std::to_string(result) + ")");
}

// `ok` must hold for `result`; and any negative result must be a code of the library's table.
inline void Expect(const Run& run, bool ok, long long result,
                   const char* why = "result outside its set") {
    if (!ok) {
        Refuse(run, why, result);
    }
    if (result < 0 && (result < -1000 || DescribeReturnCode(static_cast<int>(result)) == nullptr)) {
        Refuse(run, "negative result that is not a return code", result);
    }
}

inline void ExpectNoExchange(const Run& run) {
    if (run.host.Calls() != 0) {
        Fail(std::string(run.op) + ": refused its arguments only after talking to the host");
    }
}

inline void ExpectNoWrite(const Run& run) {
    if (run.host.Writes() != 0) {
        Fail(std::string(run.op) + ": sent a report although it must not");
    }
}

// An operation that refuses none of its arguments: the case number that picks it in its group,
// its name, the call (drawing any arguments from the input) and the set its result must lie in.
template <typename Target>
struct PlainOp {
    unsigned which;
    const char* name;
    long long (*call)(Target&, FuzzInput&);
    bool (*allowed)(long long);
};

// Runs the row of `rows` that `which` picks and checks its result; false when no row does.
template <typename Target, std::size_t N>
bool RunPlain(Run& run, Target& target, const PlainOp<Target> (&rows)[N], unsigned which) {
    for (const PlainOp<Target>& row : rows) {
        if (row.which == which) {
            run.op = row.name;
            const long long r = row.call(target, run.in);
            Expect(run, row.allowed(r), r);
            return true;
        }
    }
    return false;
}

// A getter, native or facade, with a selector and a single value in [low, high].
template <typename Get>
void SelectorValue(Run& run, const char* name, long long low, long long high, Get get) {
    run.op = name;
    const int which = run.in.SmallInt();
    run.host.ClearCounters();
    const long long r = get(which);
    if (!ValidGetSelector(which)) {
        Expect(run, r == ERR_PARAM_1, r);
        ExpectNoExchange(run);
    } else {
        Expect(run, InRange(r, low, high) || IsMapped(r), r);
    }
}

// A setter, native or facade, with a selector and an extra refusal (`extraCode` when
// `extraRefused`).
template <typename Set>
void SelectorSet(Run& run, const char* name, bool extraRefused, int extraCode, Set set) {
    run.op = name;
    const int which = run.in.SmallInt();
    run.host.ClearCounters();
    const int r = set(which);
    if (!ValidSetSelector(which)) {
        Expect(run, r == ERR_PARAM_1, r);
        ExpectNoExchange(run);
    } else if (extraRefused) {
        Expect(run, r == extraCode, r);
        ExpectNoExchange(run);
    } else {
        Expect(run, r == SUCCESS || IsMapped(r), r);
    }
}

// A heap cell holding `value`, so that a write past it is seen.
template <typename T>
std::unique_ptr<T> Cell(T value) {
    return std::make_unique<T>(value);
}

// Now and then no buffer at all.
inline bool DrawNull(FuzzInput& in) { return in.Byte() >= 240; }

// A zero-terminated copy of `text` in a heap block of exactly its size.
inline std::unique_ptr<char[]> NarrowCopy(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}
inline std::unique_ptr<char16_t[]> WideCopy(const std::u16string& text) {
    auto copy = std::make_unique<char16_t[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return copy;
}

inline std::size_t UnitsBeforeZero(const std::u16string& text) {
    const std::size_t zero = text.find(u'\0');
    return zero == std::u16string::npos ? text.size() : zero;
}

// A password argument: absent, or ASCII of 0 to 12 characters.
inline std::optional<std::string> DrawPassword(FuzzInput& in) {
    if (in.Byte() < 32) {
        return std::nullopt;
    }
    return in.Ascii(12);
}

// One operation of the object facade, chosen by `which`.
void FacadeOps(Run& run, unsigned which);

}  // namespace Tarvik::Fuzz
