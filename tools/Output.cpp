/*
 * Shapes what the tool tells its user: failures with their exit statuses and hints, aligned
 * tables, JSON text and hexadecimal. Check() and Value() turn bad results into a thrown Failure,
 * whose constructor looks up a missing hint; Message(), ToJson() and ExitStatus() then render it
 * by kind. Hints about opening a device depend on state set beforehand: SetPermissionAdvice()
 * stores the IDs for the whole process, and NoteOpenError() the last error for the calling thread.
 */
#include "Output.h"

#include "Interrupt.h"

#include "base/HexText.h"
#include "base/Utf.h"

#include <tarvik/HostDiagnostics.h>
#include <tarvik/Protocol.h>
#include <tarvik/ReturnCodes.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

namespace Tarvik::Tool {

namespace {

// Plain variables shared by all threads, so SetPermissionAdvice() has to run before other threads
// start that may build a Failure.
bool realDevice = false;
std::uint16_t adviceVid = 0;
std::uint16_t advicePid = 0;
thread_local int lastOpenError = 0;  // each chip of a gang has a thread of its own

// What the tool can add to the library's hint for a code, or "".
std::string ToolHint(int code) {
    switch (code) {
    case Tarvik::ERR_PASSWD_REQUIRED:
        return "enter the access password first: tarvik password enter";
    case Tarvik::ERR_DEV_INDEX:
        return "see the valid device numbers with: tarvik list";
    // The advice may be empty, as it is when no real device is used; HintFor() then falls back to
    // the library's hint.
    case Tarvik::ERR_REPORT_WRITE:
    case Tarvik::ERR_REPORT_READ:
        return PermissionAdvice();
    case Tarvik::ERR_FLASH_UNKNOWN_SIZE:
        return "give the flash's size with --size N (its data sheet names it)";
    case Tarvik::ERR_FLASH_PROTECTED:
        return "add --unprotect to clear the protection; if it stays, the flash's write-protect "
               "pin holds it";
    case Tarvik::ERR_FLASH_SIZE:
        return "leave out --size to use the flash's own size, or add --smaller to use only its "
               "first N bytes; nothing was changed";
    default:
        return {};
    }
}

std::string HintFor(int code) {
    std::string hint = ToolHint(code);
    if (hint.empty()) {
        if (const Tarvik::ReturnCodeInfo* info = Tarvik::DescribeReturnCode(code)) {
            hint = info->hint;
        }
    }
    return hint;
}

}  // namespace

// The code's meaning depends on the kind: a library return code, the chip's status or a signal
// number; UsageError() and OtherError() leave it 0. A missing hint is looked up only for return
// codes, and here rather than on display, so that it reflects the open error noted on the thread
// that builds the Failure.
Failure::Failure(Kind kind, std::string what, int code, std::string hint)
    : std::runtime_error(std::move(what)), kind_(kind), code_(code), hint_(std::move(hint)) {
    if (hint_.empty() && kind_ == Kind::ReturnCode) {
        hint_ = HintFor(code_);
    }
}

int Failure::ExitStatus() const {
    switch (kind_) {
    case Kind::Usage:
        return kExitUsage;
    case Kind::Interrupted:
        return InterruptedExitStatus(code_);
    default:
        return kExitFailed;
    }
}

std::string Failure::Message() const {
    std::ostringstream out;
    out << what();
    switch (kind_) {
    case Kind::ReturnCode:
        if (const Tarvik::ReturnCodeInfo* info = Tarvik::DescribeReturnCode(code_)) {
            out << ": " << code_ << ' ' << info->name << ": " << info->meaning;
        } else {
            out << ": " << code_ << ": not a return code of this library";
        }
        break;
    case Kind::ChipStatus:
        // Two digits at least, so status 5 reads "0x05 (5)".
        out << ": the chip answered with status " << Hex(static_cast<std::uint32_t>(code_), 2)
            << " (" << code_ << "): it refused or failed the command";
        break;
    case Kind::Usage:
    case Kind::Other:
    case Kind::Interrupted:
        break;
    }
    return out.str();
}

Json Failure::ToJson() const {
    Json error;
    error["message"] = Message();
    switch (kind_) {
    case Kind::ReturnCode: {
        error["code"] = code_;
        const Tarvik::ReturnCodeInfo* info = Tarvik::DescribeReturnCode(code_);
        // A code the library does not know still gets both keys, with empty text, so a reader of
        // the JSON finds them for every return code.
        error["name"] = info ? info->name : "";
        error["meaning"] = info ? info->meaning : "";
        break;
    }
    case Kind::ChipStatus:
        error["chipStatus"] = code_;
        break;
    case Kind::Usage:
        error["usage"] = true;
        break;
    case Kind::Interrupted:
        error["interrupted"] = SignalName(code_);
        break;
    case Kind::Other:
        break;
    }
    if (!hint_.empty()) {
        error["hint"] = hint_;
    }
    return error;
}

Failure UsageError(std::string message, std::string hint) {
    return Failure(Failure::Kind::Usage, std::move(message), 0, std::move(hint));
}

Failure OtherError(std::string message, std::string hint) {
    return Failure(Failure::Kind::Other, std::move(message), 0, std::move(hint));
}

Failure InterruptedError(int signal, std::string message, std::string hint) {
    return Failure(Failure::Kind::Interrupted, std::move(message), signal, std::move(hint));
}

void SetPermissionAdvice(bool real, std::uint16_t vid, std::uint16_t pid) {
    realDevice = real;
    adviceVid = vid;
    advicePid = pid;
}

void NoteOpenError(int error) { lastOpenError = error; }

// Uses the error noted on the calling thread, so it has to run on the thread that tried to open
// the device. Advice about a device in use takes precedence over advice about permissions.
std::string PermissionAdvice() {
    if (!realDevice) {
        return "";
    }
    const int error = lastOpenError;
    std::string inUse = InUseAdviceFor(error);
    return !inUse.empty() ? inUse : PermissionAdviceFor(error, adviceVid, advicePid);
}

std::string InUseAdviceFor(int error) {
    if (error != Tarvik::kDeviceInUse) {
        return {};
    }
    return std::string("the device is ") + Tarvik::DescribeOpenError(error) +
           ": end the program that uses it and try again, or pick another chip with --device N "
           "(see tarvik list)";
}

std::string PermissionAdviceFor(int error, std::uint16_t vid, std::uint16_t pid) {
    // Only the two errors that mean missing rights get this advice; for others the empty string
    // stands for no advice.
    if (error != EACCES && error != EPERM) {
        return {};
    }
    // Id() gives bare digits, so the 0x prefix is added here. The options appear twice below: in
    // the command that shows the rule and in the one that installs it.
    const std::string ids = "--vid 0x" + Id(vid) + " --pid 0x" + Id(pid);
    return "permission denied opening the device: allow your user to open it with the rule that "
           "`tarvik udev-rule " +
           ids + "` prints (tarvik udev-rule " + ids +
           " | sudo tee /etc/udev/rules.d/70-tarvik.rules), reload the rules (sudo udevadm control "
           "--reload) and plug the chip in again";
}

// Sorts a result by its sign: negative is a library return code, zero passes, and positive is a
// status from the chip.
void Check(int result, const std::string& what) {
    if (result < 0) {
        throw Failure(Failure::Kind::ReturnCode, what, result);
    }
    if (result > 0) {
        throw Failure(Failure::Kind::ChipStatus, what, result);
    }
}

// For calls whose success is itself a number: a positive result counts as a chip status only above
// maxValue. With maxValue 255, a result of 255 is returned while 256 throws. maxValue has to fit
// an int for the final cast to keep the value.
int Value(std::int64_t result, const std::string& what, std::int64_t maxValue) {
    if (result < 0) {
        throw Failure(Failure::Kind::ReturnCode, what, static_cast<int>(result));
    }
    if (result > maxValue) {
        throw Failure(Failure::Kind::ChipStatus, what, static_cast<int>(result));
    }
    return static_cast<int>(result);
}

// Well-formed UTF-8 is copied unchanged, while each byte of a malformed sequence becomes four
// visible characters, a backslash, an x and two digits. The loop advances by decoded.length, so it
// relies on the decoder reporting at least 1 for malformed input too.
std::string Printable(const std::string& text) {
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const Tarvik::detail::DecodedCodePoint decoded =
            Tarvik::detail::DecodeUtf8(bytes + at, text.size() - at);
        if (decoded.wellFormed) {
            out.append(text, at, decoded.length);
        } else {
            for (std::size_t i = 0; i < decoded.length; ++i) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", bytes[at + i]);
                out += escape;
            }
        }
        at += decoded.length;
    }
    return out;
}

