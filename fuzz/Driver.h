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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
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
    const char* owner = "";  // the class of the operation running; empty for a row of the table
    const char* op = "";     // the operation running
};

// The operation running, as a failure names it.
inline std::string OpName(const Run& run) {
    return *run.owner != '\0' ? std::string(run.owner) + "::" + run.op : std::string(run.op);
}

[[noreturn]] inline void Refuse(const Run& run, const char* why, long long result) {
    Fail(OpName(run) + ": " + why + " (" + std::to_string(result) + ")");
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
        Fail(OpName(run) + ": refused its arguments only after talking to the host");
    }
}

inline void ExpectNoWrite(const Run& run) {
    if (run.host.Writes() != 0) {
        Fail(OpName(run) + ": sent a report although it must not");
    }
}

// A call that refuses its arguments when `refused`: then with `code` and before any exchange;
// otherwise its result must lie in its set (`allowed`).
inline void ExpectRefusal(const Run& run, bool refused, int code, long long result, bool allowed) {
    if (refused) {
        Expect(run, result == code, result);
        ExpectNoExchange(run);
    } else {
        Expect(run, allowed, result);
    }
}

// One operation of the fuzz target: the public method it calls, named as the operation table
// names it (harness/Operations.h; a constructor by its class, with its arguments after it), and
// a handler that draws the call's arguments from the input, makes the call and checks its result
// and what it leaves behind. Whoever runs the row has set `run.op` to its name.
struct FuzzOp {
    const char* method;
    void (*run)(Run&);
};

// Operations of one class: the fuzz target picks a group, then an operation of the group.
struct FuzzGroup {
    const char* owner;  // the class; empty for the group that runs the table's own rows
    std::span<const FuzzOp> ops;
};

// The row that `which` picks: every row of a table can be picked, however long it grows.
template <typename Row>
const Row& Pick(std::span<const Row> rows, unsigned which) {
    return rows[which % rows.size()];
}

// A class's shared rows (SharedOps.h) and its own rows as one table.
template <std::size_t A, std::size_t B>
constexpr std::array<FuzzOp, A + B> Join(const std::array<FuzzOp, A>& shared,
                                         const FuzzOp (&own)[B]) {
    std::array<FuzzOp, A + B> all{};
    std::copy(shared.begin(), shared.end(), all.begin());
    std::copy(own, own + B, all.begin() + A);
    return all;
}

// An operation that refuses none of its arguments: its result must lie in `allowed`.
inline void Check(const Run& run, long long result, bool (*allowed)(long long)) {
    Expect(run, allowed(result), result);
}

// The object facade of the run, made on first use.
inline DevIO& Facade(Run& run) {
    if (!run.io) {
        run.io = std::make_unique<DevIO>(kVid, kPid);
    }
    return *run.io;
}

// A getter, native or facade, with a selector and a single value in [low, high].
template <typename Get>
void SelectorValue(Run& run, long long low, long long high, Get get) {
    const int which = run.in.SmallInt();
    run.host.ClearCounters();
    const long long r = get(which);
    ExpectRefusal(run, !ValidGetSelector(which), ERR_PARAM_1, r,
                  InRange(r, low, high) || IsMapped(r));
}

// A setter, native or facade, with a selector and an extra refusal (`extraCode` when
// `extraRefused`).
template <typename Set>
void SelectorSet(Run& run, bool extraRefused, int extraCode, Set set) {
    const int which = run.in.SmallInt();
    run.host.ClearCounters();
    const int r = set(which);
    const bool badSelector = !ValidSetSelector(which);
    ExpectRefusal(run, badSelector || extraRefused, badSelector ? ERR_PARAM_1 : extraCode, r,
                  r == SUCCESS || IsMapped(r));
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

// The groups of the object facade's operations.
std::span<const FuzzGroup> FacadeGroups();

}  // namespace Tarvik::Fuzz
