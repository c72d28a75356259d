// Layouts of regions: layout files, the flash descriptor of a firmware image and an FMAP, each
// read as users write them and refused, with the place and the reason, where they are damaged or
// hostile; the text form read back; regions chosen by name.
#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlashLayout.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace Tarvik::Test {
namespace {

using Regions = std::vector<SpiFlashRegion>;
using Bytes = std::vector<std::uint8_t>;

std::string Describe(const Regions& regions) {
    std::string text;
    SpiFlashLayoutText(regions, &text);
    return text;
}

int Parse(const std::string& text, Regions& regions, std::string& why) {
    return SpiFlashParseLayout(text.data(), text.size(), &regions, &why);
}

// ---- layout files ------------------------------------------------------------------------

TEST(FlashLayoutFile, ReadsTheFormUsersWrite) {
    const std::string text =
        "# a firmware image\r\n"
        "00000000:00000fff fd\r\n"
        "\n"
        "  0x1000:0x1FFFFF\tbios  \n"
        "00200000:003fffff me";  // no newline at the end
    Regions regions;
    std::string why;
    ASSERT_EQ(Parse(text, regions, why), SUCCESS) << why;
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[1].name, "bios");
    EXPECT_EQ(regions[1].range, (SpiFlashRange{0x1000, 0x1FF000}));
    EXPECT_EQ(Describe(regions),
              "00000000:00000fff fd\n00001000:001fffff bios\n00200000:003fffff me\n");
    // The text form reads back as the same regions.
    Regions again;
    ASSERT_EQ(Parse(Describe(regions), again, why), SUCCESS);
    EXPECT_EQ(Describe(again), Describe(regions));
    // An empty file is a layout without regions.
    EXPECT_EQ(Parse("", regions, why), SUCCESS);
    EXPECT_TRUE(regions.empty());
}

TEST(FlashLayoutFile, RefusesWhatIsNotALayoutSayingWhere) {
    struct Case {
        std::string text;
        const char* reason;
    };
    std::string many;
    for (int i = 0; i <= 256; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "%08x:%08x r%d\n", i * 16, i * 16 + 15, i);
        many += line;
    }
    const Case cases[] = {
        {"00000000-00000fff fd\n", "line 1: not START:END NAME"},
        {"00000000:00000fff\n", "line 1: not START:END NAME"},
        {"0:fff fd\n0000g000:0000ffff x\n", "line 2: START and END must be hex"},
        {"0:1ffffffff big\n", "line 1: START and END must be hex"},
        {"2000:1fff back\n", "line 1: END 0x00001fff lies before START 0x00002000"},
        {"0:fff a b\n", "line 1: a region name has no spaces"},
        {"0:fff a\n800:17ff b\n", "regions a and b in the layout file overlap"},
        {"0:fff a\n1000:1fff a\n", "two regions in the layout file are named a"},
        {"0:fff " + std::string(65, 'n') + "\n", "a region name in the layout file is not"},
        {"0:fff \x01\x02\n", "a region name in the layout file is not"},
        {std::string(1100, ' ') + "\n", "line 1: longer than 1024"},
        {many, "line 257: more than the 256 regions"},
    };
    for (const Case& c : cases) {
        Regions regions{{"kept", {0, 1}}};
        std::string why;
        EXPECT_EQ(Parse(c.text, regions, why), ERR_FLASH_REGIONS) << c.text.substr(0, 40);
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
        EXPECT_EQ(regions.size(), 1u);  // nothing filled in
    }
    Regions regions;
    EXPECT_EQ(SpiFlashParseLayout(nullptr, 1, &regions), ERR_PARAM_1);
    const std::string huge((1u << 20) + 1, '#');
    EXPECT_EQ(SpiFlashParseLayout(huge.data(), huge.size(), &regions), ERR_FLASH_REGIONS);
}

// ---- the flash descriptor ---------------------------------------------------------------

