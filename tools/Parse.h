// Reading what users type (numbers, byte lists, switches, text) and the files they name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::Tool {

// A number written in decimal, or in hex with 0x, or in binary with 0b; at most `max`. Throws a
// usage Failure that names `what` (the option) otherwise.
std::uint32_t ParseNumber(const std::string& text, std::uint32_t max, const std::string& what);

// Bytes written in hex. Each argument holds bytes separated by ':', ',', '-', '_' or spaces
// ("9f:00:00", "9f 00"), each byte one or two hex digits with an optional 0x ("9f", "0x9", "0");
// an argument without separators may also pack bytes of two digits each ("9f0000"). Anything
// else ("100", "abc", "-9f", "0x100") throws a usage Failure naming `what`: a byte is never
// guessed.
std::vector<std::uint8_t> ParseHexBytes(const std::vector<std::string>& args,
                                        const std::string& what);

// "on"/"off" (also "1"/"0", "true"/"false", "yes"/"no", "enable"/"disable").
bool ParseOnOff(const std::string& text, const std::string& what);

// UTF-8 from the command line to the chip's UTF-16 and back. Invalid UTF-8 is a usage Failure;
// unpaired surrogates from the chip come out as U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text, const std::string& what);
std::string Utf16ToUtf8(const std::u16string& text);

// The name of a file argument in messages: the path, or "standard input" / "standard output"
// for "-".
std::string FileName(const std::string& path, bool output = false);

// The bytes of a file ("-": standard input), at most `limit` of them: a longer file, or one that
// never ends (/dev/zero), throws a Failure "<file> holds more than the <limit> bytes <why>",
// having read no more than limit + 1 bytes; `why` says what limits it and what was not done
// ("that fit ...; nothing was written"). Failures name the file and the system's reason; a folder
// is named as such.
std::vector<std::uint8_t> ReadFile(const std::string& path, std::size_t limit,
                                   const std::string& why);
// Writes a whole file ("-": standard output). A file is replaced in one step (base/FileReplace.h:
// a temporary file beside it, renamed into place; removed on failure and when an interrupt stops
// the tool), so that it holds its old bytes or all the new ones; links are followed to the file
// they name, and a device or FIFO is written as it is. Failures name the file and the reason.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace Tarvik::Tool
