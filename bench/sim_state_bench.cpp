// The simulator's state file at its large end: a 160 MiB image on a 256 MiB chip (the state that
// the loader once refused). The size of the file beside the largest state file, and the time to
// save it and to load it again; the figure fails when it does not load back whole.
#include "support/Figures.h"

#include "SimState.h"
#include "SimStateFile.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace Tarvik::Bench {
namespace {

constexpr std::size_t kWritten = std::size_t{160} << 20;

std::string StatePath() {
    return (std::filesystem::temp_directory_path() /
            ("tarvik-state-bench-" + std::to_string(::getpid())))
        .string();
}

Sim::SimState LargeState() {
    Sim::SimState state = Sim::FactorySimState(1);
    Sim::FlashMemory& flash = state.chips[0].flash;
    flash.assign(Sim::SpiNorFlash::kMaxSize, 0xFF);
    std::vector<std::uint8_t> block(Sim::FlashMemory::kBlockSize);
    for (std::size_t at = 0; at < kWritten; at += block.size()) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<std::uint8_t>((at >> 12) * 31 + i * 7);
        }
        flash.Write(at, block.data(), block.size());
    }
    return state;
}

struct Outcome {
    std::uintmax_t fileBytes = 0;
    bool loaded = false;
};
Outcome outcome;

void BM_SaveLargeState(benchmark::State& bench) {
    const Sim::SimState state = LargeState();
    const std::string path = StatePath();
    for (auto _ : bench) {
        std::filesystem::remove(path);
        Sim::SaveSimState(path, state);
    }
    outcome.fileBytes = std::filesystem::file_size(path);
}
BENCHMARK(BM_SaveLargeState)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_LoadLargeState(benchmark::State& bench) {
    const Sim::SimState state = LargeState();
    const std::string path = StatePath();
    if (!std::filesystem::exists(path)) {
        Sim::SaveSimState(path, state);  // the cases may run in any order
    }
    std::optional<Sim::SimState> back;
    for (auto _ : bench) {
        back = Sim::LoadSimState(path);
    }
    outcome.loaded =
        back && back->chips.size() == 1 && back->chips[0].flash == state.chips[0].flash;
}
BENCHMARK(BM_LoadLargeState)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void Figures(const Results& r, FigureSink& out) {
    out.Line(Format("S1|sim state of 160 MiB written, MB / limit MB|%.0f / %.0f|loads|%s",
                    static_cast<double>(outcome.fileBytes) / 1e6,
                    static_cast<double>(Sim::kMaxSimStateBytes) / 1e6,
                    outcome.loaded ? "ok" : "FAILED"));
    out.Line(Format("   S: saving it %.1f s, loading it %.1f s (one run each, Release build)",
                    r.MedianNs("BM_SaveLargeState/iterations:1/real_time") / 1e9,
                    r.MedianNs("BM_LoadLargeState/iterations:1/real_time") / 1e9));
}

}  // namespace
}  // namespace Tarvik::Bench

int main(int argc, char** argv) {
    const int status = Tarvik::Bench::RunAndReport(argc, argv, Tarvik::Bench::Figures);
    std::filesystem::remove(Tarvik::Bench::StatePath());
    return status != 0 ? status : Tarvik::Bench::outcome.loaded ? 0 : 1;
}
