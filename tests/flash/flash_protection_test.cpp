// Write protection: the decoder held against what the simulated part itself protects, for every
// setting of its bits at several sizes; the encoder's exact and nearest ranges; and the layer's
// reads and changes of the status registers on the simulated chip, opcode by opcode.
#include "FlashFixture.h"

#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlashProtection.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace Tarvik::Test {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kSector = 4 * kKiB;

using Layout = SpiFlashProtectLayout;

SpiFlashProtection Decoded(std::array<std::uint8_t, 3> value, unsigned count, std::size_t size,
                           Layout layout = Layout::Common) {
    SpiFlashProtection p;
    EXPECT_EQ(SpiFlashDecodeProtection({value, count}, layout, size, &p), SUCCESS);
    return p;
}

// Every range the common layout can protect at `size` (with CMP when `cmp`), by decoding every
// setting of BP, TB, SEC and CMP.
std::set<std::pair<std::uint64_t, std::uint64_t>> Expressible(std::size_t size, bool cmp) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (unsigned sr1 = 0; sr1 < 0x80; sr1 += 4) {
        for (const std::uint8_t sr2 : {0x00, 0x40}) {
            if (sr2 != 0 && !cmp) {
                continue;
            }
            const SpiFlashRange r =
                Decoded({static_cast<std::uint8_t>(sr1), sr2, 0}, cmp ? 2 : 1, size).range;
            ranges.emplace(r.length == 0 ? 0 : r.offset, r.length);
        }
    }
    return ranges;
}

const std::size_t kSizes[] = {64 * kKiB, 1 * kMiB, 8 * kMiB, 16 * kMiB};

TEST(FlashProtectionDecode, RangeIsExactlyWhatTheCommonPartProtects) {
    for (const std::size_t size : kSizes) {
        for (unsigned sr1 = 0; sr1 < 256; ++sr1) {
            for (const std::uint8_t sr2 : {0x00, 0x40}) {
                Flash::Config config;
                config.size = size;
                config.protection = Flash::Protection::Common;
                config.status = static_cast<std::uint8_t>(sr1);
                config.status2 = sr2;
                const Flash part(config);
                const SpiFlashProtection p =
                    Decoded({static_cast<std::uint8_t>(sr1), sr2, 0}, 3, size);
                ASSERT_TRUE(p.rangeKnown);
                ASSERT_EQ(p.active, p.range.length > 0);
                for (std::size_t at = 0; at < size; at += kSector) {
                    ASSERT_EQ(p.Covers(at, kSector), part.Protected(at, at + kSector))
                        << "size " << size << " sr1 " << sr1 << " sr2 " << int{sr2} << " at " << at;
                }
            }
        }
    }
}

TEST(FlashProtectionDecode, NamesEveryBitAndTheRegistersLock) {
    // BP0, TB, SRP0; SRP1, QE, LB1, CMP; WPS.
    SpiFlashProtection p = Decoded({0xA4, 0x4B, 0x04}, 3, 8 * kMiB);
    std::string set;
    for (const SpiFlashStatusBit& bit : p.bits) {
        set += bit.set ? std::string(bit.name) + " " : "";
    }
    EXPECT_EQ(set, "BP0 TB SRP0 SRP1 QE LB1 CMP WPS ");
    EXPECT_EQ(p.bits.size(), 15u);
    EXPECT_EQ(p.lock, SpiFlashRegisterLock::Permanent);
    EXPECT_TRUE(p.blockLocks);
    EXPECT_FALSE(p.rangeKnown);  // the block locks' state is not in the registers
    EXPECT_TRUE(p.Covers(0, 1));
    EXPECT_TRUE(p.quadEnable);

    const std::pair<std::array<std::uint8_t, 3>, SpiFlashRegisterLock> locks[] = {
        {{0x00, 0x00, 0}, SpiFlashRegisterLock::None},
        {{0x80, 0x00, 0}, SpiFlashRegisterLock::WriteProtect},
        {{0x00, 0x01, 0}, SpiFlashRegisterLock::UntilPowerUp},
        {{0x80, 0x01, 0}, SpiFlashRegisterLock::Permanent},
    };
    for (const auto& [value, lock] : locks) {
        EXPECT_EQ(Decoded(value, 2, kMiB).lock, lock);
    }
    // SR1 alone: no SR2 bits, no CMP.
    p = Decoded({0x04, 0x40, 0}, 1, kMiB);
    EXPECT_EQ(p.bits.size(), 8u);
    EXPECT_EQ(p.range, (SpiFlashRange{0xF0000, 0x10000}));
    // An unknown layout: the busy and write-enable bits only, the range unknown, active with any
    // of bits 2 to 5.
    p = Decoded({0x43, 0, 0}, 1, kMiB, Layout::Unknown);
    EXPECT_EQ(p.bits.size(), 2u);
    EXPECT_FALSE(p.rangeKnown);
    EXPECT_FALSE(p.active);
    EXPECT_FALSE(p.Covers(0, kMiB));
    EXPECT_TRUE(Decoded({0x20, 0, 0}, 1, kMiB, Layout::Unknown).Covers(0, 1));
    EXPECT_EQ(SpiFlashDecodeProtection({{}, 4}, Layout::Common, kMiB, &p), ERR_PARAM_2);
    EXPECT_EQ(SpiFlashDecodeProtection({{}, 1}, Layout::Common, kMiB, nullptr), ERR_PARAM_1);
}