// The replace handler turns invalid UTF-8 into U+FFFD, where the default would make dump() throw;
// the false argument leaves non-ASCII characters unescaped.
std::string JsonText(const Json& json, int indent) {
    return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Table::Table(std::vector<std::string> header) : header_(std::move(header)) {}

void Table::Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

// Works in two passes, because a column's width is known only after the header and all rows have
// been measured. Rows may differ in length: widths grows to the longest.
void Table::Print(std::ostream& out, const std::string& indent) const {
    std::vector<std::size_t> widths;
    auto measure = [&](const std::vector<std::string>& row) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    };
    measure(header_);
    for (const auto& row : rows_) {
        measure(row);
    }
    auto print = [&](const std::vector<std::string>& row) {
        std::string line = indent;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Pads to the column's width plus a gap of two: in a column 6 wide, a cell of 4 gets 6
            // - 4 + 2 = 4 spaces. The last cell of a row gets none, which avoids trailing spaces.
            if (i + 1 < row.size()) {
                line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
        }
        out << line << '\n';
    };
    if (!header_.empty()) {
        print(header_);
    }
    for (const auto& row : rows_) {
        print(row);
    }
}

// digits is a minimum, not a limit: Hex(10, 2) gives "0x0A" and Hex(300, 2) gives "0x12C".
std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

std::string HexBytes(const std::vector<std::uint8_t>& bytes, std::size_t perLine) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
        // The separator goes before each byte but the first, so the text ends without one. With
        // perLine 2, the bytes 1, 2, 3 give "01 02", a newline and "03". perLine must not be 0
        // when there is more than one byte.
        if (i > 0) {
            text += (i % perLine == 0) ? '\n' : ' ';
        }
        text += byte;
    }
    return text;
}

std::string HexString(const std::vector<std::uint8_t>& bytes) {
    return Tarvik::detail::HexText(bytes);
}

// Pads to four lowercase digits without a prefix, so 0x12 gives "0012".
std::string Id(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

}  // namespace Tarvik::Tool
