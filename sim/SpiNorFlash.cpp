/*
 * Simulates a serial NOR flash chip, byte by byte. A transaction is Select, then Exchange for each
 * byte, then Deselect. The first byte is the opcode, from which Begin sets the layout of what
 * follows. Reads answer inside Exchange, while programs, erases, status writes and mode switches
 * wait for Commit, which Deselect calls. An accepted change ends in StartBusy, which clears the
 * write-enable latch and makes the chip ignore everything but status reads for a while. The
 * contents live in a sparse block store, and the discovery table is built once, from the
 * configuration.
 */
#include <tarvik/sim/SpiNorFlash.h>

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <utility>

namespace Tarvik::Sim {

namespace {
constexpr std::uint8_t kIdle = 0xFF;  // MISO when the flash drives nothing
// The reach of three address bytes, 2^24. Auto addressing offers 4-byte addresses only above this,
// so a flash of exactly 16 MiB stays 3-byte.
constexpr std::size_t kThreeByteLimit = std::size_t{16} << 20;
constexpr std::size_t kProtectUnit = 64 * 1024;

// Where the SFDP area keeps its tables.
constexpr std::size_t kSfdpBasicTable = 0x30;
constexpr std::size_t kSfdpBasicDwords = 16;
// Must lie past the basic table, which ends at 0x30 + 4 * 16 = 0x70, and its 8 bytes must fit in
// the area size below.
constexpr std::size_t kSfdpFourByteTable = 0x80;
constexpr std::size_t kSfdpFourByteDwords = 2;
constexpr std::size_t kSfdpAreaSize = 0x100;

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12. The
// caller must leave four bytes of room at the offset.
void PutDword(std::vector<std::uint8_t>& area, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        area[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Rounds down to a whole exponent: 4096 has a bit width of 13 and gives 12. The value must not be
// zero.
std::uint32_t Log2(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::bit_width(value) - 1);
}

// A typical time as the basic table gives it: a count of 1 to 32 of the first of `units` (in
// microseconds) that it fits, rounded up; the field is the count - 1 and the unit's index above it.
std::uint32_t TimeField(std::uint64_t us, std::initializer_list<std::uint64_t> units,
                        unsigned countBits) {
    // With 45000 us and units of 1000 and 16000, the first needs a count of 45, which is too many,
    // and the second needs 3, so the field is (3 - 1) | 1 << 5 = 34. A time of zero counts as 1,
    // and one too long for the last unit is held at 32.
    std::uint32_t index = 0;
    for (const std::uint64_t unit : units) {
        const std::uint64_t count = std::max<std::uint64_t>(1, (us + unit - 1) / unit);
        if (count <= 32 || index + 1 == units.size()) {
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 32) - 1) |
                   index << countBits;
        }
        ++index;
    }
    return 0;
}

// The status bits of each register that its layout gives meaning to (and a write may change).
std::array<std::uint8_t, 3> WritableBits(SpiNorFlash::Protection protection) {
    using F = SpiNorFlash;
    // Legacy has a single register, so the zero masks keep the other two at 0. WIP and WEL are not
    // stored through these masks: Status() adds them from the live state.
    if (protection == F::Protection::Legacy) {
        return {F::kStatusBp | F::kStatusSrwd, 0, 0};
    }
    return {F::kSr1Bp | F::kSr1Tb | F::kSr1Sec | F::kSr1Srp0,
            F::kSr2Srp1 | F::kSr2Qe | F::kSr2Lb | F::kSr2Cmp, F::kSr3Wps | 0x60};
}

// The SFDP header, the basic flash parameter table and, for a flash with 4-byte opcodes, the
// 4-byte address instruction table, as the flash's configuration describes them.
std::vector<std::uint8_t> BuildSfdp(const SpiNorFlash::Config& c, SpiNorFlash::Addressing mode) {
    using Addressing = SpiNorFlash::Addressing;
    // The same condition as fourByteSet in Begin. The two must agree, or the table would announce
    // opcodes that the flash does not obey.
    const bool fourByteTable = mode == Addressing::ThreeOrFour && c.fourByteOpcodes;
    std::vector<std::uint8_t> area(kSfdpAreaSize, 0xFF);
    area[0] = 'S';
    area[1] = 'F';
    area[2] = 'D';
    area[3] = 'P';
    area[4] = 0x06;                   // minor revision
    area[5] = 0x01;                   // major revision
    area[6] = fourByteTable ? 1 : 0;  // parameter headers - 1
    area[7] = 0xFF;                   // legacy access protocol
    const auto header = [&](std::size_t at, std::uint8_t idLow, std::size_t dwords,
                            std::size_t pointer) {
        area[at] = idLow;
        area[at + 1] = 0x06;
        area[at + 2] = 0x01;
        area[at + 3] = static_cast<std::uint8_t>(dwords);
        area[at + 4] = static_cast<std::uint8_t>(pointer);
        area[at + 5] = static_cast<std::uint8_t>(pointer >> 8);
        area[at + 6] = static_cast<std::uint8_t>(pointer >> 16);
        area[at + 7] = 0xFF;  // ID MSB: a table of the JEDEC standard
    };
    header(8, 0x00, kSfdpBasicDwords, kSfdpBasicTable);
    if (fourByteTable) {
        header(16, 0x84, kSfdpFourByteDwords, kSfdpFourByteTable);
    }

    // Fields that are not set below must read as 0, not as the 0xFF of the unused area around the
    // table.
    std::fill_n(area.begin() + kSfdpBasicTable, 4 * kSfdpBasicDwords, 0);
    std::uint8_t opcode4k = 0xFF;
    // 0xFF stands for no 4 KiB erase. It also selects the low two bits of the first dword below,
    // 01 with such an erase and 11 without.
    for (const SpiNorFlash::EraseType& type : c.eraseTypes) {
        if (type.size == 4096) {
            opcode4k = type.opcode;
        }
    }
    const std::uint32_t addressBytes = mode == Addressing::ThreeByte     ? 0
                                       : mode == Addressing::ThreeOrFour ? 1
                                                                         : 2;
    PutDword(area, kSfdpBasicTable,
             0xFF800000u | addressBytes << 17 | std::uint32_t{opcode4k} << 8 |
                 (c.pageSize >= 64 ? 0x4u : 0u) | (opcode4k != 0xFF ? 0x1u : 0x3u));
    // Up to 2^31 bits the field is the bit count - 1, so 16 MiB gives 0x07FFFFFF. Above that it is
    // the exponent with the top bit set, so 512 MiB, 2^32 bits, gives 0x80000020.
    const std::uint64_t bits = std::uint64_t{c.size} * 8;
    PutDword(area, kSfdpBasicTable + 4,
             bits <= (std::uint64_t{1} << 31) ? static_cast<std::uint32_t>(bits - 1)
                                              : 0x80000000u | Log2(bits));
    // The table has four slots of two bytes, the size's exponent and then the opcode, so 64 KiB is
    // stored as 16. Begin still obeys erase types after the fourth, but they are not listed here.
    for (std::size_t i = 0; i < 4 && i < c.eraseTypes.size(); ++i) {
        const std::size_t at = kSfdpBasicTable + 28 + 2 * i;
        area[at] = static_cast<std::uint8_t>(Log2(c.eraseTypes[i].size));
        area[at + 1] = c.eraseTypes[i].opcode;
    }
    // Typical times: each erase type's (and a maximum of 4 times that), a page program's and a
    // chip erase's.
    std::uint32_t eraseTimes = 1;
    // Each slot takes 7 bits, 5 of count and 2 of unit, from bit 4 up, so the fourth ends at bit
    // 31. The low four bits hold the multiplier for the maximum, where 1 means 2 * (1 + 1) = 4.
    for (std::size_t i = 0; i < 4 && i < c.eraseTypes.size(); ++i) {
        eraseTimes |= TimeField(c.eraseTypes[i].timeUs, {1000, 16000, 128000, 1000000}, 5)
                      << (4 + 7 * i);
    }
    PutDword(area, kSfdpBasicTable + 36, eraseTimes);
    // The product is taken before the shift, so a flash that is not a whole number of MiB keeps
    // its share: 512 KiB at 400000 us per MiB gives 200000 us. The 64-bit type keeps the product
    // from overflowing.
    const std::uint64_t chipEraseUs = std::uint64_t{c.chipEraseUsPerMiB} * c.size >> 20;
    // The program time has only two units, so its field is 6 bits wide. 700 us needs 88 counts of
    // 8 us, too many, so it becomes 11 of 64 us: 10 | 1 << 5 = 42.
    PutDword(area, kSfdpBasicTable + 40,
             1 | Log2(c.pageSize) << 4 | TimeField(c.programUs, {8, 64}, 5) << 8 |
                 TimeField(chipEraseUs, {16000, 256000, 4000000, 64000000}, 5) << 24);
    if (c.protection == SpiNorFlash::Protection::Common) {
        PutDword(area, kSfdpBasicTable + 56, std::uint32_t{c.quadEnableRequirement & 7u} << 20);
    }
    std::uint32_t enter = 0;
    std::uint32_t exit = 0;
    if (mode == Addressing::ThreeOrFour && c.enterExitFourByte) {
        enter |= 0x01;  // 0xB7
        exit |= 0x001;  // 0xE9
    }
    if (fourByteTable) {
        enter |= 0x20;  // a 4-byte instruction set of its own
    }
    if (mode == Addressing::FourByteOnly) {
        enter |= 0x40;  // always 4-byte addresses
    }
    PutDword(area, kSfdpBasicTable + 60, enter << 24 | exit << 14);

    if (fourByteTable) {
        std::uint32_t supported = 0x1 | 0x40;  // 0x13 read, 0x12 page program
        std::uint32_t opcodes = 0xFFFFFFFFu;
        // Slot i has support bit 9 + i and opcode byte i, in the order of the basic table. With
        // 0x21 in slot 0 alone, the dwords are 0x241 and 0xFFFFFF21. A slot without a 4-byte
        // opcode keeps 0xFF.
        for (std::size_t i = 0; i < 4 && i < c.eraseTypes.size(); ++i) {
            if (c.eraseTypes[i].opcode4 != 0) {
                supported |= 1u << (9 + i);
                opcodes &= ~(0xFFu << (8 * i));
                opcodes |= std::uint32_t{c.eraseTypes[i].opcode4} << (8 * i);
            }
        }
        PutDword(area, kSfdpFourByteTable, supported);
        PutDword(area, kSfdpFourByteTable + 4, opcodes);
    }
    return area;
}
}  // namespace