TEST(FlashProtectionDecode, FamiliesOfTheTable) {
    unsigned registers = 0;
    EXPECT_EQ(SpiFlashLayoutOf({0xEF, 0x40, 0x18}, &registers), Layout::Common);
    EXPECT_EQ(registers, 3u);
    EXPECT_EQ(SpiFlashLayoutOf({0xC8, 0x60, 0x16}, &registers), Layout::Common);
    EXPECT_EQ(registers, 2u);
    // 32 MiB parts of the family have a fourth BP bit; other makers are not in the table.
    EXPECT_EQ(SpiFlashLayoutOf({0xEF, 0x40, 0x19}, &registers), Layout::Unknown);
    EXPECT_EQ(registers, 1u);
    EXPECT_EQ(SpiFlashLayoutOf({0xC2, 0x20, 0x17}), Layout::Unknown);
    EXPECT_EQ(SpiFlashLayoutOf({0xA5, 0x40, 0x10}), Layout::Unknown);
}

TEST(FlashProtectionEncode, EveryExpressibleRangeRoundTripsKeepingTheOtherBits) {
    for (const std::size_t size : kSizes) {
        for (const auto& [offset, length] : Expressible(size, true)) {
            // SRP0, QE, LB2 and SR3's drive strength stay; WPS goes.
            const SpiFlashStatusRegisters current{{0x80 | 0x1C, 0x12, 0x64}, 3};
            SpiFlashProtectionEncoding e;
            ASSERT_EQ(SpiFlashEncodeProtection(current, size, {offset, length}, &e), SUCCESS);
            ASSERT_TRUE(e.exact) << size << ": " << offset << "+" << length;
            const SpiFlashProtection p = Decoded(e.registers.value, 3, size);
            EXPECT_EQ(p.range.length, length);
            if (length > 0) {
                EXPECT_EQ(p.range.offset, offset);
            }
            EXPECT_EQ(e.registers.value[0] & 0x80, 0x80);
            EXPECT_EQ(e.registers.value[1] & 0x3F, 0x12);
            EXPECT_EQ(e.registers.value[2], 0x60);
        }
    }
}

