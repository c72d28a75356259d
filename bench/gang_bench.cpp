// Many chips from one process: a flash write on each of N simulated chips from N threads, a
// Bridge each, for N = 1, 2, 4 and 8, on the simulator's wall clock (its modelled link time,
// 1 ms frames and each chunk's bus time, passes for real, each chip on a link of its own), so
// that parallel work shows as it would on real links. The line per N gives the aggregate rate
// and its ratio to N times the rate of one chip alone (goal: at least 0.9). Every image is
// checked against its flash.
#include "support/Figures.h"
#include "support/RandomBytes.h"

#include <tarvik/Bridge.h>
#include <tarvik/Protocol.h>
#include <tarvik/ext/SpiPacing.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SimHost.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace Tarvik::Bench {
namespace {

constexpr std::uint16_t kVid = 0x1234;
constexpr std::uint16_t kPid = 0x0042;

// 256 KiB in the full run; a few KiB in the smoke run, which only shows that it runs.
std::size_t ImageBytes() {
    const char* smoke = std::getenv("TARVIK_BENCH_SMOKE");
    return smoke != nullptr && *smoke == '1' ? 8 * 1024 : 256 * 1024;
}

struct Gang {
    double seconds = 0;
    bool ok = true;
};

// N chips with erased flashes, each written from a thread of its own.
Gang Write(int chips, std::size_t bytes) {
    Sim::SimHost sim;
    sim.SetLinkTiming(Sim::SimHost::LinkTiming{});
    sim.SetWallClock(true);
    std::vector<std::shared_ptr<Sim::SpiNorFlash>> flashes;
    std::vector<std::vector<std::uint8_t>> images;
    for (int c = 0; c < chips; ++c) {
        const auto id = sim.AddChip(kVid, kPid);
        Sim::SpiNorFlash::Config config;
        config.size = 1024 * 1024;
        config.busyStatusReads = 0;
        flashes.push_back(std::make_shared<Sim::SpiNorFlash>(config));
        flashes.back()->SetClock([&sim] { return sim.NowUs(); });
        sim.Chip(id).Attach(flashes.back());
        images.push_back(RandomBytes(bytes, static_cast<unsigned>(c + 1)));
    }
    std::vector<int> results(static_cast<std::size_t>(chips), -1);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < chips; ++c) {
        threads.emplace_back([&, c] {
            Bridge bridge;
            int& result = results[static_cast<std::size_t>(c)];
            result = bridge.Open(sim.Path(c), &sim);
            if (result != SUCCESS) {
                return;
            }
            // As a production tool would run it: the fast poll policy and the sized transfer.
            bridge.SetSpiPollPolicy(Ext::SpiPollPolicy::Fast);
            bridge.SetSpiSizedTransfer(true);
            const auto& image = images[static_cast<std::size_t>(c)];
            result = SpiFlash(bridge).Write(0, image.data(), image.size());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Gang gang;
    gang.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int c = 0; c < chips; ++c) {
        const auto& memory = std::as_const(*flashes[static_cast<std::size_t>(c)]).Memory();
        const auto& image = images[static_cast<std::size_t>(c)];
        bool same = results[static_cast<std::size_t>(c)] == SUCCESS;
        for (std::size_t i = 0; same && i < image.size(); ++i) {
            same = memory[i] == image[i];
        }
        gang.ok = gang.ok && same;
    }
    return gang;
}

void Figures(const Results&, FigureSink& out) {
    const std::size_t bytes = ImageBytes();
    const double kib = static_cast<double>(bytes) / 1024;
    double one = 0;
    double worst = 0;
    bool ok = true;
    for (const int n : {1, 2, 4, 8}) {
        const Gang gang = Write(n, bytes);
        const double aggregate = n * kib / gang.seconds;
        if (n == 1) {
            one = aggregate;
        }
        const double ratio = aggregate / (n * one);
        worst = n == 1 ? ratio : std::min(worst, ratio);
        ok = ok && gang.ok;
        out.Line(Format("gang %d chips: %.2f KiB/s, %.2f of N x one chip%s", n, aggregate, ratio,
                        gang.ok ? "" : " (an image is WRONG)"));
    }
    out.Line(Format("G1|gang write, worst of N = 2, 4, 8: ratio to N x one chip|%.2f|>= 0.90|%s",
                    worst, ok && worst >= 0.9 ? "ok" : (ok ? "no" : "FAILED")));
    out.Line(
        Format("   G: gang lines: %.0f KiB written onto erased flash (compare, program, verify) "
               "on each of N simulated chips from N threads of one process, a Bridge each "
               "(fast polls, sized transfer), the simulator on its wall clock",
               kib));
}

}  // namespace
}  // namespace Tarvik::Bench

int main(int argc, char** argv) {
    return Tarvik::Bench::RunAndReport(argc, argv, Tarvik::Bench::Figures);
}
