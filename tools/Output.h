// How the tool reports: results as aligned tables or JSON, failures as one clear message with the
// library's name and meaning of the code, and the exit status that goes with each.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Tool {

using Json = nlohmann::ordered_json;

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the device, the chip or a file said no
inline constexpr int kExitUsage = 2;   // the command line was wrong

// A command that could not be carried out. `what` says what the tool was doing.
class Failure : public std::runtime_error {
public:
    enum class Kind {
        ReturnCode,   // a negative return code of the library
        ChipStatus,   // a chip status byte that the library passed on
        Usage,        // the command line asks for something impossible
        Other,        // anything else (files, no device, ...)
        Interrupted,  // stopped at a safe point by a signal (the code: its number)
    };

    Failure(Kind kind, std::string what, int code = 0, std::string hint = {});

    Kind GetKind() const { return kind_; }
    int Code() const { return code_; }
    const std::string& Hint() const { return hint_; }
    int ExitStatus() const;

    // One line "<what>: <code> <NAME>: <meaning>" (or the chip status, or the plain text).
    std::string Message() const;
    Json ToJson() const;

private:
    Kind kind_;
    int code_;
    std::string hint_;
};

Failure UsageError(std::string message, std::string hint = {});
Failure OtherError(std::string message, std::string hint = {});
// A stop at a safe point asked for by `signal`; `message` says what was done and what is left.
Failure InterruptedError(int signal, std::string message, std::string hint = {});

// Set once at start-up: a real device was asked for, so link failures may come from missing
// permissions (see Device.cpp), and the IDs to name in the advice.
void SetPermissionAdvice(bool realDevice, std::uint16_t vid, std::uint16_t pid);
// Notes why the calling thread's last device open or claim failed (0: it did not), for the
// advice below.
void NoteOpenError(int error);
// The advice when the calling thread's last device open or claim was refused: the device is in
// use by another process, or it cannot be opened for lack of permission; otherwise "".
std::string PermissionAdvice();
// The permission advice for a given system error number and IDs.
std::string PermissionAdviceFor(int error, std::uint16_t vid, std::uint16_t pid);
// The advice for a device that another process holds (error kDeviceInUse), or "".
std::string InUseAdviceFor(int error);

// The result of an operation that returns 0 on success: 0 passes, a negative code or a chip
// status byte throws a Failure naming `what`.
void Check(int result, const std::string& what);
// The result of a getter whose values lie in 0..maxValue: the value passes; a negative code, or a
// positive result above maxValue (which can only be a chip status byte), throws.
int Value(std::int64_t result, const std::string& what, std::int64_t maxValue);

// Rows of text cells printed with aligned columns; the first row is the header when `header`.
class Table {
public:
    explicit Table(std::vector<std::string> header = {});
    void Add(std::vector<std::string> row);
    void Print(std::ostream& out, const std::string& indent = "") const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

// `text` for a person to read: every byte that is not part of well-formed UTF-8 written as \xNN.
std::string Printable(const std::string& text);
// The JSON text of `json`, bytes that are not well-formed UTF-8 replaced by U+FFFD, never a
// failure; indented by 2 (the result of a command) or, with `indent` -1, on one line (a line of a
// stream).
std::string JsonText(const Json& json, int indent = 2);

// Formatting of chip values for text output.
std::string Hex(std::uint32_t value, int digits);  // "0x01FF"
std::string OnOff(bool on);
std::string HexBytes(const std::vector<std::uint8_t>& bytes, std::size_t perLine = 16);
std::string HexString(const std::vector<std::uint8_t>& bytes);  // "9f0000" for JSON
std::string Id(std::uint16_t value);                            // "04d8"

}  // namespace Tarvik::Tool