TEST(FlashProtectionEncode, OtherRangesNameTheNearestOnes) {
    const std::size_t size = 8 * kMiB;
    const SpiFlashRange wanted[] = {
        {0, 12 * kKiB}, {4 * kKiB, 4 * kKiB}, {size - 3 * 64 * kKiB, 3 * 64 * kKiB},
        {kMiB, kMiB},   {0, size - 4 * kKiB},
    };
    for (const bool cmp : {false, true}) {
        const auto ranges = Expressible(size, cmp);
        for (const SpiFlashRange& w : wanted) {
            SpiFlashProtectionEncoding e;
            ASSERT_EQ(SpiFlashEncodeProtection({{}, cmp ? 2u : 1u}, size, w, &e), SUCCESS);
            const bool expressible = ranges.count({w.offset, w.length}) != 0;
            ASSERT_EQ(e.exact, expressible) << w.offset << "+" << w.length;
            if (expressible) {
                continue;
            }
            // inside: the largest expressible range in the wanted one; around: the smallest one
            // that holds it.
            std::uint64_t inside = 0;
            std::uint64_t around = ~std::uint64_t{0};
            for (const auto& [offset, length] : ranges) {
                if (length > 0 && offset >= w.offset && offset + length <= w.End()) {
                    inside = std::max(inside, length);
                }
                if (offset <= w.offset && offset + length >= w.End()) {
                    around = std::min(around, length);
                }
            }
            EXPECT_EQ(e.inside.length, inside);
            EXPECT_TRUE(e.inside.length == 0 ||
                        (e.inside.offset >= w.offset && e.inside.End() <= w.End()));
            EXPECT_EQ(e.around.length, around);
            EXPECT_TRUE(e.around.offset <= w.offset && e.around.End() >= w.End());
        }
    }
    // All but the top 64th needs CMP, so SR2.
    SpiFlashProtectionEncoding e;
    SpiFlashEncodeProtection({{}, 1}, size, {0, size - size / 64}, &e);
    EXPECT_FALSE(e.exact);
    SpiFlashEncodeProtection({{}, 2}, size, {0, size - size / 64}, &e);
    EXPECT_TRUE(e.exact);
    EXPECT_EQ(e.registers.value[1], 0x40);
    EXPECT_EQ(SpiFlashEncodeProtection({{}, 1}, size, {size, 1}, &e), ERR_FLASH_RANGE);
}

// ---- the layer on the simulated chip ----------------------------------------------------------

class FlashProtect : public FlashTest {
protected:
    // An 8 MiB part of a family in the table, with SR1 to SR3 and SFDP tables that give
    // `qer` as its quad-enable requirement; QE set.
    void UseCommon(std::uint8_t qer, std::uint8_t sr1 = 0, std::uint8_t sr3 = 0,
                   std::array<std::uint8_t, 3> id = {0xEF, 0x40, 0x17}) {
        Flash::Config config = Config(8 * kMiB);
        config.jedecId = id;
        config.protection = Flash::Protection::Common;
        config.quadEnableRequirement = qer;
        config.status = sr1;
        config.status2 = 0x02;
        config.status3 = sr3;
        Use(config);
    }
    // The status writes the layer sent since `from`: opcode and transaction length each.
    std::vector<std::pair<std::uint8_t, std::size_t>> StatusWrites(std::size_t from = 0) const {
        std::vector<std::pair<std::uint8_t, std::size_t>> writes;
        for (std::size_t i = from; i < bus->heads.size(); ++i) {
            const std::uint8_t op = bus->heads[i].empty() ? 0 : bus->heads[i][0];
            if (op == 0x01 || op == 0x31 || op == 0x11 || op == 0x3E) {
                writes.emplace_back(op, bus->lengths[i]);
            }
        }
        return writes;
    }
    using Writes = std::vector<std::pair<std::uint8_t, std::size_t>>;
};

TEST_F(FlashProtect, ReadsAndDecodesTheRegistersOfAPartOfTheTable) {
    UseCommon(6, 0x04, 0x60);
    SpiFlashProtection p;
    ASSERT_EQ(layer.ReadProtection(&p), SUCCESS);
    EXPECT_EQ(p.layout, Layout::Common);
    EXPECT_EQ(p.registers.count, 3u);
    EXPECT_EQ(p.registers.value, (std::array<std::uint8_t, 3>{0x04, 0x02, 0x60}));
    EXPECT_EQ(p.range, (SpiFlashRange{8 * kMiB - 128 * kKiB, 128 * kKiB}));
    EXPECT_TRUE(p.quadEnable);
    // Read with the standard opcodes the tables name; nothing written.
    const auto sent = [&](std::uint8_t opcode) {
        return std::any_of(bus->heads.begin(), bus->heads.end(), [&](const ByteVector& head) {
            return !head.empty() && head[0] == opcode;
        });
    };
    EXPECT_TRUE(sent(0x35));
    EXPECT_TRUE(sent(0x15));
    EXPECT_TRUE(StatusWrites().empty());
}

