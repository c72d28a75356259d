// The tool's views of the flash bench: the map wrapped to the terminal, its cells grown to keep it
// short, the plan's and the estimate's lines, and the map as JSON ranges.
#include "commands/FlashViews.h"

#include <gtest/gtest.h>

namespace Tarvik::Tool {
namespace {

// A 64 KiB flash: block 2 programmed only, block 4 erased and programmed.
Tarvik::SpiFlashPlan SmallPlan() {
    Tarvik::SpiFlashPlan plan;
    plan.flashSize = 64 * 1024;
    plan.blockSize = 4096;
    plan.pageSize = 256;
    plan.erase = {{{0x4000, 0x1000}, 48000}};
    plan.program = {{0x2000, 0x800}, {0x4000, 0x100}};
    plan.bytesErased = 0x1000;
    plan.bytesProgrammed = 0x900;
    plan.bytesUnchanged = 1234;
    plan.bytesCompared = 0x3000;
    return plan;
}

TEST(FlashViews, MapHasALegendRowAddressesAndFitsTheTerminal) {
    const std::string legend =
        "flash map, a cell per 4 KiB erase block: E erased (and programmed), P programmed only, "
        ". unchanged\n";
    EXPECT_EQ(MapText(SmallPlan(), 80), legend + "0x00000000 ..P.E...........\n");
    // A larger flash wraps at the width: 64 cells a row in 80 columns, 16 in 40.
    Tarvik::SpiFlashPlan plan = SmallPlan();
    plan.flashSize = 1 << 20;
    std::string map = MapText(plan, 80);
    EXPECT_NE(map.find("\n0x00000000 ..P.E........... ................ ................ "
                       "................\n0x00040000 "),
              std::string::npos)
        << map;
    map = MapText(plan, 40);
    EXPECT_NE(map.find("\n0x00010000 ................\n"), std::string::npos) << map;
    for (std::size_t at = 0, end; (end = map.find('\n', at)) != std::string::npos; at = end + 1) {
        if (at > 0) {
            EXPECT_LE(end - at, 40u) << map.substr(at, end - at);
        }
    }
    // 16 MiB: cells grow until 16 rows hold the flash, each showing the most done in it.
    plan.flashSize = 16 << 20;
    map = MapText(plan, 80);
    EXPECT_EQ(map.rfind("flash map, a cell per 16 KiB (the most done in it)", 0), 0u) << map;
    EXPECT_NE(map.find("\n0x00000000 PE.."), std::string::npos) << map;
    EXPECT_EQ(std::count(map.begin(), map.end(), '\n'), 17);
}

TEST(FlashViews, PlanAndEstimateLines) {
    EXPECT_EQ(PlanText(SmallPlan(), false),
              "would erase 1 block (4 KiB: 1 of 4 KiB), program 9 pages (2304 bytes), leave 1234 "
              "bytes unchanged; 12 KiB compared");
    EXPECT_EQ(PlanText(Tarvik::SpiFlashPlan{}, true),
              "erased 0 blocks, programmed 0 pages, left 0 bytes unchanged; 0 bytes compared");
    Tarvik::SpiFlashEstimate e;
    e.readUs = 100000;
    e.eraseUs = 48000;
    e.programUs = 2500000;
    e.verifyUs = 30000;
    EXPECT_EQ(EstimateText(e).rfind(
                  "estimated time 2.7 s: set-up 0.0 s, read 0.1 s, erase 0.0 s, program 2.5 s, "
                  "verify 0.0 s",
                  0),
              0u);
    const Json changes = ChangesJson(SmallPlan());
    EXPECT_EQ(changes, (Json{{{"offset", 0}, {"length", 0x2000}, {"change", "unchanged"}},
                             {{"offset", 0x2000}, {"length", 0x1000}, {"change", "programmed"}},
                             {{"offset", 0x3000}, {"length", 0x1000}, {"change", "unchanged"}},
                             {{"offset", 0x4000}, {"length", 0x1000}, {"change", "erased"}},
                             {{"offset", 0x5000}, {"length", 0xB000}, {"change", "unchanged"}}}));
    EXPECT_EQ(PlanJson(SmallPlan())["pagesProgrammed"], 9);
}

}  // namespace
}  // namespace Tarvik::Tool
