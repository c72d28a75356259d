// The frame every benchmark program shares: it runs the program's Google Benchmark cases, keeps
// their results, and then lets the program print its figures from them. The figures also go
// to the file named by TARVIK_BENCH_FIGURES, so that scripts/bench.sh can collect one table.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Tarvik::Bench {

struct Results {
    // Wall time per iteration in nanoseconds of every repetition, by benchmark name (the name
    // without its repetition and aggregate suffixes).
    std::map<std::string, std::vector<double>> nsPerIteration;
    // The same for the CPU time of the benchmark's thread (user and system).
    std::map<std::string, std::vector<double>> cpuNsPerIteration;
    // The counters of every repetition, by benchmark name and counter name.
    std::map<std::string, std::map<std::string, std::vector<double>>> counters;

    // Medians over the repetitions; 0 when the benchmark did not run.
    double MedianNs(const std::string& name) const;
    double MedianCpuNs(const std::string& name) const;
    double Counter(const std::string& name, const std::string& counter) const;
};

// Writes the program's figures; `out` collects lines, each printed and saved.
class FigureSink {
public:
    void Line(const std::string& text) { lines_.push_back(text); }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// Runs the registered benchmarks, then `figures` with their results. Returns the exit code.
int RunAndReport(int argc, char** argv,
                 const std::function<void(const Results&, FigureSink&)>& figures);

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Tarvik::Bench