void Put32(Bytes& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// FLREG: base and limit in 4 KiB units.
constexpr std::uint32_t Flreg(std::uint32_t base, std::uint32_t limit) {
    return base | limit << 16;
}

// A 64 KiB image whose descriptor's region section is at 0x40: fd, bios, me and the entries
// given after them.
Bytes DescriptorImage(const std::vector<std::uint32_t>& more = {}, std::size_t size = 0x10000) {
    Bytes image(size, 0xFF);
    Put32(image, 16, 0x0FF0A55A);
    Put32(image, 20, 0x04 << 16);  // FRBA: 0x40
    const std::vector<std::uint32_t> entries{Flreg(0, 0), Flreg(8, 15), Flreg(1, 7)};
    std::size_t at = 0x40;
    for (const std::uint32_t e : entries) {
        Put32(image, at, e);
        at += 4;
    }
    for (const std::uint32_t e : more) {
        Put32(image, at, e);
        at += 4;
    }
    return image;
}

TEST(FlashDescriptor, ReadsTheRegionTable) {
    // Entries not in use: all 0, all 1, a base above its limit.
    const Bytes image = DescriptorImage({0x00000000, 0xFFFFFFFF, Flreg(0x7FFF, 0), Flreg(0, 0)});
    Regions regions;
    std::string why;
    ASSERT_EQ(SpiFlashFindDescriptor(image.data(), image.size(), &regions, &why), SUCCESS) << why;
    EXPECT_EQ(Describe(regions),
              "00000000:00000fff fd\n00008000:0000ffff bios\n00001000:00007fff me\n");
}

TEST(FlashDescriptor, RefusesADamagedOrHostileDescriptor) {
    struct Case {
        const char* name;
        Bytes image;
        const char* reason;
    };
    Bytes noSignature = DescriptorImage();
    noSignature[16] = 0;
    Bytes sectionOutside = DescriptorImage();
    Put32(sectionOutside, 20, 0xFF << 16);  // FRBA 0xFF0: four entries before 4 KiB
    Bytes sectionInHeader = DescriptorImage();
    Put32(sectionInHeader, 20, 0x01 << 16);
    const Case cases[] = {
        {"no signature", noSignature, "the image has no flash descriptor"},
        {"too short", Bytes(20, 0), "the image has no flash descriptor"},
        // The last bytes of the descriptor as its table: all 1s, a region past the image.
        {"section at the end", sectionOutside, "region fd in the flash descriptor"},
        {"section in the header", sectionInHeader, "the flash descriptor's region section"},
        {"past the image", DescriptorImage({Flreg(16, 31)}), "region gbe in the flash descriptor"},
        {"overlap", DescriptorImage({Flreg(4, 9)}), "regions me and gbe"},
    };
    for (const Case& c : cases) {
        Regions regions;
        std::string why;
        EXPECT_EQ(SpiFlashFindDescriptor(c.image.data(), c.image.size(), &regions, &why),
                  ERR_FLASH_REGIONS)
            << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
}

// ---- FMAP ---------------------------------------------------------------------------------

struct Area {
    std::uint32_t offset, size;
    std::string name;
};

// An FMAP of `areas` at `at` of an image of `size` bytes.
Bytes FmapImage(std::size_t at, const std::vector<Area>& areas, std::size_t size = 0x10000,
                std::uint8_t major = 1, std::uint16_t count = 0xFFFF) {
    Bytes image(size, 0x00);
    std::memcpy(image.data() + at, "__FMAP__", 8);
    image[at + 8] = major;
    image[at + 9] = 1;
    Put32(image, at + 18, static_cast<std::uint32_t>(size));
    std::memcpy(image.data() + at + 22, "FLASH", 5);
    const std::uint16_t n = count == 0xFFFF ? static_cast<std::uint16_t>(areas.size()) : count;
    image[at + 54] = static_cast<std::uint8_t>(n);
    image[at + 55] = static_cast<std::uint8_t>(n >> 8);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const std::size_t a = at + 56 + 42 * i;
        Put32(image, a, areas[i].offset);
        Put32(image, a + 4, areas[i].size);
        std::memcpy(image.data() + a + 8, areas[i].name.data(),
                    std::min<std::size_t>(areas[i].name.size(), 32));
    }
    return image;
}

const std::vector<Area> kAreas{{0, 0x8000, "RO_SECTION"},
                               {0x1000, 0x1000, "FMAP"},
                               {0x2000, 0x1000, "GBB"},
                               {0x8000, 0x8000, "RW_SECTION_A"},
                               {0x8000, 0, "EMPTY"}};

TEST(FlashFmap, FindsTheMapAndItsNestedAreas) {
    Bytes image = FmapImage(0x1000, kAreas);
    // A signature in data before it, of another version, is passed over.
    std::memcpy(image.data() + 0x100, "__FMAP__\x02", 9);
    Regions regions;
    std::string why;
    ASSERT_EQ(SpiFlashFindFmap(image.data(), image.size(), &regions, &why), SUCCESS) << why;
    EXPECT_EQ(Describe(regions),
              "00000000:00007fff RO_SECTION\n00001000:00001fff FMAP\n00002000:00002fff GBB\n"
              "00008000:0000ffff RW_SECTION_A\n");
    // A name that fills all 32 bytes, without its NUL.
    image = FmapImage(0, {{0, 0x100, std::string(32, 'N')}});
    ASSERT_EQ(SpiFlashFindFmap(image.data(), image.size(), &regions, &why), SUCCESS) << why;
    EXPECT_EQ(regions[0].name, std::string(32, 'N'));
}

TEST(FlashFmap, RefusesADamagedOrHostileMap) {
    struct Case {
        const char* name;
        Bytes image;
        const char* reason;
    };
    Bytes cutOff(0x10000, 0);
    std::memcpy(cutOff.data() + 0xFFE0, "__FMAP__", 8);
    const Case cases[] = {
        {"none", Bytes(0x1000, 0), "the image has no FMAP"},
        {"empty image", Bytes(), "the image has no FMAP"},
        {"cut off", cutOff, "the FMAP at 0x0000ffe0 is cut off"},
        {"version", FmapImage(0, kAreas, 0x10000, 2), "has version 2, not 1"},
        {"count", FmapImage(0, kAreas, 0x10000, 1, 60000), "claims 60000 areas"},
        {"past its size", FmapImage(0, {{0xF000, 0x2000, "BIG"}}), "lies past the map's size"},
        {"partial overlap", FmapImage(0, {{0, 0x2000, "A"}, {0x1000, 0x2000, "B"}}),
         "regions A and B in the FMAP of the image overlap"},
        {"same name", FmapImage(0, {{0, 0x1000, "A"}, {0x1000, 0x1000, "A"}}),
         "two regions in the FMAP of the image are named A"},
        {"unprintable name", FmapImage(0, {{0, 0x1000, "A\x07"}}), "a region name"},
        {"empty name", FmapImage(0, {{0, 0x1000, ""}}), "a region name"},
    };
    for (const Case& c : cases) {
        Regions regions;
        std::string why;
        EXPECT_EQ(SpiFlashFindFmap(c.image.data(), c.image.size(), &regions, &why),
                  ERR_FLASH_REGIONS)
            << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
        EXPECT_TRUE(regions.empty()) << c.name;
    }
}

// ---- choosing regions ------------------------------------------------------------------

TEST(FlashRegions, ChosenByNameJoinedAndCheckedAgainstTheFlash) {
    const Regions layout{{"fd", {0, 0x1000}}, {"me", {0x1000, 0x7000}}, {"bios", {0x8000, 0x8000}}};
    std::vector<SpiFlashRange> ranges;
    std::string why;
    ASSERT_EQ(SpiFlashSelectRegions(layout, {"bios", "fd", "me", "bios"}, 0x10000, &ranges, &why),
              SUCCESS);
    EXPECT_EQ(ranges, (std::vector<SpiFlashRange>{{0, 0x10000}}));
    ASSERT_EQ(SpiFlashSelectRegions(layout, {"bios", "fd"}, 0x10000, &ranges, &why), SUCCESS);
    EXPECT_EQ(ranges, (std::vector<SpiFlashRange>{{0, 0x1000}, {0x8000, 0x8000}}));
    EXPECT_EQ(SpiFlashSelectRegions(layout, {"gbe"}, 0x10000, &ranges, &why), ERR_FLASH_REGIONS);
    EXPECT_EQ(why, "the layout has no region gbe; it has fd, me, bios");
    EXPECT_EQ(SpiFlashSelectRegions(layout, {}, 0x10000, &ranges, &why), ERR_FLASH_REGIONS);
    EXPECT_EQ(SpiFlashSelectRegions(layout, {"bios"}, 0x8000, &ranges, &why), ERR_FLASH_RANGE);
    EXPECT_EQ(why,
              "region bios (0x00008000 to 0x0000ffff) does not lie in the flash of 32768 bytes");
}

TEST(FlashRegions, RangesJoinWhereTheyOverlapOrTouch) {
    std::vector<SpiFlashRange> joined;
    ASSERT_EQ(SpiFlashJoinRanges({{10, 5}, {0, 4}, {4, 2}, {12, 10}, {30, 0}, {40, 1}}, &joined),
              SUCCESS);
    EXPECT_EQ(joined, (std::vector<SpiFlashRange>{{0, 6}, {10, 12}, {40, 1}}));
    EXPECT_EQ(SpiFlashJoinRanges({{~std::uint64_t{0}, 2}}, &joined), ERR_FLASH_RANGE);
    EXPECT_EQ(SpiFlashJoinRanges({}, nullptr), ERR_PARAM_1);
}

}  // namespace
}  // namespace Tarvik::Test
