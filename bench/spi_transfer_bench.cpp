// SPI transfers on the simulator: exchanges and virtual time per KiB for transfers of 60, 61,
// 1024 and 65535 bytes, beside the floor that the 4 ms pause before every poll sets (at least
// one poll per 60-byte chunk), and the host CPU time the library and the simulator spend. Then
// the throughput of each poll policy with the simulator's link timing on (1 ms frames, each
// chunk busy for its bus time at the default 1 Mbit/s), beside the protocol's ceiling (a chunk
// needs two exchanges: 60 bytes per two frames) and the link's (60 bytes per frame).
#include "support/ChipHost.h"
#include "support/Figures.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>
#include <tarvik/ext/SpiPacing.h>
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

// --- The poll policies on a timed link ---------------------------------------------------------

constexpr unsigned kFrameUs = 1000;
constexpr unsigned kTimedSizes[] = {4, 60, 1024, 65536};
constexpr unsigned kLargestTransaction = 32768;  // 65536 bytes go as two transactions

struct Policy {
    const char* name;
    Ext::SpiPollPolicy poll;
    bool sized;
};
constexpr Policy kPolicies[] = {{"described", Ext::SpiPollPolicy::Described, false},
                                {"fast", Ext::SpiPollPolicy::Fast, false},
                                {"fast+sized", Ext::SpiPollPolicy::Fast, true}};

struct Timed {
    bool ok = true;
    std::uint64_t us = 0;       // virtual time of all the transactions
    std::size_t exchanges = 0;  // of the first transaction
    std::uint64_t pauseMs = 0;  // of the first transaction
};

// `bytes` moved in transactions of at most kLargestTransaction bytes under `policy`, on a link
// of 1 ms frames. With the sized transfer the library has read the size before.
Timed RunTimed(unsigned bytes, const Policy& policy) {
    static std::vector<std::uint8_t> tx(kLargestTransaction), rx(kLargestTransaction);
    const unsigned size = std::min(bytes, kLargestTransaction);
    Sim::SimHost sim;
    const auto chip = sim.AddChip(kVid, kPid);
    sim.Chip(chip).State().spiCurrent.txferSize = static_cast<std::uint16_t>(size);
    sim.SetLinkTiming(Sim::SimHost::LinkTiming{kFrameUs});
    Sim::ScopedHost use(sim);
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    Ext::SetSpiPollPolicy(policy.poll);
    Ext::SetSpiSizedTransfer(policy.sized);
    Timed t;
    t.ok = settings.GetConnectionStatus() &&
           settings.GetSpiTxferSize(CURRENT_SETTINGS_ONLY) == static_cast<int>(size);
    const std::uint64_t start = sim.NowUs();  // at a frame boundary, after the read's frame
    for (unsigned moved = 0; moved < bytes && t.ok; moved += size) {
        sim.ClearEvents();
        t.ok = functions.TxferSpiData(tx.data(), rx.data()) == 0;
        if (moved == 0) {
            t.exchanges = sim.AllRequests().size();
            for (unsigned ms : sim.Sleeps()) {
                t.pauseMs += ms;
            }
        }
    }
    t.us = sim.NowUs() - start;
    Ext::SetSpiPollPolicy(Ext::SpiPollPolicy::Described);
    Ext::SetSpiSizedTransfer(false);
    return t;
}

void PolicyFigures(FigureSink& out) {
    const double link = 60.0 * 1e6 / kFrameUs;  // B/s: one 60-byte data area per frame
    const double ceiling = link / 2;
    double fastLarge = 0;
    Timed fastSmall;
    Timed sizedSmall;
    bool ok = true;
    std::vector<std::string> lines;
    for (const Policy& policy : kPolicies) {
        for (unsigned bytes : kTimedSizes) {
            const Timed t = RunTimed(bytes, policy);
            ok = ok && t.ok;
            const double rate = t.us > 0 ? bytes * 1e6 / static_cast<double>(t.us) : 0;
            lines.push_back(
                Format("spi %s %u B: %.0f B/s, %.3f of the protocol ceiling, %.3f of "
                       "the link",
                       policy.name, bytes, rate, rate / ceiling, rate / link));
            if (policy.poll == Ext::SpiPollPolicy::Fast && !policy.sized) {
                fastLarge = bytes == 65536 ? rate / ceiling : fastLarge;
                fastSmall = bytes == 4 ? t : fastSmall;
            }
            if (policy.sized && bytes == 4) {
                sizedSmall = t;
            }
        }
    }
    auto holds = [ok](bool goal) { return !ok ? "FAILED" : goal ? "yes" : "NO"; };
    out.Line(Format("6|fast 65536 B / the protocol ceiling (link timing on)|%.3f|>= 0.95|%s",
                    fastLarge, holds(fastLarge >= 0.95)));
    out.Line(Format(
        "7|fast 4-byte transaction: exchanges, pauses, link time|%zu, %llu ms, %.0f ms|"
        "<= 3, 0, 3 ms|%s",
        fastSmall.exchanges, static_cast<unsigned long long>(fastSmall.pauseMs),
        fastSmall.us / 1000.0,
        holds(fastSmall.exchanges <= 3 && fastSmall.pauseMs == 0 && fastSmall.us <= 3 * kFrameUs)));
    out.Line(Format("8|the same with the sized transfer|%zu, %llu ms, %.0f ms|<= 2, 0, 2 ms|%s",
                    sizedSmall.exchanges, static_cast<unsigned long long>(sizedSmall.pauseMs),
                    sizedSmall.us / 1000.0,
                    holds(sizedSmall.exchanges <= 2 && sizedSmall.pauseMs == 0 &&
                          sizedSmall.us <= 2 * kFrameUs)));
    for (const std::string& line : lines) {
        out.Line(line);
    }
    out.Line(
        Format("   6-8: simulated link of %u us frames (one report each way per frame: an "
               "exchange costs a frame), the chip busy for each chunk's bus time at 1 Mbit/s; "
               "65536 B as two transactions of 32768 B (the transfer size is 16 bits), each "
               "with its settings read unless sized; ceiling %.0f B/s, link %.0f B/s",
               kFrameUs, ceiling, link));
}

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
    PolicyFigures(out);
}

}  // namespace
}  // namespace Tarvik::Bench

int main(int argc, char** argv) {
    return Tarvik::Bench::RunAndReport(argc, argv, Tarvik::Bench::Figures);
}
