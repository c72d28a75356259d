// The chip's settings blocks as the tool reads, shows and changes them: one copy at a time, each
// read through the library's all-fields getter (whose result is 0 or a failure, so a chip status
// byte is never taken for a value).
#pragma once

#include "Context.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::Tool {

struct SpiBlock {
    std::uint32_t bitRate = 0;
    std::uint16_t idleCs = 0;
    std::uint16_t activeCs = 0;
    std::uint16_t csToDataDelay = 0;
    std::uint16_t dataToDataDelay = 0;
    std::uint16_t dataToCsDelay = 0;
    std::uint16_t txferSize = 0;
    std::uint8_t mode = 0;
};

struct ChipBlock {
    std::array<std::uint8_t, 9> pinDes{};
    std::uint16_t dfltOutput = 0;
    std::uint16_t dfltDir = 0;
    bool remoteWakeup = false;
    std::uint8_t interruptMode = 0;
    bool busRelease = false;
};

SpiBlock ReadSpiBlock(Device& device, int selector);
void WriteSpiBlock(Device& device, int selector, const SpiBlock& block);
Json ToJson(const SpiBlock& block);
// One row per setting, one column per copy.
Table SpiTable(const std::vector<int>& selectors, const std::vector<SpiBlock>& blocks);

ChipBlock ReadChipBlock(Device& device, int selector);
void WriteChipBlock(Device& device, int selector, const ChipBlock& block);
Json ToJson(const ChipBlock& block);
Table ChipTable(const std::vector<int>& selectors, const std::vector<ChipBlock>& blocks);

// "current" / "powerUp": the JSON keys of the copies.
const char* CopyKey(int selector);

// Without changes, shows the copies asked for; otherwise changes each of them by a
// read-modify-write of its own, so that each keeps its own other fields. `Changes` has Any()
// and ApplyTo(Block&).
template <typename Block, typename Changes>
void ShowOrChange(Context& context, Copies copies, const Changes& changes,
                  Block (*read)(Device&, int), void (*write)(Device&, int, const Block&),
                  Table (*table)(const std::vector<int>&, const std::vector<Block>&),
                  const std::string& what) {
    const std::vector<int> selectors = Selectors(copies);
    Device& device = context.Dev();
    if (!changes.Any()) {
        std::vector<Block> blocks;
        for (int selector : selectors) {
            blocks.push_back(read(device, selector));
            context.Result()[CopyKey(selector)] = ToJson(blocks.back());
        }
        table(selectors, blocks).Print(context.Text());
        return;
    }
    for (int selector : selectors) {
        Block block = read(device, selector);
        changes.ApplyTo(block);
        write(device, selector, block);
    }
    ReportChange(context, what, copies);
}

}  // namespace Tarvik::Tool
