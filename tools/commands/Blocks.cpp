/*
 * Carries the chip settings and the SPI settings, one copy per call, between the device and two
 * plain structs, and turns those structs into JSON objects and printable tables. A read fills a
 * whole struct and a write sends a whole struct, so changing one field means reading, editing and
 * writing back with the same selector. The table builders take selectors and blocks as parallel
 * vectors: the first names the columns, the second fills them. Nothing is kept here between calls.
 */
#include "commands/Blocks.h"

#include <tarvik/Protocol.h>

namespace Tarvik::Tool {

namespace {

std::vector<std::string> Header(const std::vector<int>& selectors, const char* title) {
    std::vector<std::string> header{title};
    for (int selector : selectors) {
        header.push_back(CopyName(selector));
    }
    return header;
}

// Adds one setting as a row, with `field` giving the cell text for each block. Nothing here
// compares `blocks` with the selectors given to Header, so both must be in the same order: two
// copies give a label and two cells under a title and two copy names.
template <typename Block, typename Field>
void Row(Table& table, const char* label, const std::vector<Block>& blocks, Field field) {
    std::vector<std::string> row{label};
    for (const Block& block : blocks) {
        row.push_back(field(block));
    }
    table.Add(std::move(row));
}

std::string Dec(std::uint32_t value) { return std::to_string(value); }

}  // namespace

// Selectors other than PWRUP_DEFAULTS_ONLY all map to "current", so a further kind of copy would
// need a case of its own.
const char* CopyKey(int selector) {
    return selector == Tarvik::PWRUP_DEFAULTS_ONLY ? "powerUp" : "current";
}

SpiBlock ReadSpiBlock(Device& device, int selector) {
    SpiBlock b;
    // The getter fills the fields by position, and six neighbours share one 16-bit type, so two
    // swapped addresses would still compile. WriteSpiBlock passes the same order.
    Check(device.Settings().GetAllSpiSettings(selector, &b.bitRate, &b.idleCs, &b.activeCs,
                                              &b.csToDataDelay, &b.dataToDataDelay,
                                              &b.dataToCsDelay, &b.txferSize, &b.mode),
          std::string("reading the SPI settings (") + CopyName(selector) + " copy)");
    return b;
}

void WriteSpiBlock(Device& device, int selector, const SpiBlock& b) {
    Check(device.Settings().SetAllSpiSettings(selector, b.bitRate, b.idleCs, b.activeCs,
                                              b.csToDataDelay, b.dataToDataDelay, b.dataToCsDelay,
                                              b.txferSize, b.mode),
          std::string("writing the SPI settings (") + CopyName(selector) + " copy)");
}

// Words go out as plain numbers: a chip select word of 0x01FF is 511 here, while SpiTable shows it
// in hex.
Json ToJson(const SpiBlock& b) {
    return Json{{"bitRate", b.bitRate},
                {"idleCs", b.idleCs},
                {"activeCs", b.activeCs},
                {"csToDataDelay", b.csToDataDelay},
                {"dataToDataDelay", b.dataToDataDelay},
                {"dataToCsDelay", b.dataToCsDelay},
                {"txferSize", b.txferSize},
                {"mode", b.mode}};
}

Table SpiTable(const std::vector<int>& selectors, const std::vector<SpiBlock>& blocks) {
    Table t(Header(selectors, "SPI settings"));
    Row(t, "bit rate (bit/s)", blocks, [](const SpiBlock& b) { return Dec(b.bitRate); });
    Row(t, "idle chip select", blocks, [](const SpiBlock& b) { return Hex(b.idleCs, 4); });
    Row(t, "active chip select", blocks, [](const SpiBlock& b) { return Hex(b.activeCs, 4); });
    Row(t, "delay CS to data", blocks, [](const SpiBlock& b) { return Dec(b.csToDataDelay); });
    Row(t, "delay data to data", blocks, [](const SpiBlock& b) { return Dec(b.dataToDataDelay); });
    Row(t, "delay data to CS", blocks, [](const SpiBlock& b) { return Dec(b.dataToCsDelay); });
    Row(t, "transfer size (bytes)", blocks, [](const SpiBlock& b) { return Dec(b.txferSize); });
    Row(t, "SPI mode", blocks, [](const SpiBlock& b) { return Dec(b.mode); });
    return t;
}

ChipBlock ReadChipBlock(Device& device, int selector) {
    ChipBlock b;
    // The getter writes these two words through int pointers, so they land in ints first and are
    // cut to the block's 16 bits only after the result has gone through Check.
    int output = 0;
    int direction = 0;
    Check(device.Settings().GetAllChipSettings(selector, b.pinDes.data(), &output, &direction,
                                               &b.remoteWakeup, &b.interruptMode, &b.busRelease),
          std::string("reading the chip settings (") + CopyName(selector) + " copy)");
    b.dfltOutput = static_cast<std::uint16_t>(output);
    b.dfltDir = static_cast<std::uint16_t>(direction);
    return b;
}

void WriteChipBlock(Device& device, int selector, const ChipBlock& b) {
    // The designations go as a bare pointer without a length; pinDes holds nine bytes, one for
    // each of the pins 0 to 8.
    Check(device.Settings().SetAllChipSettings(selector, b.pinDes.data(), b.dfltOutput, b.dfltDir,
                                               b.remoteWakeup, b.interruptMode, b.busRelease),
          std::string("writing the chip settings (") + CopyName(selector) + " copy)");
}

Json ToJson(const ChipBlock& b) {
    return Json{{"pinDesignations", b.pinDes},      {"defaultOutput", b.dfltOutput},
                {"defaultDirection", b.dfltDir},    {"remoteWakeup", b.remoteWakeup},
                {"interruptMode", b.interruptMode}, {"busRelease", b.busRelease}};
}

Table ChipTable(const std::vector<int>& selectors, const std::vector<ChipBlock>& blocks) {
    Table t(Header(selectors, "chip settings"));
    Row(t, "pin designations (0..8)", blocks, [](const ChipBlock& b) {
        std::string list;
        for (std::uint8_t d : b.pinDes) {
            list += (list.empty() ? "" : ",") + Dec(d);
        }
        return list;
    });
    Row(t, "default output", blocks, [](const ChipBlock& b) { return Hex(b.dfltOutput, 4); });
    Row(t, "default direction", blocks, [](const ChipBlock& b) { return Hex(b.dfltDir, 4); });
    Row(t, "interrupt mode", blocks, [](const ChipBlock& b) { return Dec(b.interruptMode); });
    Row(t, "remote wake-up", blocks, [](const ChipBlock& b) { return OnOff(b.remoteWakeup); });
    Row(t, "SPI bus release", blocks, [](const ChipBlock& b) { return OnOff(b.busRelease); });
    return t;
}

}  // namespace Tarvik::Tool
