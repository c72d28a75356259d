// A simulated chip with an SPI NOR flash on its bus, the flash's busy times on the host's virtual
// clock, and a record of every SPI transaction the flash saw.
#pragma once

#include "SimFixture.h"

#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <memory>
#include <random>
#include <vector>

namespace Tarvik::Test {

using ByteVector = std::vector<std::uint8_t>;
using Flash = Sim::SpiNorFlash;

// Passes every byte to the flash and notes each transaction: its length, its first bytes (the
// opcode and the address) and the SPI mode the chip was in when it began.
class RecordingBus final : public Sim::SpiPeripheral {
public:
    RecordingBus(std::shared_ptr<Flash> flash, Sim::SimChip& chip) : flash_(flash), chip_(chip) {}
    static constexpr std::size_t kHead = 5;
    void Select() override {
        lengths.push_back(0);
        heads.emplace_back();
        modes.push_back(chip_.State().spiCurrent.spiMd);
        flash_->Select();
    }
    std::uint8_t Exchange(std::uint8_t mosi) override {
        if (!lengths.empty()) {
            ++lengths.back();
            if (heads.back().size() < kHead) {
                heads.back().push_back(mosi);
            }
        }
        return flash_->Exchange(mosi);
    }
    void Deselect() override { flash_->Deselect(); }

    std::vector<std::size_t> lengths;
    std::vector<std::vector<std::uint8_t>> heads;
    std::vector<std::uint8_t> modes;

private:
    std::shared_ptr<Flash> flash_;
    Sim::SimChip& chip_;
};

inline ByteVector RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    ByteVector bytes(n);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

class FlashTest : public SimTest {
protected:
    std::shared_ptr<Flash> flash;
    std::shared_ptr<RecordingBus> bus;
    SpiFlash layer;

    // A flash made from `config`, attached and clocked; the link connected.
    void Use(Flash::Config config, Sim::SimHost::DeviceId on) {
        flash = std::make_shared<Flash>(std::move(config));
        flash->SetClock([this] { return sim.NowMs() * 1000; });
        bus = std::make_shared<RecordingBus>(flash, sim.Chip(on));
        sim.Chip(on).Attach(bus);
        sim.Chip(on).SetBusyPolls(0);
    }
    void Use(Flash::Config config) {
        Use(std::move(config), chip);
        Connect();
    }
    static Flash::Config Config(std::size_t size = 64 * 1024) {
        Flash::Config config;
        config.size = size;
        config.busyStatusReads = 0;
        return config;
    }
    ByteVector Memory(std::size_t offset, std::size_t n) const {
        ByteVector bytes(n);
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i] = std::as_const(*flash).Memory()[offset + i];
        }
        return bytes;
    }
};

}  // namespace Tarvik::Test
