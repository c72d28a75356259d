// SPI transfers on the simulator: exchanges and virtual time per KiB for transfers of 60, 61,
// 1024 and 65535 bytes, beside the floor that the 4 ms pause before every poll sets (at least
// one poll per 60-byte chunk), and the host CPU time the library and the simulator spend.
#include "support/ChipHost.h"
#include "support/Figures.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/sim/SimHost.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace Tarvik::Bench {
namespace {

constexpr unsigned kSizes[] = {60, 61, 1024, 65535};
constexpr unsigned kPollPauseMs = 4;
constexpr unsigned kChunk = 60;

struct Transfer {
    int result = 0;
    std::size_t exchanges = 0;
    std::uint64_t virtualMs = 0;
};

// One transfer of `size` bytes on a simulated chip that answers each chunk after `busyPolls`
// busy polls, each report transfer costing `transferMs` virtual milliseconds.
Transfer RunTransfer(unsigned size, unsigned busyPolls, unsigned transferMs) {
    static std::array<std::uint8_t, 65535> tx{};
    static std::array<std::uint8_t, 65535> rx{};
    Sim::SimHost sim;
    const auto chip = sim.AddChip(kVid, kPid);
    sim.Chip(chip).State().spiCurrent.txferSize = static_cast<std::uint16_t>(size);
    sim.Chip(chip).SetBusyPolls(busyPolls);
    sim.SetTransferCostMs(transferMs);
    Sim::ScopedHost use(sim);
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    settings.GetConnectionStatus();
    sim.ClearEvents();
    const std::uint64_t start = sim.NowMs();
    Transfer t;
    t.result = functions.TxferSpiData(tx.data(), rx.data());
    t.exchanges = sim.Requests(chip).size();
    t.virtualMs = sim.NowMs() - start;
    return t;
}

// Host CPU time of one whole transfer against the in-process chip (no log, no real sleeping).
void BM_SpiTransfer(benchmark::State& state) {
    const auto size = static_cast<unsigned>(state.range(0));
    static std::array<std::uint8_t, 65535> tx{};
    static std::array<std::uint8_t, 65535> rx{};
    ChipHost host;
    host.Chip().State().spiCurrent.txferSize = static_cast<std::uint16_t>(size);
    host.Chip().SetBusyPolls(0);
    Sim::ScopedHost use(host);
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    settings.GetConnectionStatus();
    for (auto _ : state) {
        if (functions.TxferSpiData(tx.data(), rx.data()) != 0) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_SpiTransfer)->Arg(60)->Arg(61)->Arg(1024)->Arg(65535)->UseRealTime();

void Figures(const Results& r, FigureSink& out) {
    std::vector<std::string> rows;
    bool atFloor = true;
    double worstToFloor = 0.0;
    for (unsigned size : kSizes) {
        const unsigned chunks = (size + kChunk - 1) / kChunk;
        const double kib = size / 1024.0;
        const Transfer ideal = RunTransfer(size, 0, 0);
        const Transfer paced = RunTransfer(size, 1, 1);
        const double floorMs = static_cast<double>(chunks) * kPollPauseMs;
        atFloor = atFloor && ideal.result == 0 && paced.result == 0 &&
                  static_cast<double>(ideal.virtualMs) == floorMs;
        worstToFloor = std::max(worstToFloor, ideal.virtualMs / floorMs);
        const double cpuNs = r.MedianNs(Format("BM_SpiTransfer/%u/real_time", size));
        rows.push_back(Format("      %6u %7u %10zu %9.1f %12.1f %12.1f %14.1f %12.1f", size, chunks,
                              ideal.exchanges, ideal.exchanges / kib, ideal.virtualMs / kib,
                              floorMs / kib, paced.virtualMs / kib, cpuNs / 1000 / kib));
    }
    out.Line(Format("5|SPI transfer time / the 4 ms poll floor|%.2f|1.00|%s", worstToFloor,
                    atFloor ? "yes" : "NO"));
    out.Line(Format("   5: %6s %7s %10s %9s %12s %12s %14s %12s", "bytes", "chunks", "exchanges",
                    "exch/KiB", "ms/KiB", "floor ms/KiB", "paced ms/KiB", "host us/KiB"));
    for (const std::string& row : rows) {
        out.Line(row);
    }
    out.Line(
        "   5: ms/KiB is virtual time with a chip that is never busy and instant transfers; "
        "paced: one busy poll per chunk and 1 ms per report transfer; host us/KiB: CPU time "
        "of the library and the chip model");
}

}  // namespace
}  // namespace Tarvik::Bench

int main(int argc, char** argv) {
    return Tarvik::Bench::RunAndReport(argc, argv, Tarvik::Bench::Figures);
}
