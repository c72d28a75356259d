// Changes the SPI transfer size in both copies of a simulated chip's settings and shows that
// the current copy governs the next transfer while the power-up copy waits for a power cycle.
#include <tarvik/DevFunctions.h>
#include <tarvik/DevIO.h>
#include <tarvik/DevSettings.h>
#include <tarvik/sim/SimHost.h>

#include <cstdio>

int main() {
    using Tarvik::DllConstants;
    Tarvik::Sim::SimHost sim;
    const auto chip = sim.AddChip(0x1234, 0x5678);
    Tarvik::Sim::ScopedHost use(sim);
    Tarvik::DevSettings settings(0x1234, 0x5678);

    if (const int r = settings.SetSpiTxferSize(DllConstants::BOTH, 6); r != 0) {
        std::fprintf(stderr, "SetSpiTxferSize: %d\n", r);
        return 1;
    }
    if (const int r = settings.SetSpiBitRate(DllConstants::PWRUP_DEFAULTS_ONLY, 4000000); r != 0) {
        std::fprintf(stderr, "SetSpiBitRate: %d\n", r);
        return 1;
    }
    std::printf("transfer size: current %d, power-up %d\n",
                settings.GetSpiTxferSize(DllConstants::CURRENT_SETTINGS_ONLY),
                settings.GetSpiTxferSize(DllConstants::PWRUP_DEFAULTS_ONLY));
    std::printf("bit rate:      current %d, power-up %d\n",
                settings.GetSpiBitRate(DllConstants::CURRENT_SETTINGS_ONLY),
                settings.GetSpiBitRate(DllConstants::PWRUP_DEFAULTS_ONLY));

    const std::uint8_t tx[6] = {1, 2, 3, 4, 5, 6};
    std::uint8_t rx[6] = {};
    Tarvik::DevFunctions functions;
    const int r = functions.TxferSpiData(tx, rx);
    std::printf("transfer of 6 bytes through the loopback: %d, last byte %d\n", r, rx[5]);

    sim.Chip(chip).PowerCycle();
    std::printf("after a power cycle the current bit rate is %d\n",
                settings.GetSpiBitRate(DllConstants::CURRENT_SETTINGS_ONLY));
    return r;
}
