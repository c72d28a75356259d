/*
 * Turns what a user types into numbers, bytes, switches and UTF-16, and moves whole files in and
 * out as byte vectors. The parsing functions keep no state: each checks its argument completely
 * and either returns the value or throws a usage Failure that starts with the caller's `what`.
 * ReadFile and WriteFile share the "-" convention and FileName for their messages. WriteFile first
 * lets Target follow the links, then either replaces a regular file through a temporary one or
 * writes a device directly with WriteAll.
 */
#include "Parse.h"

#include "Interrupt.h"
#include "Output.h"

#include "base/FileReplace.h"
#include "base/Utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace Tarvik::Tool {

namespace {

// Files opened for the commands: bytes as they are, not handed to child processes.
#ifdef _WIN32
constexpr int kReadFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_NOINHERIT;
#else
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
// WriteFile uses these flags just for a device or FIFO. Regular files go through ReplaceWholeFile,
// so O_TRUNC is not what empties them.
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
#endif
constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

// Standard input or output as bytes (Windows would translate line ends).
void BinaryMode([[maybe_unused]] int fd) {
#ifdef _WIN32
    ::_setmode(fd, _O_BINARY);
#endif
}

// The 99 for any other character is above every base in use, so callers need a single test such as
// `digit >= base` to refuse both foreign characters and digits too large for the base.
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

// True when the whole of `text`, lowered, equals one of `words`, which must therefore be given in
// lower case. The cast to unsigned char is needed because tolower is undefined for negative char
// values, as UTF-8 bytes can be.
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
    // The size test asks for at least one character after the prefix. A bare "0x" is thus read as
    // decimal and refused at its 'x'. A leading zero alone does not mean octal: "010" is ten.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
        base = 2;
        start = 2;
    }
    // Just the empty text ends up here, since a prefix is accepted only with something after it.
    if (start == text.size()) {
        throw UsageError(what + ": a number is needed");
    }
    // The range is tested after every digit, so `value` is at most 2^32 - 1 before the next step
    // and value * 16 + 15 stays far below 2^64. However long the text is, the sum cannot wrap
    // around to a small number.
    std::uint64_t value = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= base) {
            std::string hint;
            // "1F" stops at 'F' (15), which would be a digit in hex, so the hint offers 0x1F.
            // "12g" stops at 'g' (99) and gets no hint.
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
    auto separator = [](char c) {
        return c == ':' || c == ',' || c == '-' || c == '_' || c == ' ';
    };
    std::vector<std::uint8_t> bytes;
    for (const std::string& arg : args) {
        // Builds the Failure and leaves the throw to the caller, so that each refusal reads as a
        // throw where it happens.
        auto refuse = [&](const std::string& why) {
            return UsageError(what + ": '" + arg + "' is not hexadecimal bytes: " + why,
                              "write each byte as one or two hex digits, e.g. 9f 00 or 0x9f, "
                              "or pack bytes of two digits each, e.g. 9f00");
        };
        if (arg.empty()) {
            throw refuse("it is empty");
        }
        // Decided once for the whole argument: a single separator anywhere rules out packed bytes
        // in all of its tokens.
        const bool packed = std::none_of(arg.begin(), arg.end(), separator);
        std::size_t start = 0;
        // The `<=` gives a trailing separator one more round: for "9f:" the second round starts at
        // 3, the size, finds an empty token and refuses it. Without a trailing separator `start`
        // ends at size + 1 and the loop stops.
        while (start <= arg.size()) {
            std::size_t end = start;
            while (end < arg.size() && !separator(arg[end])) {
                ++end;
            }
            std::string token = arg.substr(start, end - start);
            start = end + 1;
            if (token.empty()) {
                throw refuse("a separator needs a byte on each side");
            }
            const bool prefixed = token.size() > 1 && token[0] == '0' && (token[1] | 0x20) == 'x';
            if (prefixed) {
                token.erase(0, 2);
            }
            for (char c : token) {
                if (DigitValue(c) >= 16) {
                    throw refuse("'" + std::string(1, c) + "' is not a hex digit");
                }
            }
            if (token.empty()) {
                throw refuse("0x needs a hex digit after it");
            }
            // More than two digits pass only as an unprefixed, even-length token in an argument
            // without separators. "9f0000" gives three bytes; "100" is odd, "0x100" is prefixed
            // and "9f00:01" has a separator, so these three are refused.
            if (token.size() > 2 && (prefixed || !packed || token.size() % 2 != 0)) {
                throw refuse(token.size() % 2 != 0 && !prefixed
                                 ? "an odd number of digits leaves a byte unclear"
                                 : "a byte has one or two hex digits");
            }
            // A lone digit gets a leading zero, "9" becoming "09", so that the loop below can take
            // digits in pairs without reading past the end.
            if (token.size() == 1) {
                token.insert(0, "0");
            }
            for (std::size_t i = 0; i < token.size(); i += 2) {
                bytes.push_back(static_cast<std::uint8_t>(DigitValue(token[i]) * 16 +
                                                          DigitValue(token[i + 1])));
            }
        }
    }
    return bytes;
}

