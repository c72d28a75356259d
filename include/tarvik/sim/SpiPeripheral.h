/// @file
/// What sits on the simulated chip's SPI bus. The chip selects the peripheral at the start of a
/// transaction, clocks every byte through Exchange and deselects it after the transaction's last
/// byte (the configured transfer size) or on a cancel. Ready-made models: SpiLoopback below (the
/// default) and SpiNorFlash (<tarvik/sim/SpiNorFlash.h>).
#pragma once

#include <cstdint>

namespace Tarvik::Sim {

/// A device on the simulated SPI bus.
class SpiPeripheral {
public:
    /// Peripherals are used through this class.
    virtual ~SpiPeripheral() = default;
    /// Chip select goes active: a transaction starts. Does nothing by default.
    virtual void Select() {}
    /// Clocks one byte.
    /// @param mosi The byte the chip drives on MOSI.
    /// @return The byte the peripheral drives on MISO.
    virtual std::uint8_t Exchange(std::uint8_t mosi) = 0;
    /// Chip select goes inactive: the transaction ends. Does nothing by default.
    virtual void Deselect() {}
};

/// MISO wired to MOSI: every byte comes back as it was sent.
class SpiLoopback final : public SpiPeripheral {
public:
    /// Echoes the byte.
    /// @param mosi The byte sent.
    /// @return The same byte.
    std::uint8_t Exchange(std::uint8_t mosi) override { return mosi; }
};

}  // namespace Tarvik::Sim