TEST_F(FlashProtect, SetsARangeWithTheOpcodesOfThePartKeepingQuadEnable) {
    struct Case {
        std::uint8_t qer;
        SpiFlashRange range;
        Writes writes;
        std::array<std::uint8_t, 3> after;
    };
    const Case cases[] = {
        // SR2 written on its own (31h) where the tables say so; SR1 alone otherwise.
        {6, {0, 128 * kKiB}, {{0x01, 2}}, {0x24, 0x02, 0}},
        {6, {0, 8 * kMiB - 128 * kKiB}, {{0x01, 2}, {0x31, 2}}, {0x04, 0x42, 0}},
        // SR1 and SR2 as two bytes of 01h: a one-byte write would clear QE on such a part.
        {1, {0, 128 * kKiB}, {{0x01, 3}}, {0x24, 0x02, 0}},
        {5, {8 * kMiB - 4 * kKiB, 4 * kKiB}, {{0x01, 3}}, {0x44, 0x02, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.qer});
        UseCommon(c.qer);
        SpiFlashProtection after;
        ASSERT_EQ(layer.SetProtection(c.range, {}, &after), SUCCESS);
        EXPECT_EQ(StatusWrites(), c.writes);
        EXPECT_EQ((std::array<std::uint8_t, 3>{flash->StatusRegister(1), flash->StatusRegister(2),
                                               flash->StatusRegister(3)}),
                  c.after);
        EXPECT_EQ(after.range, c.range);
        // What the part now refuses is that range.
        EXPECT_TRUE(flash->Protected(c.range.offset, c.range.End()));
        EXPECT_FALSE(flash->Protected(0, c.range.offset));
        EXPECT_FALSE(flash->Protected(c.range.End(), 8 * kMiB));
    }
}

TEST_F(FlashProtect, RefusesWhatItCannotDoBeforeWritingAnything) {
    UseCommon(6, 0x04);
    EXPECT_EQ(layer.SetProtection({0, 12 * kKiB}), ERR_FLASH_PROTECT_RANGE);
    EXPECT_EQ(layer.SetProtection({8 * kMiB, 1}), ERR_FLASH_RANGE);
    EXPECT_TRUE(StatusWrites().empty());
    EXPECT_EQ(flash->StatusRegister(1), 0x04);

    // The legacy part: its layout is unknown, its bits shown raw.
    Use(Config(kMiB));
    flash->SetStatus(0x84);
    SpiFlashProtection p;
    ASSERT_EQ(layer.ReadProtection(&p), SUCCESS);
    EXPECT_EQ(p.layout, Layout::Unknown);
    EXPECT_EQ(p.registers.count, 1u);
    EXPECT_TRUE(p.active);
    EXPECT_FALSE(p.rangeKnown);
    EXPECT_EQ(layer.SetProtection({0, 0}), ERR_FLASH_PROTECT_UNKNOWN);
    EXPECT_EQ(layer.LockStatusRegister(), ERR_FLASH_PROTECT_UNKNOWN);
    EXPECT_TRUE(StatusWrites().empty());
    // Clearing still goes: bits 2 to 5, SRWD kept.
    ASSERT_EQ(layer.ClearProtection({}, &p), SUCCESS);
    EXPECT_EQ(flash->StatusRegister(1), 0x80);
    EXPECT_FALSE(p.active);
}

TEST_F(FlashProtect, ClearsAllProtectionAndLocksTheRegisters) {
    // BP 7, SRP0, WPS; the pin not asserted.
    UseCommon(6, 0x9C, 0x64);
    SpiFlashProtection p;
    ASSERT_EQ(layer.ClearProtection({}, &p), SUCCESS);
    EXPECT_EQ(flash->StatusRegister(1), 0x00);
    EXPECT_EQ(flash->StatusRegister(2), 0x02);  // QE kept
    EXPECT_EQ(flash->StatusRegister(3), 0x60);
    EXPECT_FALSE(p.active);
    EXPECT_EQ(p.lock, SpiFlashRegisterLock::None);
    EXPECT_EQ(StatusWrites(), (Writes{{0x01, 2}, {0x11, 2}}));

    ASSERT_EQ(layer.LockStatusRegister({}, &p), SUCCESS);
    EXPECT_EQ(p.lock, SpiFlashRegisterLock::WriteProtect);
    EXPECT_EQ(flash->StatusRegister(1), 0x80);
}

