#include "Parse.h"

#include "Output.h"

#include "base/Utf.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Tarvik::Tool {

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 99;
}

bool Lower(const std::string& text, std::initializer_list<const char*> words) {
    std::string lower;
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* word : words) {
        if (lower == word) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::uint32_t ParseNumber(const std::string& text, std::uint32_t max, const std::string& what) {
    int base = 10;
    std::size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
        base = 2;
        start = 2;
    }
    if (start == text.size()) {
        throw UsageError(what + ": a number is needed");
    }
    std::uint64_t value = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= base) {
            std::string hint;
            if (base == 10 && digit < 16) {
                hint = "write hexadecimal numbers with 0x in front, e.g. 0x" + text;
            }
            throw UsageError(what + ": '" + text + "' is not a number", hint);
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > max) {
            throw UsageError(what + ": " + text + " is out of range (at most " +
                             std::to_string(max) + ")");
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::uint8_t> ParseHexBytes(const std::vector<std::string>& args,
                                        const std::string& what) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& arg : args) {
        std::string digits;
        for (std::size_t i = 0; i < arg.size(); ++i) {
            const char c = arg[i];
            if (c == '0' && i + 1 < arg.size() && (arg[i + 1] == 'x' || arg[i + 1] == 'X') &&
                digits.size() % 2 == 0) {
                ++i;  // a 0x in front of a byte
                continue;
            }
            if (c == ':' || c == ',' || c == '-' || c == '_' || c == ' ') {
                if (digits.size() % 2 != 0) {
                    digits.insert(digits.size() - 1, "0");  // "9:0" is 09 00
                }
                continue;
            }
            if (DigitValue(c) >= 16) {
                throw UsageError(what + ": '" + arg + "' is not hexadecimal bytes");
            }
            digits += c;
        }
        if (digits.size() % 2 != 0) {
            digits.insert(digits.size() - 1, "0");
        }
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            bytes.push_back(
                static_cast<std::uint8_t>(DigitValue(digits[i]) * 16 + DigitValue(digits[i + 1])));
        }
    }
    return bytes;
}

bool ParseOnOff(const std::string& text, const std::string& what) {
    if (Lower(text, {"on", "1", "true", "yes", "enable", "enabled"})) {
        return true;
    }
    if (Lower(text, {"off", "0", "false", "no", "disable", "disabled"})) {
        return false;
    }
    throw UsageError(what + ": '" + text + "' is neither on nor off");
}

std::u16string Utf8ToUtf16(const std::string& text, const std::string& what) {
    bool wellFormed = true;
    std::u16string units = Tarvik::detail::Utf8ToUtf16(text, &wellFormed);
    if (!wellFormed) {
        throw UsageError(what + ": the text is not valid UTF-8");
    }
    return units;
}

std::string Utf16ToUtf8(const std::u16string& text) { return Tarvik::detail::Utf16ToUtf8(text); }

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw OtherError("cannot open " + path + ": " + std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw OtherError("cannot read " + path + ": " + std::strerror(errno));
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw OtherError("cannot create " + path + ": " + std::strerror(errno));
    }
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw OtherError("cannot write " + path + ": " + std::strerror(errno));
    }
}

}  // namespace Tarvik::Tool