// Upper and lower case are alike. A word in neither list throws rather than counting as off, so a
// typing error cannot switch something.
bool ParseOnOff(const std::string& text, const std::string& what) {
    if (Lower(text, {"on", "1", "true", "yes", "enable", "enabled"})) {
        return true;
    }
    if (Lower(text, {"off", "0", "false", "no", "disable", "disabled"})) {
        return false;
    }
    throw UsageError(what + ": '" + text + "' is neither on nor off");
}

// The converter reports bad input through the flag and still returns units; those are dropped
// here, so a caller gets either an exact conversion or a Failure.
std::u16string Utf8ToUtf16(const std::string& text, const std::string& what) {
    bool wellFormed = true;
    std::u16string units = Tarvik::detail::Utf8ToUtf16(text, &wellFormed);
    if (!wellFormed) {
        throw UsageError(what + ": the text is not valid UTF-8");
    }
    return units;
}

std::string Utf16ToUtf8(const std::u16string& text) { return Tarvik::detail::Utf16ToUtf8(text); }

std::string FileName(const std::string& path, bool output) {
    if (path == "-") {
        return output ? "standard output" : "standard input";
    }
    return path;
}

// Regular files that are too long are refused by their size before reading. Everything else is
// counted while it is read, which also covers a file that grows meanwhile. The descriptor is
// closed on every way out unless it is standard input, which this function did not open.
std::vector<std::uint8_t> ReadFile(const std::string& path, std::size_t limit,
                                   const std::string& why) {
    const std::string name = FileName(path);
    const bool standardInput = path == "-";
    const int fd = standardInput ? kStandardInput : ::open(path.c_str(), kReadFlags);
    if (standardInput) {
        BinaryMode(fd);
    }
    if (fd < 0) {
        throw OtherError("cannot open " + name + ": " + std::strerror(errno));
    }
    // Closes the file and returns the Failure, so the caller must throw it at once and not use
    // `fd` again. The error number comes in as an argument, which keeps close() from changing it
    // before strerror reads it.
    auto fail = [&](const std::string& message, int error) {
        if (!standardInput) {
            ::close(fd);
        }
        return OtherError(message + (error != 0 ? std::string(": ") + std::strerror(error) : ""));
    };
    // `size`: the file's size, when it is known.
    auto tooLong = [&](const std::string& size) {
        const std::string most = std::to_string(limit);
        return fail(name + " holds " +
                        (size.empty() ? "more than the " + most + " bytes "
                                      : size + " bytes, more than the " + most + " ") +
                        why,
                    0);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw fail("cannot read " + name, errno);
    }
    // POSIX systems let a folder be opened for reading and fail only at the read, so it is caught
    // here to give a plainer message.
    if (S_ISDIR(info.st_mode)) {
        throw fail(name + " is a folder, not a file", 0);
    }
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limit) {
        throw tooLong(std::to_string(info.st_size));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    for (;;) {
        // Asking for one byte beyond the limit tells a file of exactly `limit` bytes from a longer
        // one. With a limit of 10 and 10 bytes read, room is 1: a result of 0 is the end, a result
        // of 1 is too long.
        const std::size_t room = std::min(sizeof buffer, limit + 1 - bytes.size());
        const auto n = ::read(fd, buffer, static_cast<unsigned>(room));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw fail("cannot read " + name, errno);
        }
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > limit) {
            throw tooLong("");  // read no further
        }
    }
    if (!standardInput) {
        ::close(fd);
    }
    return bytes;
}

