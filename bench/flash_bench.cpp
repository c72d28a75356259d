// The flash layer on the simulator, in virtual time: KiB/s and exchanges per KiB for reading and
// writing 1 MiB, beside the protocol's ceiling (two exchanges, a chunk and its poll, per 60
// bytes, and the 4 ms pause before each poll), and the host CPU time of a 64 KiB read. Then
// read and write rates under each SPI poll policy with the simulator's link timing on (1 ms
// frames, each chunk busy for its bus time).
#include "support/ChipHost.h"
#include "support/Figures.h"
#include "support/RandomBytes.h"

#include <tarvik/DevSettings.h>
#include <tarvik/ext/SpiPacing.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SimHost.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

namespace Tarvik::Bench {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr double kChunk = 60;
constexpr double kPollPauseMs = 4;

struct Measured {
    int result = 0;
    std::size_t exchanges = 0;
    std::uint64_t virtualMs = 0;
};

// A chip with a 4 MiB flash whose busy times pass on the host's clock; the chip answers each
// chunk after `busyPolls` busy polls, each report transfer costing `transferMs`. With `timed`,
// the link's timing is modelled instead (which makes busyPolls count for nothing) and transfers
// use that poll policy, and the sized transfer when asked.
class Bench {
public:
    struct Timed {
        Ext::SpiPollPolicy policy;
        bool sized;
    };
    Bench(unsigned busyPolls, unsigned transferMs, std::optional<Timed> timed = std::nullopt) {
        Sim::SpiNorFlash::Config config;
        config.size = 4 * kMiB;
        config.busyStatusReads = 0;
        flash_ = std::make_shared<Sim::SpiNorFlash>(config);
        flash_->SetClock([this] { return sim_.NowUs(); });
        sim_.Chip(chip_).Attach(flash_);
        sim_.Chip(chip_).SetBusyPolls(busyPolls);
        sim_.SetTransferCostMs(transferMs);
        if (timed) {
            sim_.SetLinkTiming(Sim::SimHost::LinkTiming{});
            Ext::SetSpiPollPolicy(timed->policy);
            Ext::SetSpiSizedTransfer(timed->sized);
        }
        settings_.GetConnectionStatus();
    }
    ~Bench() {
        Ext::SetSpiPollPolicy(Ext::SpiPollPolicy::Described);
        Ext::SetSpiSizedTransfer(false);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;
    Sim::SpiNorFlash& Flash() { return *flash_; }

    template <typename Operation>
    Measured Measure(Operation operation) {
        sim_.ClearEvents();
        const std::uint64_t start = sim_.NowUs();
        Measured m;
        m.result = operation(layer_);
        m.exchanges = sim_.Requests(chip_).size();
        m.virtualMs = (sim_.NowUs() - start) / 1000;
        return m;
    }

private:
    Sim::SimHost sim_;
    Sim::SimHost::DeviceId chip_ = sim_.AddChip(kVid, kPid);
    Sim::ScopedHost use_{sim_};
    DevSettings settings_{kVid, kPid};
    std::shared_ptr<Sim::SpiNorFlash> flash_;
    SpiFlash layer_;
};

struct Row {
    const char* what;
    Measured m;
};

// Read, write onto erased flash, write over other data (erase and program), and a write of the
// image that is there already (compare only), 1 MiB each.
std::vector<Row> RunAll(unsigned busyPolls, unsigned transferMs) {
    Bench bench(busyPolls, transferMs);
    const std::vector<std::uint8_t> image = RandomBytes(kMiB, 1);
    const std::vector<std::uint8_t> other = RandomBytes(kMiB, 2);
    std::vector<std::uint8_t> back(kMiB);
    std::vector<Row> rows;
    rows.push_back({"write 1 MiB, erased flash", bench.Measure([&](SpiFlash& f) {
                        return f.Write(0, image.data(), image.size());
                    })});
    rows.push_back({"read 1 MiB", bench.Measure([&](SpiFlash& f) {
                        return f.Read(0, back.data(), back.size());
                    })});
    rows.push_back({"write 1 MiB over other data", bench.Measure([&](SpiFlash& f) {
                        return f.Write(0, other.data(), other.size());
                    })});
    rows.push_back({"write 1 MiB already there", bench.Measure([&](SpiFlash& f) {
                        return f.Write(0, other.data(), other.size());
                    })});
    if (back != image) {
        rows.front().m.result = -1;
    }
    return rows;
}

// Under each poll policy on the timed link: KiB/s of writing 256 KiB onto erased flash and of
// reading them back.
struct PolicyRates {
    const char* name;
    double writeKiBs = 0;
    double readKiBs = 0;
    bool ok = false;
};

std::vector<PolicyRates> RunPolicies() {
    constexpr std::size_t kBytes = 256 * 1024;
    const std::vector<std::uint8_t> image = RandomBytes(kBytes, 3);
    std::vector<std::uint8_t> back(kBytes);
    const struct {
        const char* name;
        Bench::Timed timed;
    } policies[] = {{"described", {Ext::SpiPollPolicy::Described, false}},
                    {"fast", {Ext::SpiPollPolicy::Fast, false}},
                    {"fast+sized", {Ext::SpiPollPolicy::Fast, true}}};
    std::vector<PolicyRates> rates;
    for (const auto& policy : policies) {
        Bench bench(0, 0, policy.timed);
        const Measured write =
            bench.Measure([&](SpiFlash& f) { return f.Write(0, image.data(), image.size()); });
        const Measured read =
            bench.Measure([&](SpiFlash& f) { return f.Read(0, back.data(), back.size()); });
        const auto kiBs = [](const Measured& m) {
            return m.virtualMs == 0 ? 0.0 : 256.0 / (static_cast<double>(m.virtualMs) / 1000);
        };
        rates.push_back({policy.name, kiBs(write), kiBs(read),
                         write.result == 0 && read.result == 0 && back == image});
    }
    return rates;
}

// Host CPU time of a 64 KiB read through the layer, on the in-process chip.
void BM_FlashRead(benchmark::State& state) {
    ChipHost host;
    Sim::SpiNorFlash::Config config;
    config.size = kMiB;
    host.Chip().Attach(std::make_shared<Sim::SpiNorFlash>(config));
    host.Chip().SetBusyPolls(0);
    Sim::ScopedHost use(host);
    DevSettings settings(kVid, kPid);
    settings.GetConnectionStatus();
    SpiFlash flash;
    std::vector<std::uint8_t> data(64 * 1024);
    for (auto _ : state) {
        if (flash.Read(0, data.data(), data.size()) != 0) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * 1024);
}
BENCHMARK(BM_FlashRead)->UseRealTime();

void Figures(const Results& r, FigureSink& out) {
    const double ceilingExchanges = 2 * 1024 / kChunk;
    const double ceilingKiBs = kChunk / 1024 / (kPollPauseMs / 1000);
    const std::vector<Row> ideal = RunAll(0, 0);
    const std::vector<Row> paced = RunAll(1, 1);
    bool ok = true;
    for (const Row& row : ideal) {
        ok = ok && row.m.result == 0;
    }
    for (const Row& row : paced) {
        ok = ok && row.m.result == 0;
    }
    const auto rate = [](const Measured& m) {
        return m.virtualMs == 0 ? 0.0 : 1024.0 / (static_cast<double>(m.virtualMs) / 1000);
    };
    const auto perKiB = [](const Measured& m) { return static_cast<double>(m.exchanges) / 1024; };
    out.Line(Format("F1|flash read KiB/s / protocol ceiling|%.2f|1.00|%s",
                    rate(ideal[1].m) / ceilingKiBs, ok ? "ok" : "FAILED"));
    out.Line(Format("F2|flash write KiB/s / protocol ceiling|%.2f|-|%s",
                    rate(ideal[0].m) / ceilingKiBs, ok ? "ok" : "FAILED"));
    out.Line(Format("   F: %-30s %10s %10s %10s %12s %12s", "operation", "KiB/s", "exch/KiB", "ms",
                    "paced KiB/s", "paced ex/KiB"));
    for (std::size_t i = 0; i < ideal.size(); ++i) {
        out.Line(Format("      %-30s %10.2f %10.1f %10llu %12.2f %12.1f", ideal[i].what,
                        rate(ideal[i].m), perKiB(ideal[i].m),
                        static_cast<unsigned long long>(ideal[i].m.virtualMs), rate(paced[i].m),
                        perKiB(paced[i].m)));
    }
    out.Line(
        Format("      %-30s %10.2f %10.1f", "protocol ceiling", ceilingKiBs, ceilingExchanges));
    out.Line(Format("   F: host CPU of a 64 KiB read: %.1f us/KiB",
                    r.MedianNs("BM_FlashRead/real_time") / 1000 / 64));
    out.Line(
        "   F: virtual time on the simulated 4 MiB flash (program 0.7 ms, 4 KiB erase 45 ms, "
        "64 KiB erase 150 ms); paced: one busy poll per chunk and 1 ms per report transfer");
    for (const PolicyRates& rates : RunPolicies()) {
        out.Line(Format("flash %s: read %.2f KiB/s, write %.2f KiB/s%s", rates.name, rates.readKiBs,
                        rates.writeKiBs, rates.ok ? "" : " (FAILED)"));
    }
    out.Line(
        "   F: flash lines: 256 KiB written onto erased flash (compare, program, verify) and read "
        "back, on the simulated link of 1 ms frames, each chunk busy for its bus time");
}

}  // namespace
}  // namespace Tarvik::Bench

int main(int argc, char** argv) {
    return Tarvik::Bench::RunAndReport(argc, argv, Tarvik::Bench::Figures);
}
