// Shows every report of a short session with a simulated chip: the tracing host wraps the
// simulator and writes one line per report, here collected and printed with a count.
#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/TracingHidHost.h>
#include <tarvik/sim/SimHost.h>

#include <cstdio>
#include <string>
#include <vector>

int main() {
    constexpr std::uint16_t kVid = 0x1234;
    constexpr std::uint16_t kPid = 0x5678;

    Tarvik::Sim::SimHost sim;
    sim.AddChip(kVid, kPid);
    std::vector<std::string> lines;
    Tarvik::TracingHidHost trace(sim,
                                 [&lines](std::string_view line) { lines.emplace_back(line); });
    Tarvik::Sim::ScopedHost use(trace);  // wrap the host the library would use

    Tarvik::DevSettings settings(kVid, kPid);
    Tarvik::DevFunctions functions;
    if (!settings.GetConnectionStatus() || functions.GetGpioPinVal() < 0 ||
        functions.EnterAccessPasswd("12345678") < 0) {
        std::puts("the simulated chip did not answer");
        return 1;
    }
    int reports = 0;
    for (const std::string& line : lines) {
        std::puts(line.c_str());
        reports += line.find(" > ") != std::string::npos || line.find(" < ") != std::string::npos;
    }
    std::printf("%d reports, the password's bytes shown as **\n", reports);
    return reports > 0 ? 0 : 1;
}
