// Opts into the faster SPI transfers of <tarvik/ext/SpiPacing.h> and shows what they save on a
// simulated chip behind a modelled USB link (one report each way per 1 ms frame): the same
// bytes, in a third of the time.
#include <tarvik/DevFunctions.h>
#include <tarvik/DevIO.h>
#include <tarvik/DevSettings.h>
#include <tarvik/ext/SpiPacing.h>
#include <tarvik/sim/SimHost.h>

#include <cstdio>
#include <vector>

namespace {

// Milliseconds of link time that `transactions` transfers of the current size take.
double TimeTransfers(Tarvik::Sim::SimHost& sim, int transactions, std::vector<std::uint8_t>& rx) {
    Tarvik::DevFunctions functions;
    const std::vector<std::uint8_t> tx(rx.size(), 0x5A);
    const auto start = sim.NowUs();
    for (int i = 0; i < transactions; ++i) {
        if (const int r = functions.TxferSpiData(tx.data(), rx.data()); r != 0) {
            std::fprintf(stderr, "TxferSpiData: %d\n", r);
            return -1;
        }
    }
    return static_cast<double>(sim.NowUs() - start) / 1000;
}

}  // namespace

int main() {
    using Tarvik::DllConstants;
    namespace Ext = Tarvik::Ext;
    Tarvik::Sim::SimHost sim;
    sim.AddChip(0x1234, 0x5678);
    sim.SetLinkTiming(Tarvik::Sim::SimHost::LinkTiming{});
    Tarvik::Sim::ScopedHost use(sim);
    Tarvik::DevSettings settings(0x1234, 0x5678);
    if (const int r = settings.SetSpiTxferSize(DllConstants::CURRENT_SETTINGS_ONLY, 1024); r != 0) {
        std::fprintf(stderr, "SetSpiTxferSize: %d\n", r);
        return 1;
    }
    std::vector<std::uint8_t> rx(1024);

    const double described = TimeTransfers(sim, 16, rx);
    // Poll each chunk once its bus time can have passed, and skip the settings read while the
    // library knows the size it wrote.
    Ext::SetSpiPollPolicy(Ext::SpiPollPolicy::Fast);
    Ext::SetSpiSizedTransfer(true);
    const double fast = TimeTransfers(sim, 16, rx);
    if (described < 0 || fast < 0) {
        return 1;
    }
    std::printf("16 KiB described: %.0f ms, %.0f B/s\n", described, 16384 / described * 1000);
    std::printf("16 KiB fast:      %.0f ms, %.0f B/s\n", fast, 16384 / fast * 1000);
    return fast < described ? 0 : 1;
}