TEST_F(FlashProtect, ALockedRegisterIsReportedNotTakenForDone) {
    Flash::Config config = Config(8 * kMiB);
    config.jedecId = {0xEF, 0x40, 0x17};
    config.protection = Flash::Protection::Common;
    config.status = 0x84;  // SRP0, BP 1
    config.writeProtectPin = true;
    Use(config);
    SpiFlashProtection p;
    EXPECT_EQ(layer.ClearProtection({}, &p), ERR_FLASH_STATUS_LOCKED);
    EXPECT_EQ(flash->StatusRegister(1), 0x84);
    EXPECT_EQ(layer.SetProtection({0, 0}), ERR_FLASH_STATUS_LOCKED);
    // Locked until power-up: the same, until the part restarts.
    flash->SetStatus(0x04);
    flash->SetStatusRegister(2, 0x01);
    EXPECT_EQ(layer.SetProtection({0, 0}), ERR_FLASH_STATUS_LOCKED);
    flash->PowerCycle();
    EXPECT_EQ(layer.SetProtection({0, 0}), SUCCESS);
    EXPECT_EQ(flash->StatusRegister(1), 0x00);
}

TEST_F(FlashProtect, TheCommonLayoutCanBeChosenForAPartOutsideTheTable) {
    UseCommon(6, 0x24, 0, {0xA5, 0x40, 0x17});
    SpiFlashProtection p;
    ASSERT_EQ(layer.ReadProtection(&p), SUCCESS);
    EXPECT_EQ(p.layout, Layout::Unknown);
    EXPECT_EQ(p.registers.count, 3u);  // the tables name SR2 and SR3, shown raw
    SpiFlashOptions common;
    common.protectLayout = SpiFlashLayoutChoice::Common;
    ASSERT_EQ(layer.ReadProtection(&p, common), SUCCESS);
    EXPECT_EQ(p.layout, Layout::Common);
    EXPECT_EQ(p.range, (SpiFlashRange{0, 128 * kKiB}));
    ASSERT_EQ(layer.SetProtection({0, 256 * kKiB}, common), SUCCESS);
    EXPECT_EQ(flash->StatusRegister(1), 0x28);
}

// ---- changes and protection -------------------------------------------------------------------

TEST_F(FlashProtect, AChangeOutsideTheProtectedRangeGoesAheadAndOneInsideIsRefused) {
    UseCommon(6, 0x24);  // the bottom 128 KiB
    const ByteVector image(0x1000, 0x5A);
    ASSERT_EQ(layer.Write(0x20000, image.data(), image.size()), SUCCESS);
    EXPECT_EQ(Memory(0x20000, image.size()), image);
    EXPECT_TRUE(StatusWrites().empty());
    const unsigned changes = flash->Programs() + flash->Erases();
    // Touching the range by a byte: refused before anything changes.
    EXPECT_EQ(layer.Write(0x1FFFF, image.data(), 2), ERR_FLASH_PROTECTED);
    EXPECT_EQ(layer.Erase(0, 0x1000), ERR_FLASH_PROTECTED);
    EXPECT_EQ(layer.Program(0x100, image.data(), 1), ERR_FLASH_PROTECTED);
    EXPECT_EQ(layer.EraseChip(), ERR_FLASH_PROTECTED);
    EXPECT_EQ(flash->Programs() + flash->Erases(), changes);
    EXPECT_TRUE(StatusWrites().empty());
    // CMP: all but the top 64th protected; the top 64th is free.
    UseCommon(6, 0x04);
    flash->SetStatusRegister(2, 0x42);
    EXPECT_EQ(layer.Write(8 * kMiB - 0x1000, image.data(), image.size()), SUCCESS);
    EXPECT_EQ(layer.Write(8 * kMiB - 0x20001, image.data(), 1), ERR_FLASH_PROTECTED);
}