namespace {

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Where the bytes for `path` go: the file that its links lead to (as a write through them
// reaches it), and what is there.
struct OutputTarget {
    enum class Kind { File, Special, Folder };  // a regular file or none; a device or FIFO
    std::string path;
    Kind kind;
};

OutputTarget Target(const std::string& path) {
    // Building the path from char8_t makes the library take the bytes as UTF-8 on every platform,
    // instead of the narrow code page that Windows would assume for char.
    std::filesystem::path at = std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
    std::error_code error;
    // The links are followed by hand so that a dangling one still yields the name it points to,
    // where the new file is then created. The bound of 40 ends a circle of links.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(at, error); ++hops) {
        const std::filesystem::path link = std::filesystem::read_symlink(at, error);
        if (error) {
            break;
        }
        // A relative link counts from the folder that holds it: /a/b/link to ../c becomes
        // /a/b/../c.
        at = link.is_absolute() ? link : at.parent_path() / link;
    }
    const std::filesystem::file_status status = std::filesystem::status(at, error);
    using Kind = OutputTarget::Kind;
    // A path with nothing there counts as File, because it is created in the same way as a file is
    // replaced.
    const Kind kind = !std::filesystem::exists(status)           ? Kind::File
                      : std::filesystem::is_directory(status)    ? Kind::Folder
                      : std::filesystem::is_regular_file(status) ? Kind::File
                                                                 : Kind::Special;
    return {Utf8(at), kind};
}

// Writes all of `bytes` to `fd`; 0 or the system's error number.
int WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    // write() may take fewer bytes than offered, so the loop goes on from `done`. Pieces are
    // capped at 1 GiB because Windows takes an unsigned count and returns an int; 2.5 GiB needs at
    // least three calls.
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n =
            ::write(fd, bytes.data() + done,
                    static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 30)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string name = FileName(path, true);
    int error = 0;
    if (path == "-") {
        // The bytes go straight to the descriptor, past the buffer of std::cout. Text still
        // waiting there has to leave first or it would come out after them.
        std::cout.flush();
        BinaryMode(kStandardOutput);
        error = WriteAll(kStandardOutput, bytes);
        if (error != 0) {
            throw OtherError("cannot write " + name + ": " + std::strerror(error));
        }
        return;
    }
    const OutputTarget target = Target(path);
    if (target.kind == OutputTarget::Kind::Folder) {
        throw OtherError("cannot create " + name + ": " + std::strerror(EISDIR));
    }
    const bool special = target.kind == OutputTarget::Kind::Special;
    // A rename would put a regular file in the place of the device or FIFO, so this kind is opened
    // and written itself.
    if (special) {
        const int fd = ::open(target.path.c_str(), kWriteFlags, 0666);
        if (fd < 0) {
            throw OtherError("cannot open " + name + ": " + std::strerror(errno));
        }
        error = WriteAll(fd, bytes);
        // close() can be the first to report a failed write. An earlier error is kept, as it is
        // closer to the cause.
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
    } else {
        // Has to outlive the call below, which hands it the temporary file's name through the
        // callback; an interrupt during the write can then remove that file.
        RemovedOnInterrupt temporary;
        error = Tarvik::detail::ReplaceWholeFile(
            target.path, bytes.data(), bytes.size(), Tarvik::detail::FileAccess::AsBefore,
            [&temporary](const std::string& name) { temporary.Set(name); });
    }
    if (error != 0) {
        throw OtherError("cannot write " + name + ": " + std::strerror(error),
                         special ? "" : "the file is as it was before (nothing of the new bytes)");
    }
}

}  // namespace Tarvik::Tool