// Blocks are keyed by the offset of their first byte. One that is missing reads as the fill value
// and is not created.
std::uint8_t FlashMemory::operator[](std::size_t index) const {
    const auto block = blocks_.find(index / kBlockSize * kBlockSize);
    return block == blocks_.end() ? fill_ : block->second[index % kBlockSize];
}

// Creates the block even if the caller only reads through the reference, so readers should go
// through the const overload. The index must be below the size, which is not checked.
std::uint8_t& FlashMemory::operator[](std::size_t index) {
    return Block(index / kBlockSize * kBlockSize)[index % kBlockSize];
}

// The offset must be a multiple of kBlockSize and below size_. A new block starts as all fill
// value, and the last one is cut short when the size is not a multiple of kBlockSize.
std::vector<std::uint8_t>& FlashMemory::Block(std::size_t offset) {
    auto [block, added] = blocks_.try_emplace(offset);
    if (added) {
        block->second.assign(std::min(kBlockSize, size_ - offset), fill_);
    }
    return block->second;
}

void FlashMemory::assign(std::size_t size, std::uint8_t value) {
    size_ = size;
    fill_ = value;
    blocks_.clear();
}

FlashMemory::FlashMemory(const std::vector<std::uint8_t>& bytes) : FlashMemory(bytes.size()) {
    for (std::size_t offset = 0; offset < bytes.size(); offset += kBlockSize) {
        const std::size_t end = std::min(bytes.size(), offset + kBlockSize);
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto last = bytes.begin() + static_cast<std::ptrdiff_t>(end);
        // Blocks of nothing but 0xFF are left out, which relies on the size constructor using 0xFF
        // as the fill value.
        if (std::any_of(first, last, [](std::uint8_t b) { return b != 0xFF; })) {
            Block(offset).assign(first, last);
        }
    }
}

