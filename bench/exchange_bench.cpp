// The cost of one command exchange through the Linux backend on a socketpair, beside a bare
// write + poll + read loop on the same kind of pair served by the same minimal chip, and the
// heap allocations per exchange on the steady path.
#include "support/AllocCount.h"
#include "support/ChipHost.h"
#include "support/Figures.h"
#include "support/SocketChip.h"
#include "support/SocketHost.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>
#include <tarvik/sim/SimHost.h>

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace Tarvik::Bench {
namespace {

constexpr int kTimeoutMs = 1000;

// What an application would write by hand: the 65-byte report out, wait for the answer, read
// it, check the echo and the status.
void BM_BareExchange(benchmark::State& state) {
    SocketChip chip(SocketChip::Kind::Minimal);
    const int fd = chip.Fd();
    std::array<std::uint8_t, 65> out{};
    out[1] = CMD_GET_CHIP_STATUS;
    std::array<std::uint8_t, 65> in{};
    for (auto _ : state) {
        if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
            state.SkipWithError("write failed");
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kTimeoutMs) != 1) {
            state.SkipWithError("no answer");
            break;
        }
        const ssize_t n = ::read(fd, in.data(), in.size());
        if (n != 64 || in[0] != CMD_GET_CHIP_STATUS || in[1] != 0) {
            state.SkipWithError("bad answer");
            break;
        }
        benchmark::DoNotOptimize(in);
    }
}
BENCHMARK(BM_BareExchange)->UseRealTime();

// The same exchange as a public operation: GetSpiBusCurOwner is one CMD_GET_CHIP_STATUS
// exchange through the link, the Linux backend's write, poll and read included.
void BM_LibraryExchange(benchmark::State& state) {
    SocketChip chip(SocketChip::Kind::Minimal);
    SocketHost host(chip.Fd());
    Sim::ScopedHost use(host);
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    if (!settings.GetConnectionStatus()) {
        state.SkipWithError("not connected");
        return;
    }
    for (auto _ : state) {
        if (functions.GetSpiBusCurOwner() != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    DevSettings closesTheLinksHandles(kVid, kPid);
}
BENCHMARK(BM_LibraryExchange)->UseRealTime();

// The library's own share: the same operation against a host that answers in-process.
class EchoHost final : public HidHost {
public:
    std::vector<Interface> ListHidInterfaces() override {
        return {{u"HID\\VID_1234&PID_0042", u"/bench/echo"}};
    }
    Handle Open(const std::u16string&, Access access) override {
        return access == Access::Write ? 1 : 2;
    }
    Outcome Write(Handle, const Report& report, unsigned) override {
        command_ = report[1];
        return Outcome::Completed;
    }
    Outcome Read(Handle, Report& report, unsigned) override {
        report.fill(0);
        report[1] = command_;
        return Outcome::Completed;
    }
    void Close(Handle) override {}
    void SleepMs(unsigned) override {}

private:
    std::uint8_t command_ = 0;
};

void BM_LibraryInProcess(benchmark::State& state) {
    EchoHost host;
    Sim::ScopedHost use(host);
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    if (!settings.GetConnectionStatus()) {
        state.SkipWithError("not connected");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(functions.GetSpiBusCurOwner());
    }
}
BENCHMARK(BM_LibraryInProcess)->UseRealTime();

// Heap allocations of public operations on the steady path (connected, after one warm-up call),
// through the Linux backend with the simulated chip on the far end. Counters: allocations per
// call and per exchange.
struct CountedOperation {
    const char* name;
    std::function<int()> call;
};

std::vector<CountedOperation> CountedOperations() {
    static DevFunctions functions;
    static DevSettings settings;
    static std::array<std::uint8_t, 1024> tx{};
    static std::array<std::uint8_t, 1024> rx{};
    return {
        {"GetSpiBusCurOwner", [] { return functions.GetSpiBusCurOwner(); }},
        {"GetSpiTxferSize", [] { return settings.GetSpiTxferSize(0); }},
        {"SetSpiTxferSize(BOTH)", [] { return settings.SetSpiTxferSize(2, 1024); }},
        {"TxferSpiData(1024)", [] { return functions.TxferSpiData(tx.data(), rx.data()); }},
    };
}

void BM_Allocations(benchmark::State& state) {
    const CountedOperation op = CountedOperations()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(op.name);
    SocketChip chip(SocketChip::Kind::Simulated);
    chip.Chip().State().spiCurrent.txferSize = 1024;
    chip.Chip().State().spiPowerUp.txferSize = 1024;
    SocketHost host(chip.Fd());
    Sim::ScopedHost use(host);
    DevSettings settings(kVid, kPid);
    if (!settings.GetConnectionStatus() || op.call() < 0) {
        state.SkipWithError("warm-up call failed");
        return;
    }
    const std::uint64_t before = chip.Requests();
    AllocTally tally;
    bool failed = false;
    {
        Counting counting;
        for (auto _ : state) {
            failed = failed || op.call() < 0;
        }
        tally = counting.Tally();
    }
    const double calls = static_cast<double>(state.iterations());
    const double exchanges = static_cast<double>(chip.Requests() - before);
    if (failed) {
        state.SkipWithError("operation failed");
    }
    state.counters["allocs_per_call"] = static_cast<double>(tally.Total()) / calls;
    state.counters["allocs_per_exchange"] =
        exchanges > 0 ? static_cast<double>(tally.Total()) / exchanges : 0.0;
    state.counters["exchanges_per_call"] = exchanges / calls;
    state.counters["calls"] = calls;
    DevSettings closesTheLinksHandles(kVid, kPid);
}
BENCHMARK(BM_Allocations)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_Allocations)->Arg(3)->Iterations(4)->UseRealTime();

void Figures(const Results& r, FigureSink& out) {
    const double bare = r.MedianNs("BM_BareExchange/real_time");
    const double lib = r.MedianNs("BM_LibraryExchange/real_time");
    const double own = r.MedianNs("BM_LibraryInProcess/real_time");
    const double ratio = bare > 0 ? lib / bare : 0.0;
    out.Line(
        Format("1|exchange through the Linux backend / bare write+poll+read (socketpair)|"
               "%.3f (%.2f us / %.2f us; library alone in-process %.0f ns)|<= 1.05|%s",
               ratio, lib / 1000, bare / 1000, own, ratio <= 1.05 ? "yes" : "NO"));
    double worst = 0.0;
    std::string detail;
    for (int i = 0; i < 4; ++i) {
        std::string name = "BM_Allocations/" + std::to_string(i) + "/real_time";
        if (i == 3) {
            name = "BM_Allocations/3/iterations:4/real_time";
        }
        const double perExchange = r.Counter(name, "allocs_per_exchange");
        worst = std::max(worst, perExchange);
        detail += Format("%s%s %.2f", detail.empty() ? "" : ", ",
                         CountedOperations()[static_cast<std::size_t>(i)].name,
                         r.Counter(name, "allocs_per_call"));
    }
    out.Line(Format("2|heap allocations per exchange, steady path (per call: %s)|%.2f|0|%s",
                    detail.c_str(), worst, worst == 0.0 ? "yes" : "NO"));
}

}  // namespace
}  // namespace Tarvik::Bench

int main(int argc, char** argv) {
    return Tarvik::Bench::RunAndReport(argc, argv, Tarvik::Bench::Figures);
}
