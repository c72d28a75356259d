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
#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>
#include <tarvik/sim/SimHost.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace Tarvik::Bench {
namespace {

constexpr int kTimeoutMs = 1000;

// What an application would write by hand: the 65-byte report out, wait for the answer, read
// it, check the echo and the status. The answer starts at `offset` of what is read: 0 for a
// device that sends 64 bytes, 1 when the report ID comes first. Null when all went well, else
// what failed.
const char* BareExchange(int writeFd, int readFd, const std::array<std::uint8_t, 65>& out,
                         std::array<std::uint8_t, 65>& in, std::size_t offset = 0) {
    if (::write(writeFd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
        return "write failed";
    }
    pollfd p{readFd, POLLIN, 0};
    if (::poll(&p, 1, kTimeoutMs) != 1) {
        return "no answer";
    }
    const ssize_t n = ::read(readFd, in.data(), in.size());
    if (n != static_cast<ssize_t>(64 + offset) || in[offset] != CMD_GET_CHIP_STATUS ||
        in[offset + 1] != 0) {
        return "bad answer";
    }
    return nullptr;
}

void BM_BareExchange(benchmark::State& state) {
    SocketChip chip(SocketChip::Kind::Minimal);
    const int fd = chip.Fd();
    std::array<std::uint8_t, 65> out{};
    out[1] = CMD_GET_CHIP_STATUS;
    std::array<std::uint8_t, 65> in{};
    for (auto _ : state) {
        if (const char* failure = BareExchange(fd, fd, out, in)) {
            state.SkipWithError(failure);
            break;
        }
        benchmark::DoNotOptimize(in);
    }
}
BENCHMARK(BM_BareExchange)->UseRealTime();

// The library linked through the Linux backend to a minimal chip on a socketpair.
struct LinkedMinimalChip {
    SocketChip chip{SocketChip::Kind::Minimal};
    SocketHost host{chip.Fd()};
    Sim::ScopedHost use{host};
    DevSettings settings{kVid, kPid};
    DevFunctions functions;
    bool connected = settings.GetConnectionStatus();
};

// The same exchange as a public operation: GetSpiBusCurOwner is one CMD_GET_CHIP_STATUS
// exchange through the link, the Linux backend's write, poll and read included.
void BM_LibraryExchange(benchmark::State& state) {
    LinkedMinimalChip link;
    if (!link.connected) {
        state.SkipWithError("not connected");
        return;
    }
    for (auto _ : state) {
        if (link.functions.GetSpiBusCurOwner() != 0) {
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
// call and per exchange. The last one, a discovery pass, is off the steady path: it allocates
// (the host's interface list), which shows that the counting is live.
struct CountedOperation {
    const char* name;
    std::function<int()> call;
    const char* run;  // the benchmark's name in the results
    bool steady;
};

std::vector<CountedOperation> CountedOperations() {
    static DevFunctions functions;
    static DevSettings settings;
    static std::array<std::uint8_t, 1024> tx{};
    static std::array<std::uint8_t, 1024> rx{};
    return {
        {"GetSpiBusCurOwner", [] { return functions.GetSpiBusCurOwner(); },
         "BM_Allocations/0/real_time", true},
        {"GetSpiTxferSize", [] { return settings.GetSpiTxferSize(CURRENT_SETTINGS_ONLY); },
         "BM_Allocations/1/real_time", true},
        {"SetSpiTxferSize(BOTH)", [] { return settings.SetSpiTxferSize(BOTH, 1024); },
         "BM_Allocations/2/real_time", true},
        {"TxferSpiData(1024)", [] { return functions.TxferSpiData(tx.data(), rx.data()); },
         "BM_Allocations/3/iterations:4/real_time", true},
        {"GetConnectionStatus (a discovery pass)",
         [] { return settings.GetConnectionStatus() ? 0 : -1; }, "BM_Allocations/4/real_time",
         false},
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
BENCHMARK(BM_Allocations)->Arg(4)->UseRealTime();

// A single-thread FIFO: a pipe read by the thread that writes it, so that every request comes
// back as its own answer (report ID 0, then the request: the command's echo and status 0). No
// second thread and no device: the fastest transport there is, where the library's own work
// shows most.
class LoopbackPipe {
public:
    LoopbackPipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            std::perror("pipe2");
            std::abort();
        }
    }
    ~LoopbackPipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    LoopbackPipe(const LoopbackPipe&) = delete;
    LoopbackPipe& operator=(const LoopbackPipe&) = delete;
    int ReadFd() const { return fds_[0]; }
    int WriteFd() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};

// The library linked through the Linux backend to the loopback pipe.
struct LinkedFifo {
    LoopbackPipe pipe;
    SocketHost host{pipe.WriteFd(), pipe.ReadFd()};
    Sim::ScopedHost use{host};
    DevSettings settings{kVid, kPid};
    DevFunctions functions;
    bool connected = settings.GetConnectionStatus();
};

// The ratio of a library exchange to a bare one, measured side by side: blocks of bare and
// library exchanges alternate, their order swapping every round, and the per-round ratios'
// median is the figure. Each call does one exchange and tells whether it failed.
template <typename Bare, typename Library>
void MeasureRatio(benchmark::State& state, Bare bareOne, Library libraryOne) {
    constexpr int kRounds = 101;
    const int block = static_cast<int>(state.range(0));
    bool failed = false;
    auto timed = [&](auto& one) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < block; ++i) {
            failed = one() || failed;
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
            .count();
    };
    std::vector<double> ratios;
    std::vector<double> bare;
    std::vector<double> library;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double b = 0;
            double l = 0;
            if (round % 2 == 0) {
                b = timed(bareOne);
                l = timed(libraryOne);
            } else {
                l = timed(libraryOne);
                b = timed(bareOne);
            }
            bare.push_back(b / block);
            library.push_back(l / block);
            ratios.push_back(l / b);
        }
    }
    if (failed) {
        state.SkipWithError("an exchange failed");
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["ratio"] = median(ratios);
    state.counters["bare_ns"] = median(bare);
    state.counters["library_ns"] = median(library);
}

// On one socketpair served by one echo thread (so that where the scheduler puts the threads
// weighs on both alike).
void BM_ExchangeRatio(benchmark::State& state) {
    LinkedMinimalChip link;
    if (!link.connected) {
        state.SkipWithError("not connected");
        return;
    }
    const int fd = link.chip.Fd();
    std::array<std::uint8_t, 65> out{};
    out[1] = CMD_GET_CHIP_STATUS;
    std::array<std::uint8_t, 65> in{};
    MeasureRatio(
        state, [&] { return BareExchange(fd, fd, out, in) != nullptr; },
        [&] { return link.functions.GetSpiBusCurOwner() != 0; });
    DevSettings closesTheLinksHandles(kVid, kPid);
}
BENCHMARK(BM_ExchangeRatio)->Arg(100)->Iterations(1)->UseRealTime();

// On the single-thread FIFO.
void BM_FifoExchangeRatio(benchmark::State& state) {
    LinkedFifo link;
    if (!link.connected) {
        state.SkipWithError("not connected");
        return;
    }
    std::array<std::uint8_t, 65> out{};
    out[1] = CMD_GET_CHIP_STATUS;
    std::array<std::uint8_t, 65> in{};
    const int writeFd = link.pipe.WriteFd();
    const int readFd = link.pipe.ReadFd();
    MeasureRatio(
        state, [&] { return BareExchange(writeFd, readFd, out, in, 1) != nullptr; },
        [&] { return link.functions.GetSpiBusCurOwner() != 0; });
    DevSettings closesTheLinksHandles(kVid, kPid);
}
BENCHMARK(BM_FifoExchangeRatio)->Arg(1000)->Iterations(1)->UseRealTime();

// The Linux backend alone on the same FIFO, called through the host seam as the link calls it:
// the share of 1b that the backend's write and read take; the rest is the link and the
// operation (the link lock, the echo and status checks, the report copies).
void BM_FifoBackendRatio(benchmark::State& state) {
    LoopbackPipe pipe;
    SocketHost backend{pipe.WriteFd(), pipe.ReadFd()};
    HidHost& host = backend;
    const HidHost::Handle writeHandle = host.Open(u"/bench/socket", HidHost::Access::Write);
    const HidHost::Handle readHandle = host.Open(u"/bench/socket", HidHost::Access::Read);
    std::array<std::uint8_t, 65> out{};
    out[1] = CMD_GET_CHIP_STATUS;
    std::array<std::uint8_t, 65> in{};
    const int writeFd = pipe.WriteFd();
    const int readFd = pipe.ReadFd();
    MeasureRatio(
        state, [&] { return BareExchange(writeFd, readFd, out, in, 1) != nullptr; },
        [&] {
            return host.Write(writeHandle, out, kTimeoutMs) != HidHost::Outcome::Completed ||
                   host.Read(readHandle, in, kTimeoutMs) != HidHost::Outcome::Completed ||
                   in[1] != CMD_GET_CHIP_STATUS;
        });
    host.Close(writeHandle);
    host.Close(readHandle);
}
BENCHMARK(BM_FifoBackendRatio)->Arg(1000)->Iterations(1)->UseRealTime();

void Figures(const Results& r, FigureSink& out) {
    const std::string ratioRun = "BM_ExchangeRatio/100/iterations:1/real_time";
    const double ratio = r.Counter(ratioRun, "ratio");
    out.Line(Format("1|exchange cost, library / bare write+poll+read|%.3f|<= 1.05|%s", ratio,
                    ratio > 0 && ratio <= 1.05 ? "yes" : "NO"));
    const std::string fifoRun = "BM_FifoExchangeRatio/1000/iterations:1/real_time";
    const double fifo = r.Counter(fifoRun, "ratio");
    out.Line(Format("exchange fifo: %.3f of bare", fifo));
    out.Line(Format("1b|exchange cost on a single-thread FIFO, library / bare|%.3f|<= 1.05|%s",
                    fifo, fifo > 0 && fifo <= 1.05 ? "yes" : "NO"));
    out.Line(
        Format("   1b: per exchange through a pipe that the writing thread reads back: library "
               "%.3f us, bare %.3f us (medians of 101 alternating rounds of 1000)",
               r.Counter(fifoRun, "library_ns") / 1000, r.Counter(fifoRun, "bare_ns") / 1000));
    out.Line(
        Format("   1b: of it the Linux backend alone, called through the host seam: %.3f of bare",
               r.Counter("BM_FifoBackendRatio/1000/iterations:1/real_time", "ratio")));
    out.Line(
        Format("   1: per exchange on one socketpair and echo thread: library %.2f us, bare "
               "%.2f us (medians of 101 alternating rounds of 100); the library alone, against an "
               "in-process host: %.0f ns",
               r.Counter(ratioRun, "library_ns") / 1000, r.Counter(ratioRun, "bare_ns") / 1000,
               r.MedianNs("BM_LibraryInProcess/real_time")));
    double worst = 0.0;
    bool measured = true;
    std::string detail;
    const auto operations = CountedOperations();
    for (const CountedOperation& op : operations) {
        const bool ran = r.counters.count(op.run) != 0 && r.Counter(op.run, "calls") > 0;
        if (op.steady) {
            measured = measured && ran;
            worst = std::max(worst, r.Counter(op.run, "allocs_per_exchange"));
        }
        detail +=
            Format("%s%s %s", detail.empty() ? "" : ", ", op.name,
                   ran ? Format("%.2f", r.Counter(op.run, "allocs_per_call")).c_str() : "n/a");
    }
    out.Line(Format("2|heap allocations per exchange, steady path|%.2f|0|%s", worst,
                    !measured      ? "NOT MEASURED"
                    : worst == 0.0 ? "yes"
                                   : "NO"));
    out.Line("   2: allocations per call through the Linux backend: " + detail);
}

}  // namespace
}  // namespace Tarvik::Bench

int main(int argc, char** argv) {
    return Tarvik::Bench::RunAndReport(argc, argv, Tarvik::Bench::Figures);
}
