#include <tarvik/sim/SpiNorFlash.h>

#include <algorithm>

namespace Tarvik::Sim {

namespace {
constexpr std::uint8_t kIdle = 0xFF;  // MISO when the flash drives nothing
}  // namespace

SpiNorFlash::SpiNorFlash() : SpiNorFlash(Config{}) {}

SpiNorFlash::SpiNorFlash(Config config)
    : config_(config), memory_(std::max<std::size_t>(config.size, 1), kIdle) {}

std::uint8_t SpiNorFlash::Status() const {
    std::uint8_t status = 0;
    if (busyReadsLeft_ > 0) {
        status |= kStatusWip;
    }
    if (wel_) {
        status |= kStatusWel;
    }
    return status;
}

std::uint8_t SpiNorFlash::StatusRead() {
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
    address_ = 0;
    dataBytes_ = 0;
    pageLatch_.fill(kIdle);
}

std::uint8_t SpiNorFlash::Exchange(std::uint8_t mosi) {
    if (!selected_) {
        return kIdle;
    }
    const std::size_t index = clocked_++;
    if (index == 0) {
        opcode_ = mosi;
        ignored_ = busyReadsLeft_ > 0 && opcode_ != kReadStatus;
        return kIdle;
    }
    if (ignored_) {
        return kIdle;
    }
    switch (opcode_) {
    case kReadStatus:
        return StatusRead();
    case kReadId:
        return index <= config_.jedecId.size() ? config_.jedecId[index - 1] : kIdle;
    case kRead:
    case kPageProgram:
    case kSectorErase:
        break;
    default:
        return kIdle;
    }
    if (index <= kAddressBytes) {
        address_ = (address_ << 8) | mosi;
        return kIdle;
    }
    if (opcode_ == kRead) {
        const std::size_t offset = index - kAddressBytes - 1;
        return memory_[Wrap(address_ + static_cast<std::uint32_t>(offset))];
    }
    if (opcode_ == kPageProgram) {
        const std::size_t column = (address_ % kPageSize + dataBytes_) % kPageSize;
        pageLatch_[column] = mosi;
        ++dataBytes_;
    }
    return kIdle;
}

void SpiNorFlash::Deselect() {
    if (selected_ && !ignored_ && clocked_ > 0) {
        Commit();
    }
    selected_ = false;
}

void SpiNorFlash::Commit() {
    const bool addressed = clocked_ > kAddressBytes;
    switch (opcode_) {
    case kWriteEnable:
        wel_ = true;
        break;
    case kWriteDisable:
        wel_ = false;
        break;
    case kPageProgram:
        if (wel_ && addressed && dataBytes_ > 0) {
            const std::size_t page = Wrap(address_) / kPageSize * kPageSize;
            for (std::size_t i = 0; i < kPageSize; ++i) {
                memory_[Wrap(static_cast<std::uint32_t>(page + i))] &= pageLatch_[i];
            }
            wel_ = false;
            busyReadsLeft_ = config_.busyStatusReads;
            ++programs_;
        }
        break;
    case kSectorErase:
        if (wel_ && addressed) {
            const std::size_t sector = Wrap(address_) / kSectorSize * kSectorSize;
            const std::size_t end = std::min(sector + kSectorSize, memory_.size());
            std::fill(memory_.begin() + static_cast<std::ptrdiff_t>(sector),
                      memory_.begin() + static_cast<std::ptrdiff_t>(end), kIdle);
            wel_ = false;
            busyReadsLeft_ = config_.busyStatusReads;
            ++erases_;
        }
        break;
    default:
        break;
    }
}

}  // namespace Tarvik::Sim