TEST_F(FlashProtect, AChangeOfRangesIsRefusedWholeWhenOneOfThemIsProtected) {
    UseCommon(6, 0x24);  // the bottom 128 KiB
    const ByteVector image(0x21000, 0x5A);
    const std::vector<SpiFlashRange> ranges{{0x20000, 0x1000}, {0x1F000, 0x10}};
    const ByteVector before = Memory(0x1F000, 0x2000);
    EXPECT_EQ(layer.Write(ranges, image.data(), image.size()), ERR_FLASH_PROTECTED);
    EXPECT_EQ(layer.Erase(ranges), ERR_FLASH_PROTECTED);
    EXPECT_EQ(flash->Programs() + flash->Erases(), 0u);
    EXPECT_EQ(Memory(0x1F000, 0x2000), before);
    // Cleared for the change of both, once, and set back.
    SpiFlashOptions options;
    options.clearProtection = true;
    ASSERT_EQ(layer.Write(ranges, image.data(), image.size(), options), SUCCESS);
    EXPECT_EQ(Memory(0x20000, 0x1000), ByteVector(0x1000, 0x5A));
    EXPECT_EQ(Memory(0x1F000, 0x10), ByteVector(0x10, 0x5A));
    EXPECT_EQ(flash->StatusRegister(1), 0x24);
    EXPECT_EQ(StatusWrites(), (Writes{{0x01, 2}, {0x01, 2}}));
}

TEST_F(FlashProtect, ClearedForTheChangeAndSetBackAsItWas) {
    UseCommon(6, 0x24, 0x60);
    SpiFlashOptions options;
    options.clearProtection = true;
    const ByteVector image(0x3000, 0x11);
    ASSERT_EQ(layer.Write(0x800, image.data(), image.size(), options), SUCCESS);
    EXPECT_EQ(Memory(0x800, image.size()), image);
    EXPECT_EQ((std::array<std::uint8_t, 3>{flash->StatusRegister(1), flash->StatusRegister(2),
                                           flash->StatusRegister(3)}),
              (std::array<std::uint8_t, 3>{0x24, 0x02, 0x60}));
    EXPECT_TRUE(flash->Protected(0, 1));
    // Cleared with SR1 alone (SR2, QE in it, untouched), then set back the same way.
    EXPECT_EQ(StatusWrites(), (Writes{{0x01, 2}, {0x01, 2}}));

    // Set back also when the change fails: here a cancel in the middle.
    options.progress = [](SpiFlashPhase phase, std::uint64_t, std::uint64_t) {
        return phase != SpiFlashPhase::Program;
    };
    const ByteVector other(0x3000, 0x22);
    EXPECT_EQ(layer.Write(0x800, other.data(), other.size(), options), ERR_FLASH_CANCELLED);
    EXPECT_EQ(flash->StatusRegister(1), 0x24);

    // Left cleared when asked.
    options.progress = {};
    options.restoreProtection = false;
    ASSERT_EQ(layer.Write(0x800, other.data(), other.size(), options), SUCCESS);
    EXPECT_EQ(flash->StatusRegister(1), 0x00);
    EXPECT_EQ(flash->StatusRegister(2), 0x02);
}

TEST_F(FlashProtect, ProtectionTheRegistersHoldStaysAndNothingChanges) {
    Flash::Config config = Config(8 * kMiB);
    config.jedecId = {0xEF, 0x40, 0x17};
    config.protection = Flash::Protection::Common;
    config.status = 0x84;  // SRP0 and the top 128 KiB
    config.writeProtectPin = true;
    Use(config);
    SpiFlashOptions options;
    options.clearProtection = true;
    const ByteVector image(16, 0x00);
    EXPECT_EQ(layer.Write(8 * kMiB - 16, image.data(), image.size(), options), ERR_FLASH_PROTECTED);
    EXPECT_EQ(flash->Programs() + flash->Erases(), 0u);
    EXPECT_EQ(flash->StatusRegister(1), 0x84);
    // Block locks in force: any change may meet them.
    UseCommon(6, 0x00, 0x04);
    EXPECT_EQ(layer.Write(0, image.data(), image.size()), ERR_FLASH_PROTECTED);
    ASSERT_EQ(layer.Write(0, image.data(), image.size(), options), SUCCESS);
    EXPECT_EQ(flash->StatusRegister(3), 0x04);  // set back
}

}  // namespace
}  // namespace Tarvik::Test
