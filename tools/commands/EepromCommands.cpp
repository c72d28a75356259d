// tarvik eeprom: the chip's 256-byte EEPROM, byte by byte or whole.
#include "Context.h"
#include "Parse.h"
#include "Terminal.h"

#include <cstdio>

namespace Tarvik::Tool {

namespace {

// Reads, writes, dumps and loads the chip's EEPROM, moving one byte per device call. The handlers
// get their arguments as text, turn them into numbers and check them against the 256-byte range
// before they ask the context for the device, so a bad address is refused before a byte moves.
// ReadRange and the write loops rely on that check and do not repeat it. Load reads back what it
// wrote and compares; write reports its count without comparing.
constexpr std::size_t kEepromSize = 256;

// The address must already be below 256: the cast keeps eight bits, so 256 would read address 0
// while the message named 256.
std::uint8_t ReadByte(Device& device, std::size_t address) {
    return static_cast<std::uint8_t>(
        Value(device.Functions().ReadEEProm(static_cast<std::uint8_t>(address)),
              "reading EEPROM address " + Hex(static_cast<std::uint32_t>(address), 2), 255));
}

void WriteByte(Device& device, std::size_t address, std::uint8_t value) {
    Check(device.Functions().WriteEEProm(static_cast<std::uint8_t>(address), value),
          "writing EEPROM address " + Hex(static_cast<std::uint32_t>(address), 2));
}

// Element i of the result is the byte at address + i. The range is not checked here, so callers do
// that first.
std::vector<std::uint8_t> ReadRange(Device& device, std::size_t address, std::size_t count,
                                    const char* label) {
    Progress progress(label, count >= 16 ? count : 0);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.push_back(ReadByte(device, address + i));
        progress.Set(i + 1);
    }
    return bytes;
}

// Sixteen bytes a line: address, hex bytes, printable characters.
std::string Listing(const std::vector<std::uint8_t>& bytes, std::size_t base) {
    std::string text;
    // With 20 bytes from base 0 this makes two lines, 00: with sixteen bytes and 10: with four.
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        char head[24];
        std::snprintf(head, sizeof head, "%02zx:", base + line);
        std::string hex = head;
        std::string ascii;
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                // Room for exactly a space, two hex digits and the terminating zero.
                char byte[4];
                std::snprintf(byte, sizeof byte, " %02x", bytes[i]);
                hex += byte;
                // 0x20 to 0x7E are shown as they are; control characters, 0x7F and bytes from 0x80
                // up become a dot.
                ascii += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
            } else {
                // As wide as one printed byte, so that the character column of a short last line
                // stays under the others.
                hex += "   ";
            }
        }
        text += hex + "  |" + ascii + "|\n";
    }
    return text;
}

// The largest address is 255, one less than the size, so at least one byte lies between a parsed
// address and the end.
std::size_t Address(const std::string& text) {
    return ParseNumber(text, kEepromSize - 1, "ADDRESS");
}

void CheckRange(std::size_t address, std::size_t count) {
    // The end may touch the size: 6 bytes from 250 make 256 and pass, 7 make 257 and are refused.
    if (address + count > kEepromSize) {
        throw UsageError(std::to_string(count) + " bytes from address " +
                         Hex(static_cast<std::uint32_t>(address), 2) +
                         " run past the end of the EEPROM (256 bytes)");
    }
}

struct ReadOptions {
    std::string address;
    std::string count = "1";
};

void Read(Context& context, const ReadOptions& o) {
    const std::size_t address = Address(o.address);
    // The limit is the whole EEPROM whatever the address; CheckRange then refuses a count too
    // large for this start.
    const std::size_t count = ParseNumber(o.count, kEepromSize, "COUNT");
    CheckRange(address, count);
    const std::vector<std::uint8_t> bytes = ReadRange(context.Dev(), address, count, "EEPROM read");
    context.Result()["address"] = address;
    context.Result()["bytes"] = HexString(bytes);
    context.Text() << HexBytes(bytes) << '\n';
}

struct WriteOptions {
    std::string address;
    std::vector<std::string> bytes;
};

void Write(Context& context, const WriteOptions& o) {
    const std::size_t address = Address(o.address);
    const std::vector<std::uint8_t> bytes = ParseHexBytes(o.bytes, "eeprom write");
    if (bytes.empty()) {
        throw UsageError("give the bytes to write in hex");
    }
    CheckRange(address, bytes.size());
    Device& device = context.Dev();
    Progress progress("EEPROM write", bytes.size() >= 16 ? bytes.size() : 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        WriteByte(device, address + i, bytes[i]);
        progress.Set(i + 1);
    }
    context.Result()["address"] = address;
    context.Result()["written"] = bytes.size();
}