// Covers the half-open range from begin to end, cut at the size, one block's part per pass. An
// empty or reversed range does nothing.
void FlashMemory::Fill(std::size_t begin, std::size_t end, std::uint8_t value) {
    end = std::min(end, size_);
    while (begin < end) {
        const std::size_t offset = begin / kBlockSize * kBlockSize;
        const std::size_t stop = std::min(end, offset + kBlockSize);
        // The inner minimum lets a short last block count as whole. Dropping whole blocks means
        // that erasing a large flash frees storage instead of filling it.
        if (begin == offset && stop == std::min(size_, offset + kBlockSize) && value == fill_) {
            blocks_.erase(offset);  // a whole block back to the fill value
        } else {
            std::vector<std::uint8_t>& block = Block(offset);
            std::fill(block.begin() + static_cast<std::ptrdiff_t>(begin - offset),
                      block.begin() + static_cast<std::ptrdiff_t>(stop - offset), value);
        }
        begin = stop;
    }
}

void FlashMemory::Write(std::size_t offset, const std::uint8_t* data, std::size_t n) {
    // Data past the end is dropped. Comparing n with the room left avoids an overflow in offset +
    // n. Bytes are replaced outright here, whereas a page program in Commit can only clear bits.
    const std::size_t end = offset < size_ ? offset + std::min(n, size_ - offset) : offset;
    for (std::size_t at = offset; at < end;) {
        const std::size_t block = at / kBlockSize * kBlockSize;
        const std::size_t stop = std::min(end, block + kBlockSize);
        std::copy(data + (at - offset), data + (stop - offset),
                  Block(block).begin() + static_cast<std::ptrdiff_t>(at - block));
        at = stop;
    }
}

