// The tracing host. Lines are formatted into a buffer on the stack, so that tracing allocates
// nothing per report; the line goes to the sink, or to standard error.
#include <tarvik/TracingHidHost.h>

#include "base/Utf.h"
#include "chip/ChipSettingsRecord.h"
#include "link/Report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Tarvik {

namespace {

// Wraps another HidHost and describes its calls as text. A traced method calls the inner host
// first, then builds one line with Append and AppendReport, hands it to Emit, and returns the
// inner result unchanged. Emit puts the time since construction in front and passes the line on. A
// full report takes 4 + 64 * 3 = 196 characters, which leaves room for the handle and the outcome.
constexpr std::size_t kLineSize = 320;  // time, handle, 65 bytes in hex and an outcome

const char* OutcomeName(HidHost::Outcome outcome) {
    switch (outcome) {
    case HidHost::Outcome::Completed:
        return "completed";
    case HidHost::Outcome::TimedOut:
        return "timed out";
    case HidHost::Outcome::Failed:
        return "failed";
    case HidHost::Outcome::Gone:
        break;
    }
    // Reached for Gone, and for a value that matches no enumerator, so each path returns a string.
    return "gone";
}

// Appends printf-style text to `line` at `used`, never past its end.
template <typename... Args>
void Append(char* line, std::size_t& used, const char* format, Args... args) {
    // A `used` equal to kLineSize marks the line as full, and whatever is appended after that is
    // dropped.
    if (used >= kLineSize) {
        return;
    }
    int n = 0;
    // Text without arguments is printed through "%s", so a percent sign in it stays literal.
    if constexpr (sizeof...(Args) == 0) {
        n = std::snprintf(line + used, kLineSize - used, "%s", format);
    } else {
        n = std::snprintf(line + used, kLineSize - used, format, args...);
    }
    // snprintf returns the length it wanted, not what it wrote. At 318, " 2a" has room for one
    // character and the terminator; 318 + 3 = 321 is clamped to 320, which marks the line full. A
    // negative result does the same.
    used = n < 0 ? kLineSize : std::min(kLineSize, used + static_cast<std::size_t>(n));
}

// The line of a listing: "list: 3 HID interfaces".
const char* ListLine(char (&line)[kLineSize], std::size_t count, const char* what) {
    std::size_t used = 0;
    Append(line, used, "list: %zu HID %s", count, what);
    return line;
}

// "[00] 10 00 2a": the report ID, then the bytes up to the last one that is not zero; in a
// request the password bytes show as "**" (and count as shown).
void AppendReport(char* line, std::size_t& used, const HidHost::Report& report, bool request) {
    detail::Report64 payload{};
    std::memcpy(payload.data(), report.data() + 1, payload.size());
    // 0 means that there is nothing to mask. Answers are not looked up, because the offset is that
    // of a request.
    const std::size_t passwd = request ? detail::PasswdOffset(payload) : 0;
    // Trailing zeros are trimmed; a payload of zeros alone leaves just the report ID in brackets.
    std::size_t shown = payload.size();
    while (shown > 0 && payload[shown - 1] == 0) {
        --shown;
    }
    // Trimming may have cut into the password field. Stretching the output to the field's end
    // shows the same number of "**" for a short password as for a long one.
    if (passwd != 0) {
        shown = std::max(shown, passwd + detail::kPasswdLength);
    }
    Append(line, used, "[%02x]", report[0]);
    for (std::size_t i = 0; i < shown; ++i) {
        if (passwd != 0 && i >= passwd && i < passwd + detail::kPasswdLength) {
            Append(line, used, " **");
        } else {
            Append(line, used, " %02x", payload[i]);
        }
    }
}

}  // namespace

// An empty sink is allowed and selects standard error. The steady clock keeps the times in order
// even when the system clock is set.
TracingHidHost::TracingHidHost(HidHost& inner, Sink sink)
    : inner_(inner), sink_(std::move(sink)), start_(std::chrono::steady_clock::now()) {}

TracingHidHost::~TracingHidHost() = default;

void TracingHidHost::Emit(const char* text) {
    const auto since = std::chrono::steady_clock::now() - start_;
    const double seconds = std::chrono::duration<double>(since).count();
    // The 24 extra bytes hold the time prefix: "[%11.6f] " takes 14 characters up to 9999.999999
    // seconds, and longer runs still have ten to spare.
    char line[kLineSize + 24];
    std::snprintf(line, sizeof line, "[%11.6f] %s", seconds, text);
    try {
        if (sink_) {
            sink_(line);
        } else {
            std::fprintf(stderr, "%s\n", line);
        }
    } catch (...) {
        // A sink that fails loses its line; the traced call goes on.
    }
}