struct DumpOptions {
    std::string out;
};

void Dump(Context& context, const DumpOptions& o) {
    // Done before the 256 single-byte reads, so that they are not spent on a target this check
    // refuses.
    CheckResultFile(context, o.out);
    const std::vector<std::uint8_t> bytes = ReadRange(context.Dev(), 0, kEepromSize, "EEPROM dump");
    // With --out the bytes go to the file, and neither the JSON bytes nor the listing is produced
    // here.
    if (!o.out.empty()) {
        WriteResultFile(context, o.out, bytes);
        return;
    }
    context.Result()["bytes"] = HexString(bytes);
    context.Text() << Listing(bytes, 0);
}

struct LoadOptions {
    std::string file;
    std::string offset = "0";
};

void Load(Context& context, const LoadOptions& o) {
    const std::size_t offset = Address(o.offset);
    // The limit shrinks with the offset: from 0xF0 on, 256 - 240 leaves 16 bytes. Address keeps
    // the offset below 256, so the subtraction cannot wrap.
    const std::vector<std::uint8_t> bytes =
        ReadFile(o.file, kEepromSize - offset,
                 "that fit from address " + Hex(static_cast<std::uint32_t>(offset), 2) +
                     " on (the EEPROM has 256 bytes); nothing was written");
    if (bytes.empty()) {
        throw OtherError(FileName(o.file) + " is empty; nothing was written");
    }
    Device& device = context.Dev();
    {
        // The inner block destroys this progress line before ReadRange starts the one for
        // verifying.
        Progress progress("EEPROM load", bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            WriteByte(device, offset + i, bytes[i]);
            progress.Set(i + 1);
        }
    }
    // Read back, so that a byte the chip did not keep does not pass unnoticed.
    const std::vector<std::uint8_t> back = ReadRange(device, offset, bytes.size(), "EEPROM verify");
    // Compared after the whole range was read back, so the error names the lowest address that
    // differs. The result is filled in after this loop and therefore describes bytes that matched.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (back[i] != bytes[i]) {
            throw OtherError("EEPROM address " + Hex(static_cast<std::uint32_t>(offset + i), 2) +
                             " reads back " + Hex(back[i], 2) + " after writing " +
                             Hex(bytes[i], 2));
        }
    }
    context.Result()["address"] = offset;
    context.Result()["written"] = bytes.size();
}

}  // namespace

// CLI11 stores references to the option fields and fills them while parsing, after this function
// has returned. The shared pointer captured by each handler keeps its struct alive until then.
void AddEepromCommands(CLI::App& app, Registry& registry) {
    auto* eeprom = app.add_subcommand("eeprom", "The chip's 256-byte EEPROM");

    auto* read = eeprom->add_subcommand("read", "Print COUNT bytes (default 1) from ADDRESS");
    auto r = std::make_shared<ReadOptions>();
    read->add_option("address", r->address, "first address, 0 to 255")->required();
    read->add_option("count", r->count, "number of bytes (default 1)");
    registry.On(read, [r](Context& context) { Read(context, *r); });

    auto* write = eeprom->add_subcommand("write", "Write hex bytes from ADDRESS on");
    auto w = std::make_shared<WriteOptions>();
    write->add_option("address", w->address, "first address, 0 to 255")->required();
    write->add_option("bytes", w->bytes, "bytes in hex, e.g. a5 5a or a55a")
        ->required()
        ->type_name("HEX");
    registry.On(write, [w](Context& context) { Write(context, *w); });

    auto* dump = eeprom->add_subcommand(
        "dump", "Print the whole EEPROM as a hex listing, or save it raw with --out");
    auto d = std::make_shared<DumpOptions>();
    dump->add_option("--out", d->out,
                     "write the 256 bytes to FILE (raw, for `eeprom load`; - for standard output)")
        ->type_name("FILE");
    registry.On(dump, [d](Context& context) { Dump(context, *d); });

    auto* load = eeprom->add_subcommand(
        "load", "Write the bytes of a raw binary file into the EEPROM and verify them");
    auto l = std::make_shared<LoadOptions>();
    load->add_option("file", l->file, "raw binary file, at most 256 bytes (- for standard input)")
        ->required();
    load->add_option("--offset", l->offset, "EEPROM address of the file's first byte (default 0)")
        ->type_name("ADDRESS");
    registry.On(load, [l](Context& context) { Load(context, *l); });
}

}  // namespace Tarvik::Tool