bool FlashMemory::operator==(const FlashMemory& other) const {
    if (size_ != other.size_) {
        return false;
    }
    // With different fill values a missing block means different bytes on each side, so both are
    // expanded in full.
    if (fill_ != other.fill_) {
        return Bytes() == other.Bytes();
    }
    // Block by block: the same block of the other, or its fill value where it has none.
    const auto covered = [](const FlashMemory& a, const FlashMemory& b) {
        for (const auto& [offset, block] : a.blocks_) {
            const auto same = b.blocks_.find(offset);
            if (same != b.blocks_.end()
                    ? block != same->second
                    : std::any_of(block.begin(), block.end(),
                                  [&](std::uint8_t v) { return v != b.fill_; })) {
                return false;
            }
        }
        return true;
    };
    // Both directions are needed, since one pass sees only the blocks that its first argument
    // stores. A stored block holding only the fill value equals a missing one.
    return covered(*this, other) && covered(other, *this);
}

std::vector<std::uint8_t> FlashMemory::Bytes() const {
    std::vector<std::uint8_t> bytes(size_, fill_);
    for (const auto& [offset, block] : blocks_) {
        std::copy(block.begin(), block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return bytes;
}

SpiNorFlash::SpiNorFlash() : SpiNorFlash(Config{}) {}

// The initialisers read config_ and addressing_, so the class must declare those two before the
// members that use them. The page latch has at least one byte because Exchange and Commit divide
// by its size.
SpiNorFlash::SpiNorFlash(Config config)
    : config_(std::move(config)),
      addressing_(config_.addressing != Addressing::Auto ? config_.addressing
                  : config_.size > kThreeByteLimit       ? Addressing::ThreeOrFour
                                                         : Addressing::ThreeByte),
      memory_(std::clamp<std::size_t>(config_.size, 1, kMaxSize)),
      status_{static_cast<std::uint8_t>(config_.status & WritableBits(config_.protection)[0]),
              static_cast<std::uint8_t>(config_.status2 & WritableBits(config_.protection)[1]),
              static_cast<std::uint8_t>(config_.status3 & WritableBits(config_.protection)[2])},
      fourByteMode_(addressing_ == Addressing::FourByteOnly),
      pageLatch_(std::max<std::size_t>(config_.pageSize, 1), kIdle) {
    if (config_.sfdp) {
        sfdp_ = BuildSfdp(config_, addressing_);
    }
}

// Busy and write-enable are computed on each call, never kept in status_. Calling this does not
// use up a busy read; StatusRead does that.
std::uint8_t SpiNorFlash::Status() const {
    std::uint8_t status = status_[0];
    if (Busy()) {
        status |= kStatusWip;
    }
    if (wel_) {
        status |= kStatusWel;
    }
    return status;
}

// Sets the register directly, past StatusLocked and the write-enable rule, and also sets or clears
// the latch from the WEL bit. A WIP bit in the value is dropped.
void SpiNorFlash::SetStatus(std::uint8_t status) {
    status_[0] = status & WritableBits(config_.protection)[0];
    wel_ = (status & kStatusWel) != 0;
}

unsigned SpiNorFlash::Registers() const {
    return config_.protection == Protection::Legacy ? 1
                                                    : std::clamp(config_.statusRegisters, 1u, 3u);
}

// Registers count from 1, while status_ counts from 0. One that this flash does not have reads as
// 0.
std::uint8_t SpiNorFlash::StatusRegister(unsigned index) const {
    if (index == 1) {
        return Status();
    }
    return index >= 2 && index <= Registers() ? status_[index - 1] : 0;
}

void SpiNorFlash::SetStatusRegister(unsigned index, std::uint8_t value) {
    // Index 1 is ignored here, as SetStatus handles that register.
    if (index >= 2 && index <= Registers()) {
        status_[index - 1] = value & WritableBits(config_.protection)[index - 1];
    }
}

// The memory and the other status bits survive, being non-volatile. Only the latch, the busy
// state, the address mode and a lock that lasts until power-up are reset.
void SpiNorFlash::PowerCycle() {
    wel_ = false;
    busyReadsLeft_ = 0;
    busyUntilUs_ = 0;
    fourByteMode_ = addressing_ == Addressing::FourByteOnly;
    if (config_.protection == Protection::Common && (status_[0] & kSr1Srp0) == 0 &&
        (status_[1] & kSr2Srp1) != 0) {
        status_[1] &= static_cast<std::uint8_t>(~kSr2Srp1);  // the lock until power-up ends
    }
}

// Both measures must have run out: the count of status reads and, if there is a clock, the time.
bool SpiNorFlash::Busy() const { return busyReadsLeft_ > 0 || (clock_ && clock_() < busyUntilUs_); }

void SpiNorFlash::StartBusy(std::uint64_t us) {
    // Clearing the latch here means each accepted change needs a new write enable.
    wel_ = false;
    busyReadsLeft_ = config_.busyStatusReads;
    busyUntilUs_ = clock_ ? clock_() + us : 0;
}

std::uint8_t SpiNorFlash::StatusRead() {
    // The status is taken before the count drops, so without a clock a count of 3 gives exactly
    // three busy answers and then a ready one.
    const std::uint8_t status = Status();
    if (busyReadsLeft_ > 0) {
        --busyReadsLeft_;
    }
    return status;
}

void SpiNorFlash::Select() {
    selected_ = true;
    ignored_ = false;
    clocked_ = 0;
    opcode_ = 0;
    kind_ = Kind::None;
    address_ = 0;
    dataBytes_ = 0;
    // A latch byte that the host never sends stays 0xFF, and ANDing that into the memory in Commit
    // changes nothing.
    std::fill(pageLatch_.begin(), pageLatch_.end(), kIdle);
}

// What the opcode makes of the bytes that follow it.
void SpiNorFlash::Begin(std::uint8_t opcode) {
    const bool fourByteSet = addressing_ == Addressing::ThreeOrFour && config_.fourByteOpcodes;
    const std::size_t modeBytes = fourByteMode_ ? 4 : 3;
    // Defaults for commands with an address; the branches below override them. Opcodes such as
    // write enable or read ID keep Kind::None, as Exchange and Commit recognise them by the opcode
    // itself.
    addressBytes_ = modeBytes;
    dummyBytes_ = 0;
    kind_ = Kind::None;
    if (opcode == kRead) {
        kind_ = Kind::Read;
    } else if (opcode == kPageProgram) {
        kind_ = Kind::Program;
    } else if (fourByteSet && opcode == kRead4) {
        kind_ = Kind::Read;
        addressBytes_ = 4;
    } else if (fourByteSet && opcode == kPageProgram4) {
        kind_ = Kind::Program;
        addressBytes_ = 4;
    } else if (opcode == kReadSfdp && config_.sfdp) {
        kind_ = Kind::Sfdp;
        addressBytes_ = 3;
        dummyBytes_ = 1;
    } else if (opcode == kWriteStatus || (Registers() >= 2 && opcode == kWriteStatus2) ||
               (Registers() >= 3 && opcode == kWriteStatus3)) {
        kind_ = Kind::WriteStatus;
        addressBytes_ = 0;
        statusFirst_ = opcode == kWriteStatus ? 0 : opcode == kWriteStatus2 ? 1 : 2;
    } else if ((Registers() >= 2 && opcode == kReadStatus2) ||
               (Registers() >= 3 && opcode == kReadStatus3)) {
        kind_ = Kind::ReadRegister;
        addressBytes_ = 0;
    }
    // Runs after the fixed opcodes, so an erase type with the same opcode replaces their kind, and
    // a later type replaces an earlier one. If both of a type's opcodes match, the 4-byte address
    // wins.
    for (const EraseType& type : config_.eraseTypes) {
        const bool four = fourByteSet && type.opcode4 != 0 && opcode == type.opcode4;
        if (opcode == type.opcode || four) {
            kind_ = Kind::Erase;
            addressBytes_ = four ? 4 : modeBytes;
            eraseSize_ = type.size;
            eraseUs_ = type.timeUs;
        }
    }
}

std::uint8_t SpiNorFlash::Exchange(std::uint8_t mosi) {
    if (!selected_) {
        return kIdle;
    }
    const std::size_t index = clocked_++;
    if (index == 0) {
        opcode_ = mosi;
        // Decided once, on the opcode. A command that begins while the flash is busy stays ignored
        // to its end, even if the busy time runs out meanwhile.
        ignored_ = Busy() && opcode_ != kReadStatus &&
                   !(Registers() >= 2 && opcode_ == kReadStatus2) &&
                   !(Registers() >= 3 && opcode_ == kReadStatus3);
        if (!ignored_) {
            Begin(opcode_);
        }
        return kIdle;
    }
    if (ignored_) {
        return kIdle;
    }
    // Each further byte takes a fresh status, so a host can poll within one transaction and count
    // down the busy reads.
    if (opcode_ == kReadStatus) {
        return StatusRead();
    }
    if (opcode_ == kReadId) {
        return index <= config_.jedecId.size() ? config_.jedecId[index - 1] : kIdle;
    }
    if (kind_ == Kind::None) {
        return kIdle;
    }
    // Address bytes arrive high byte first: 01 02 03 becomes 0x010203.
    if (index <= addressBytes_) {
        address_ = (address_ << 8) | mosi;
        return kIdle;
    }
    if (index <= addressBytes_ + dummyBytes_) {
        return kIdle;
    }
    // The extra 1 is the opcode. The first data byte of a 3-byte read has index 4 and offset 0;
    // with the dummy byte of an SFDP read it has index 5.
    const std::size_t offset = index - addressBytes_ - dummyBytes_ - 1;
    switch (kind_) {
    case Kind::Read:
        return std::as_const(memory_)[Wrap(address_ + offset)];  // a read stores nothing
    case Kind::Sfdp:
        return address_ + offset < sfdp_.size() ? sfdp_[address_ + offset] : kIdle;
    case Kind::Program: {
        const std::size_t page = pageLatch_.size();
        // Data runs round within the page. With 256-byte pages and address 0x1FE, four bytes land
        // at 254, 255, 0 and 1, and data beyond a full page overwrites the earliest.
        pageLatch_[(address_ % page + dataBytes_) % page] = mosi;
        ++dataBytes_;
        break;
    }
    case Kind::WriteStatus:
        // Keeps the index inside the three-byte array, as Registers() is at most 3. Surplus bytes
        // are counted but not stored, and WriteRegisters stops at the last register.
        if (statusFirst_ + dataBytes_ < Registers()) {
            statusBytes_[dataBytes_] = mosi;
        }
        ++dataBytes_;
        break;
    case Kind::ReadRegister:
        return status_[opcode_ == kReadStatus2 ? 1 : 2];
    default:
        break;
    }
    return kIdle;
}

void SpiNorFlash::Deselect() {
    // An ignored command or one without any byte changes nothing, and clearing selected_ keeps a
    // second Deselect from committing again.
    if (selected_ && !ignored_ && clocked_ > 0) {
        Commit();
    }
    selected_ = false;
}

// True if any byte of the half-open range is protected, so a chip erase is refused when even one
// block is covered.
bool SpiNorFlash::Protected(std::size_t begin, std::size_t end) const {
    const std::size_t size = memory_.size();
    if (begin >= end || begin >= size) {
        return false;
    }
    if (config_.protection == Protection::Legacy) {
        const unsigned bp = (status_[0] & kStatusBp) >> 2;
        if (bp == 0) {
            return false;
        }
        // Covers the top of the memory, doubling with each step: BP 3 gives 64 KiB << 2 = 256 KiB,
        // from 0x7C0000 on in an 8 MiB flash. Values from 13 up mean everything.
        const std::size_t covered = bp >= 13 ? size : std::min(size, kProtectUnit << (bp - 1));
        return end > size - covered;
    }
    if ((status_[2] & kSr3Wps) != 0) {
        return true;  // every block's own lock, set as after power-up
    }
    // The share of the memory that BP, SEC and TB name, then CMP: the rest instead.
    const unsigned bp = (status_[0] & kSr1Bp) >> 2;
    std::size_t share = 0;
    if (bp == 7) {
        share = size;
    } else if (bp > 0 && (status_[0] & kSr1Sec) != 0) {
        share = std::min<std::size_t>(std::size_t{4096} << (bp - 1), 32768);
    } else if (bp > 0) {
        // The step is 1/64 of the memory but at least 64 KiB. At 8 MiB it is 128 KiB, so BP 3
        // covers 512 KiB; at 2 MiB it is 64 KiB.
        share = std::max(kProtectUnit, size / 64) << (bp - 1);
    }
    share = std::min(share, size);
    const bool bottom = (status_[0] & kSr1Tb) != 0;
    std::size_t low = bottom ? 0 : size - share;
    std::size_t high = bottom ? share : size;
    // The complement turns no share into the whole memory and a full share into an empty range,
    // which the low < high test below reports as unprotected.
    if ((status_[1] & kSr2Cmp) != 0) {
        low = bottom ? share : 0;
        high = bottom ? size : size - share;
    }
    return low < high && begin < high && end > low;
}

bool SpiNorFlash::StatusLocked() const {
    if (config_.protection == Protection::Legacy) {
        return (status_[0] & kStatusSrwd) != 0 && config_.writeProtectPin;
    }
    const bool srp0 = (status_[0] & kSr1Srp0) != 0;
    const bool srp1 = (status_[1] & kSr2Srp1) != 0;
    if (srp1) {
        return true;  // until power-up (SRP0 0), or for good (SRP0 1)
    }
    // With QE set the write-protect pin is a data line.
    return srp0 && config_.writeProtectPin && (status_[1] & kSr2Qe) == 0;
}

// The data bytes of a status write into the registers from statusFirst_ on: only the bits of
// each register's layout, and a security register lock once set stays set.
void SpiNorFlash::WriteRegisters(std::size_t count) {
    const std::array<std::uint8_t, 3> writable = WritableBits(config_.protection);
    // Select does not clear statusBytes_, so only the first count entries belong to this command.
    // The copy lets the second byte be forced to 0 below.
    std::array<std::uint8_t, 3> bytes = statusBytes_;
    if (statusFirst_ == 0 && count == 1 && Registers() >= 2 &&
        config_.protection == Protection::Common && config_.quadEnableRequirement == 1) {
        bytes[1] = 0;  // such a part clears SR2 on a one-byte write
        count = 2;
    }
    for (std::size_t i = 0; i < count && statusFirst_ + i < Registers(); ++i) {
        const std::size_t reg = statusFirst_ + i;
        // Bits outside the layout keep their current value whatever the host sends.
        std::uint8_t value =
            static_cast<std::uint8_t>((bytes[i] & writable[reg]) | (status_[reg] & ~writable[reg]));
        if (reg == 1 && config_.protection == Protection::Common) {
            value |= status_[1] & kSr2Lb;
        }
        status_[reg] = value;
    }
}

void SpiNorFlash::Commit() {
    // clocked_ includes the opcode, so exceeding addressBytes_ means the whole address has
    // arrived. A 3-byte erase needs four bytes.
    const bool addressed = clocked_ > addressBytes_;
    switch (opcode_) {
    case kWriteEnable:
        wel_ = true;
        return;
    case kWriteDisable:
        wel_ = false;
        return;
    case kChipErase:
    case kChipEraseAlt:
        // The latch is cleared only by StartBusy here, so a refused erase leaves it set and the
        // flash ready.
        if (wel_ && !Protected(0, memory_.size())) {
            memory_.Fill(0, memory_.size(), kIdle);
            StartBusy(std::uint64_t{config_.chipEraseUsPerMiB} * memory_.size() >> 20);
            ++erases_;
            erasedBytes_ += memory_.size();
        }
        return;
    case kEnter4Byte:
    case kExit4Byte:
        // Switching the address mode does not need the write-enable latch. It applies from the
        // next opcode, when Begin reads fourByteMode_.
        if (addressing_ == Addressing::ThreeOrFour && config_.enterExitFourByte) {
            fourByteMode_ = opcode_ == kEnter4Byte;
        }
        return;
    default:
        break;
    }
    if (!wel_) {
        return;
    }
    if (kind_ == Kind::WriteStatus && dataBytes_ > 0) {
        if (StatusLocked()) {
            // A locked status write still uses up the write enable, though the flash does not go
            // busy.
            wel_ = false;
            return;
        }
        WriteRegisters(dataBytes_);
        StartBusy(config_.writeStatusUs);
    } else if (kind_ == Kind::Program && addressed && dataBytes_ > 0) {
        const std::size_t pageSize = pageLatch_.size();
        const std::size_t page = Wrap(address_) / pageSize * pageSize;
        if (!Protected(page, page + pageSize)) {
            for (std::size_t i = 0; i < pageSize; ++i) {
                // Programming can only turn ones into zeros: 0xF0 with 0x3C leaves 0x30. Getting
                // ones back takes an erase.
                memory_[Wrap(page + i)] &= pageLatch_[i];
            }
            ++programs_;
            StartBusy(config_.programUs);
        }
    } else if (kind_ == Kind::Erase && addressed) {
        // Any address inside the block selects it: 0x12345 with 64 KiB blocks erases from 0x10000.
        // The end is cut at the memory's size, and erasedBytes_ counts only what was really
        // covered.
        const std::size_t block = Wrap(address_) / eraseSize_ * eraseSize_;
        const std::size_t end = std::min<std::size_t>(block + eraseSize_, memory_.size());
        if (!Protected(block, end)) {
            memory_.Fill(block, end, kIdle);
            ++erases_;
            erasedBytes_ += end - block;
            StartBusy(eraseUs_);
        }
    }
}

}  // namespace Tarvik::Sim
