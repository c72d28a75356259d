// What the flash benchmarks drive: a simulated chip with an SPI NOR flash on its bus whose busy
// times pass on the host's clock, the process-wide link on it and the flash layer over it.
#pragma once

#include "support/ChipHost.h"

#include <tarvik/DevSettings.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SimHost.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <cstdint>
#include <memory>

namespace Tarvik::Bench {

struct FlashChip {
    // A flash of `size` bytes; the caller sets the link up, then connects (Connect).
    explicit FlashChip(std::uint64_t size) {
        Sim::SpiNorFlash::Config config;
        config.size = static_cast<std::size_t>(size);
        config.busyStatusReads = 0;
        flash = std::make_shared<Sim::SpiNorFlash>(config);
        flash->SetClock([this] { return sim.NowUs(); });
        sim.Chip(chip).Attach(flash);
    }
    FlashChip(const FlashChip&) = delete;
    FlashChip& operator=(const FlashChip&) = delete;
    void Connect() { settings.GetConnectionStatus(); }

    Sim::SimHost sim;
    Sim::SimHost::DeviceId chip = sim.AddChip(kVid, kPid);
    Sim::ScopedHost use{sim};
    DevSettings settings{kVid, kPid};
    std::shared_ptr<Sim::SpiNorFlash> flash;
    SpiFlash layer;
};

}  // namespace Tarvik::Bench
