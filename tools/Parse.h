// Reading what users type (numbers, byte lists, switches, text) and the files they name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::Tool {

// A number written in decimal, or in hex with 0x, or in binary with 0b; at most `max`. Throws a
// usage Failure that names `what` (the option) otherwise.
std::uint32_t ParseNumber(const std::string& text, std::uint32_t max, const std::string& what);

// Bytes written in hex: each argument holds one or more bytes ("9f", "9f0000", "0x9f",
// "9f:00:00", "9f,00"); separators ':', ',', '-', '_' and spaces are allowed between bytes.
std::vector<std::uint8_t> ParseHexBytes(const std::vector<std::string>& args,
                                        const std::string& what);

// "on"/"off" (also "1"/"0", "true"/"false", "yes"/"no", "enable"/"disable").
bool ParseOnOff(const std::string& text, const std::string& what);

// UTF-8 from the command line to the chip's UTF-16 and back. Invalid UTF-8 is a usage Failure;
// unpaired surrogates from the chip come out as U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text, const std::string& what);
std::string Utf16ToUtf8(const std::u16string& text);

// Whole files; failures throw a Failure naming the file and the system's reason.
std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace Tarvik::Tool
