/*
 * Runs the registered benchmarks through a console reporter that also files each repetition's
 * times and counters under the benchmark's name, then passes the collected results to the
 * program's callback. The callback reads medians from them and adds text lines to a sink. Those
 * lines are printed only after the callback returns, and appended to a file if the environment
 * names one.
 */
#include "Figures.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace Tarvik::Bench {

namespace {

// A console reporter that also keeps every plain run (no aggregates) for the figures.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    // Colour is used only when standard output is a terminal, so redirected output has no escape
    // codes.
    explicit KeepingReporter(Results& results)
        : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular),
          results_(results) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows would mix means and deviations into the repetitions, and a run
            // without iterations would divide by zero below. Skipped runs still reach the console
            // through the base class.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            // The accumulated time is in seconds over all iterations: 0.002 s over 1000 iterations
            // gives 2000 ns.
            const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
            results_.nsPerIteration[name].push_back(ns);
            results_.cpuNsPerIteration[name].push_back(run.cpu_accumulated_time * 1e9 /
                                                       static_cast<double>(run.iterations));
            auto& counters = results_.counters[name];
            for (const auto& [key, counter] : run.counters) {
                counters[key].push_back(counter.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    Results& results_;
};

// Takes a copy because it sorts. An even count averages the middle pair, so {4, 1, 3, 2} gives
// 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

double Results::MedianNs(const std::string& name) const {
    const auto it = nsPerIteration.find(name);
    return it == nsPerIteration.end() ? 0.0 : Median(it->second);
}

double Results::MedianCpuNs(const std::string& name) const {
    const auto it = cpuNsPerIteration.find(name);
    return it == cpuNsPerIteration.end() ? 0.0 : Median(it->second);
}

// An unknown benchmark and an unknown counter both give 0, which a caller can't tell from a
// measured zero.
double Results::Counter(const std::string& name, const std::string& counter) const {
    const auto it = counters.find(name);
    if (it == counters.end()) {
        return 0.0;
    }
    const auto c = it->second.find(counter);
    return c == it->second.end() ? 0.0 : Median(c->second);
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up args, so the writing call needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // The length leaves out the terminator, hence the size + 1 below, which lets the terminator
    // land on the string's own. A formatting error gives an empty string.
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

int RunAndReport(int argc, char** argv,
                 const std::function<void(const Results&, FigureSink&)>& figures) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Results results;
    KeepingReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    FigureSink sink;
    figures(results, sink);
    std::cout << "\n";
    for (const std::string& line : sink.Lines()) {
        std::cout << line << "\n";
    }
    if (const char* path = std::getenv("TARVIK_BENCH_FIGURES"); path != nullptr && *path != 0) {
        // Append mode lets several programs add to one file in turn.
        std::ofstream out(path, std::ios::app);
        for (const std::string& line : sink.Lines()) {
            out << line << "\n";
        }
    }
    return 0;
}

}  // namespace Tarvik::Bench
