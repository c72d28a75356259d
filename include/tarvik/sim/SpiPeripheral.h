// What sits on the simulated chip's SPI bus. The chip selects the peripheral at the start of a
// transaction, clocks every byte through Exchange and deselects it after the transaction's last
// byte (the configured transfer size) or on a cancel. Ready-made models: SpiLoopback below (the
// default) and SpiNorFlash (<tarvik/sim/SpiNorFlash.h>).
#pragma once

#include <cstdint>

namespace Tarvik::Sim {

class SpiPeripheral {
public:
    virtual ~SpiPeripheral() = default;
    virtual void Select() {}
    // One byte out on MOSI, the byte the peripheral drives on MISO back.
    virtual std::uint8_t Exchange(std::uint8_t mosi) = 0;
    virtual void Deselect() {}
};

// MISO wired to MOSI: every byte comes back as it was sent.
class SpiLoopback final : public SpiPeripheral {
public:
    std::uint8_t Exchange(std::uint8_t mosi) override { return mosi; }
};

}  // namespace Tarvik::Sim
