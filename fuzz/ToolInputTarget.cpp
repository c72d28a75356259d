// The fuzz target for what users give the tool: numbers, hex bytes, on/off words and the files
// they name. The input's first byte picks the parser, the rest is what it reads. Each parser
// either refuses with a usage Failure or returns a result that holds up: a number within its
// maximum that reads back the same, bytes that read back the same from their packed form, a file
// read whole when it fits its limit and refused, having read no more than the limit allows, when
// it does not.
#include "Output.h"
#include "Parse.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace Tarvik::Tool;

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "tool input fuzz target: %s\n", what);
        std::abort();
    }
}

void Numbers(const std::string& text) {
    static constexpr std::uint32_t kMaxima[] = {0xFF, 0x1FF, 0xFFFF, 0xFFFFFFFF};
    const std::uint32_t max = kMaxima[text.size() % 4];
    try {
        const std::uint32_t value = ParseNumber(text, max, "--n");
        Require(value <= max, "a number above its maximum");
        Require(ParseNumber(std::to_string(value), max, "--n") == value, "a number reads back");
    } catch (const Failure& failure) {
        Require(failure.GetKind() == Failure::Kind::Usage, "a number refused as no usage error");
    }
}

// Arguments one per line.
void HexBytes(const std::string& text) {
    std::vector<std::string> args;
    std::string arg;
    for (const char c : text) {
        if (c == '\n') {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += c;
        }
    }
    args.push_back(arg);
    try {
        const std::vector<std::uint8_t> bytes = ParseHexBytes(args, "bytes");
        Require(bytes.size() <= text.size(), "more bytes than characters");
        if (!bytes.empty()) {
            Require(ParseHexBytes({HexString(bytes)}, "bytes") == bytes, "bytes read back");
        }
    } catch (const Failure& failure) {
        Require(failure.GetKind() == Failure::Kind::Usage, "bytes refused as no usage error");
    }
}

void OnOff(const std::string& text) {
    try {
        const bool on = ParseOnOff(text, "--x");
        Require(ParseOnOff(on ? "on" : "off", "--x") == on, "a switch reads back");
    } catch (const Failure& failure) {
        Require(failure.GetKind() == Failure::Kind::Usage, "a switch refused as no usage error");
    }
}

// The first byte is the limit in units of 16 bytes; the rest is the file's content.
void FileRead(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t limit = data[0] * std::size_t{16};
    const std::vector<std::uint8_t> content(data + 1, data + size);
    const int fd = ::memfd_create("tarvik-fuzz-file", MFD_CLOEXEC);
    Require(fd >= 0, "no memory file");
    Require(::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()),
            "memory file not written");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const std::vector<std::uint8_t> read = ReadFile(path, limit, "that fit");
        Require(content.size() <= limit, "a file longer than its limit was read");
        Require(read == content, "a file read differs from its content");
    } catch (const Failure& failure) {
        Require(content.size() > limit, "a file within its limit was refused");
        Require(
            failure.Message().find("more than the " + std::to_string(limit)) != std::string::npos,
            "a long file refused without its limit");
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:
        Numbers(text);
        break;
    case 1:
        HexBytes(text);
        break;
    case 2:
        OnOff(text);
        break;
    default:
        FileRead(data + 1, size - 1);
        break;
    }
    return 0;
}
