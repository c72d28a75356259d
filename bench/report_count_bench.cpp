// The number of command reports each public operation sends to the simulated chip, beside the
// number it is meant to send (the operation table of harness/, which tests/counts checks), and
// the time the whole table takes to run against the simulator.
#include "support/ChipHost.h"
#include "support/Figures.h"

#include "Operations.h"

#include <tarvik/sim/SimHost.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace Tarvik::Bench {
namespace {

struct Count {
    int sent = 0;
    std::int64_t result = 0;
};

// One row on a chip of its own, connected first so that only the operation's reports count.
Count Run(const Harness::Operation& row) {
    Sim::SimHost sim;
    const auto chip = sim.AddChip(kVid, kPid);
    if (row.prepare) {
        row.prepare(sim.Chip(chip));
    }
    Sim::ScopedHost use(sim);
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    DevSpecial special;
    DevIO io(kVid, kPid);
    settings.GetConnectionStatus();
    sim.ClearEvents();
    Harness::Api api{settings, functions, special, io};
    Count count;
    count.result = row.call(api);
    count.sent = static_cast<int>(sim.Requests(chip).size());
    return count;
}

void BM_EveryOperationOnce(benchmark::State& state) {
    const auto table = Harness::AllOperations();
    for (auto _ : state) {
        for (const auto& row : table) {
            benchmark::DoNotOptimize(Run(row));
        }
    }
    state.counters["operations"] = static_cast<double>(table.size());
}
BENCHMARK(BM_EveryOperationOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole table goes to the program's own output; the figures name the rows that differ.
void Figures(const Results&, FigureSink& out) {
    const auto table = Harness::AllOperations();
    std::vector<std::string> mismatches;
    int matching = 0;
    std::printf("%-64s %8s %6s\n", "operation", "expected", "sent");
    for (const auto& row : table) {
        const Count count = Run(row);
        const bool resultOk = row.succeeds ? count.result >= 0 : count.result < 0;
        const bool ok = count.sent == row.reports && resultOk;
        matching += ok ? 1 : 0;
        const std::string line = Format(
            "%-64s %8d %6d  %s", row.operation.c_str(), row.reports, count.sent,
            ok ? ""
            : resultOk
                ? "MISMATCH"
                : Format("MISMATCH (result %lld)", static_cast<long long>(count.result)).c_str());
        std::printf("%s\n", line.c_str());
        if (!ok) {
            mismatches.push_back(line);
        }
    }
    const int total = static_cast<int>(table.size());
    out.Line(Format("4|reports per public operation as expected|%d of %d|all|%s", matching, total,
                    matching == total ? "yes" : "NO"));
    if (!mismatches.empty()) {
        out.Line(Format("   4: %-61s %8s %6s", "operations that differ", "expected", "sent"));
    }
    for (const std::string& line : mismatches) {
        out.Line("      " + line);
    }
}

}  // namespace
}  // namespace Tarvik::Bench

int main(int argc, char** argv) {
    return Tarvik::Bench::RunAndReport(argc, argv, Tarvik::Bench::Figures);
}