std::vector<HidHost::Interface> TracingHidHost::ListHidInterfaces() {
    std::vector<Interface> found = inner_.ListHidInterfaces();
    char line[kLineSize];
    Emit(ListLine(line, found.size(), "interfaces"));
    return found;
}

std::vector<HidHost::DeviceInfo> TracingHidHost::ListAllHidDevices() {
    std::vector<DeviceInfo> found = inner_.ListAllHidDevices();
    char line[kLineSize];
    Emit(ListLine(line, found.size(), "devices"));
    return found;
}

HidHost::Handle TracingHidHost::Open(const std::u16string& path, Access access) {
    const Handle handle = inner_.Open(path, access);
    char narrow[256] = "?";
    if (!detail::ToNarrow(path.c_str(), narrow, sizeof narrow)) {
        std::strcpy(narrow, "?");
    }
    char line[kLineSize];
    std::size_t used = 0;
    if (handle == kInvalidHandle) {
        Append(line, used, "open %s: failed", narrow);
    } else {
        // Ties the path to the handle number; the read, write and close lines give the number
        // alone.
        Append(line, used, "open %s: #%lld", narrow, static_cast<long long>(handle));
    }
    Emit(line);
    return handle;
}

// The line is written after the inner call returns, so its time marks the end of the write.
// Completed is the normal case and goes unmentioned; other outcomes follow the bytes in brackets.
HidHost::Outcome TracingHidHost::Write(Handle handle, const Report& report, unsigned timeoutMs) {
    const Outcome outcome = inner_.Write(handle, report, timeoutMs);
    char line[kLineSize];
    std::size_t used = 0;
    Append(line, used, "#%lld > ", static_cast<long long>(handle));
    AppendReport(line, used, report, true);
    if (outcome != Outcome::Completed) {
        Append(line, used, " (%s)", OutcomeName(outcome));
    }
    Emit(line);
    return outcome;
}

HidHost::Outcome TracingHidHost::Read(Handle handle, Report& report, unsigned timeoutMs) {
    const Outcome outcome = inner_.Read(handle, report, timeoutMs);
    char line[kLineSize];
    std::size_t used = 0;
    Append(line, used, "#%lld < ", static_cast<long long>(handle));
    // The report is printed for a completed read only, since after another outcome its contents
    // need not come from this read.
    if (outcome == Outcome::Completed) {
        AppendReport(line, used, report, false);
    } else if (outcome == Outcome::TimedOut) {
        // This is the limit the caller asked for, not the time measured.
        Append(line, used, "timed out after %u ms", timeoutMs);
    } else {
        Append(line, used, "%s", OutcomeName(outcome));
    }
    Emit(line);
    return outcome;
}

void TracingHidHost::Close(Handle handle) {
    inner_.Close(handle);
    char line[kLineSize];
    std::size_t used = 0;
    Append(line, used, "close #%lld", static_cast<long long>(handle));
    Emit(line);
}

// Stamped once the wait is over, so the pause lies before this line's time.
void TracingHidHost::SleepMs(unsigned ms) {
    inner_.SleepMs(ms);
    char line[kLineSize];
    std::size_t used = 0;
    Append(line, used, "sleep %u ms", ms);
    Emit(line);
}

bool TracingHidHost::Claim(Handle handle, const std::u16string& path) {
    const bool claimed = inner_.Claim(handle, path);
    char line[kLineSize];
    std::size_t used = 0;
    Append(line, used, "claim #%lld: %s", static_cast<long long>(handle),
           claimed ? "ok" : "in use by another process");
    Emit(line);
    return claimed;
}

int TracingHidHost::Drain(Handle handle, unsigned quietMs) {
    const int drained = inner_.Drain(handle, quietMs);
    // A drain that threw nothing away leaves no line.
    if (drained > 0) {
        char line[kLineSize];
        std::size_t used = 0;
        Append(line, used, "drain #%lld: %d reports thrown away", static_cast<long long>(handle),
               drained);
        Emit(line);
    }
    return drained;
}

int TracingHidHost::LastOpenError() const { return inner_.LastOpenError(); }

std::unique_ptr<HidInterfaceWatch> TracingHidHost::WatchHidInterfaces() {
    return inner_.WatchHidInterfaces();
}

bool TracingHidHost::SerialNumber(const std::u16string& path, std::u16string& serial) {
    return inner_.SerialNumber(path, serial);
}

std::string TracingHidHost::FormatReport(const Report& report, bool request) {
    char line[kLineSize];
    std::size_t used = 0;
    line[0] = '\0';
    AppendReport(line, used, report, request);
    // Building the string may allocate and throw. The empty result can be told from a formatted
    // report, which starts with "[".
    try {
        return line;
    } catch (...) {
        return {};
    }
}

}  // namespace Tarvik
