// The probe against SFDP areas written out byte by byte as the parameter tables lay them out,
// served by a part that knows nothing but its ID, its SFDP area and its status register, so that
// the parser is checked against the layout and not against the simulated flash's own tables.
#include "FlashFixture.h"

#include <map>

namespace Tarvik::Test {
namespace {

// A part that answers 0x9F with `id`, 0x5A (3-byte address, one dummy byte) from `area` (0xFF
// past it) and 0x05 with status 0; nothing else.
class SfdpPart final : public Sim::SpiPeripheral {
public:
    SfdpPart(std::array<std::uint8_t, 3> id, ByteVector area) : id_(id), area_(std::move(area)) {}
    void Select() override { index_ = 0; }
    std::uint8_t Exchange(std::uint8_t mosi) override {
        const std::size_t i = index_++;
        if (i == 0) {
            opcode_ = mosi;
            address_ = 0;
            return 0xFF;
        }
        switch (opcode_) {
        case 0x9F:
            return i <= 3 ? id_[i - 1] : 0xFF;
        case 0x05:
            return 0x00;
        case 0x5A:
            if (i <= 3) {
                address_ = address_ << 8 | mosi;
                return 0xFF;
            }
            if (i == 4) {
                return 0xFF;  // the dummy byte
            }
            return address_ + (i - 5) < area_.size() ? area_[address_ + (i - 5)] : 0xFF;
        default:
            return 0xFF;
        }
    }

private:
    std::array<std::uint8_t, 3> id_;
    ByteVector area_;
    std::size_t index_ = 0;
    std::uint8_t opcode_ = 0;
    std::size_t address_ = 0;
};

// An SFDP area: the bytes at their offsets, 0xFF elsewhere.
ByteVector Area(std::size_t size, const std::map<std::size_t, ByteVector>& pieces) {
    ByteVector area(size, 0xFF);
    for (const auto& [offset, bytes] : pieces) {
        std::copy(bytes.begin(), bytes.end(), area.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return area;
}

// The basic flash parameter table of a 16 MiB part (16 dwords): 4 KiB erase 0x20 in dword 1,
// 3-byte addresses, density 0x07FFFFFF bits, erase types 4 KiB/0x20, 32 KiB/0x52, 64 KiB/0xD8,
// pages of 2^8 bytes; the fast-read and timing dwords as a part fills them.
const ByteVector kBasic16MiB{
    0xE5, 0x20, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x44, 0xEB, 0x08, 0x6B, 0x08, 0x3B, 0x42, 0xBB,
    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x40, 0xEB, 0x0C, 0x20, 0x0F, 0x52,
    0x10, 0xD8, 0x00, 0xFF, 0x23, 0x4A, 0xC9, 0x00, 0x82, 0xD8, 0x11, 0xCE, 0xCC, 0xCD, 0x68, 0x46,
    0x7A, 0x75, 0x7A, 0x75, 0xF7, 0xAE, 0xD5, 0x5C, 0x4A, 0x42, 0x2C, 0xFF, 0xF0, 0x30, 0xFA, 0xA9};

class FlashSfdp : public SimTest {
protected:
    SpiFlashInfo Probe(std::array<std::uint8_t, 3> id, ByteVector area, int expected = SUCCESS) {
        sim.Chip(chip).Attach(std::make_shared<SfdpPart>(id, std::move(area)));
        sim.Chip(chip).SetBusyPolls(0);
        Connect();
        SpiFlashInfo info;
        EXPECT_EQ(SpiFlash().Probe(&info), expected);
        return info;
    }
    static std::vector<std::pair<std::uint32_t, std::uint8_t>> Erase(const SpiFlashInfo& info) {
        std::vector<std::pair<std::uint32_t, std::uint8_t>> types;
        for (const SpiFlashEraseType& type : info.eraseTypes) {
            types.emplace_back(type.size, type.opcode);
        }
        return types;
    }
};

TEST_F(FlashSfdp, BasicTableOfAThreeBytePart) {
    // Header, the basic table's parameter header, and a vendor table's header to be skipped.
    const SpiFlashInfo info = Probe(
        {0xEF, 0x40, 0x18}, Area(0x100, {{0x00, {'S', 'F', 'D', 'P', 0x06, 0x01, 0x01, 0xFF}},
                                         {0x08, {0x00, 0x06, 0x01, 0x10, 0x30, 0x00, 0x00, 0xFF}},
                                         {0x10, {0xEF, 0x00, 0x01, 0x01, 0x90, 0x00, 0x00, 0xEF}},
                                         {0x30, kBasic16MiB},
                                         {0x90, {0x00, 0x00, 0x00, 0x00}}}));
    EXPECT_TRUE(info.sfdp);
    EXPECT_EQ(info.size, 16u << 20);
    EXPECT_EQ(info.pageSize, 256u);
    EXPECT_EQ(info.addressBytes, 3);
    EXPECT_EQ(info.fourByte, SpiFlashFourByte::None);
    EXPECT_EQ(Erase(info), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{
                               {4096, 0x20}, {32768, 0x52}, {65536, 0xD8}}));
    EXPECT_EQ(info.readOpcode, 0x03);
    EXPECT_EQ(info.programOpcode, 0x02);
}

TEST_F(FlashSfdp, FourByteInstructionTableOfA32MiBPart) {
    ByteVector basic = kBasic16MiB;
    basic[2] = 0xF3;  // dword 1, bits 18:17 = 01: 3- or 4-byte addresses
    basic[7] = 0x0F;  // 0x0FFFFFFF bits: 32 MiB
    const SpiFlashInfo info =
        Probe({0xC2, 0x20, 0x19},
              Area(0x100, {{0x00, {'S', 'F', 'D', 'P', 0x06, 0x01, 0x01, 0xFF}},
                           {0x08, {0x00, 0x06, 0x01, 0x10, 0x30, 0x00, 0x00, 0xFF}},
                           {0x10, {0x84, 0x00, 0x01, 0x02, 0xC0, 0x00, 0x00, 0xFF}},
                           {0x30, basic},
                           // 0x13 read, 0x12 program, erase types 1 to 3 with 4-byte opcodes.
                           {0xC0, {0x41, 0x0E, 0x00, 0x00, 0x21, 0x5C, 0xDC, 0xFF}}}));
    EXPECT_EQ(info.size, 32u << 20);
    EXPECT_EQ(info.addressBytes, 4);
    EXPECT_EQ(info.fourByte, SpiFlashFourByte::Opcodes);
    EXPECT_EQ(info.readOpcode, 0x13);
    EXPECT_EQ(info.programOpcode, 0x12);
    EXPECT_EQ(Erase(info), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{
                               {4096, 0x21}, {32768, 0x5C}, {65536, 0xDC}}));
}

TEST_F(FlashSfdp, TablesBeyondTheFirst256BytesAreReadWhereTheyAre) {
    ByteVector basic = kBasic16MiB;
    basic[7] = 0x03;  // 0x03FFFFFF bits: 8 MiB
    const SpiFlashInfo info = Probe(
        {0xC8, 0x40, 0x17}, Area(0x200, {{0x00, {'S', 'F', 'D', 'P', 0x06, 0x01, 0x00, 0xFF}},
                                         {0x08, {0x00, 0x06, 0x01, 0x10, 0x80, 0x01, 0x00, 0xFF}},
                                         {0x180, basic}}));
    EXPECT_TRUE(info.sfdp);
    EXPECT_EQ(info.size, 8u << 20);
    EXPECT_EQ(info.pageSize, 256u);
}

TEST_F(FlashSfdp, AFirstRevisionTableOfNineDwords) {
    // No page size dword: "64 bytes or more" from dword 1 gives 64-byte programs.
    const ByteVector basic(kBasic16MiB.begin(), kBasic16MiB.begin() + 36);
    const SpiFlashInfo info = Probe(
        {0xEF, 0x40, 0x18}, Area(0x100, {{0x00, {'S', 'F', 'D', 'P', 0x00, 0x01, 0x00, 0xFF}},
                                         {0x08, {0x00, 0x00, 0x01, 0x09, 0x30, 0x00, 0x00, 0xFF}},
                                         {0x30, basic}}));
    EXPECT_EQ(info.size, 16u << 20);
    EXPECT_EQ(info.pageSize, 64u);
    EXPECT_EQ(info.eraseTypes.size(), 3u);
}

TEST_F(FlashSfdp, TablesThatCannotBeUsedAreRefused) {
    // A basic table shorter than nine dwords.
    Probe({0xEF, 0x40, 0x18},
          Area(0x100, {{0x00, {'S', 'F', 'D', 'P', 0x06, 0x01, 0x00, 0xFF}},
                       {0x08, {0x00, 0x06, 0x01, 0x04, 0x30, 0x00, 0x00, 0xFF}},
                       {0x30, kBasic16MiB}}),
          ERR_FLASH_UNSUPPORTED);
    // 32 MiB with neither 4-byte opcodes nor a way into 4-byte mode.
    ByteVector basic = kBasic16MiB;
    basic[2] = 0xF3;
    basic[7] = 0x0F;
    basic[63] = 0x00;
    Probe({0xC2, 0x20, 0x19},
          Area(0x100, {{0x00, {'S', 'F', 'D', 'P', 0x06, 0x01, 0x00, 0xFF}},
                       {0x08, {0x00, 0x06, 0x01, 0x10, 0x30, 0x00, 0x00, 0xFF}},
                       {0x30, basic}}),
          ERR_FLASH_UNSUPPORTED);
    // No signature: no SFDP, and the ID decides the size.
    const SpiFlashInfo info = Probe({0xEF, 0x40, 0x17}, ByteVector{});
    EXPECT_FALSE(info.sfdp);
    EXPECT_EQ(info.size, 8u << 20);
}

}  // namespace
}  // namespace Tarvik::Test
