// The flash layer's jobs against the protocol's floor (support/FlashFloor.h), on the simulator's
// timed link (1 ms USB frames, each SPI chunk busy for its bus time, the NOR model's busy times
// on the same clock): the exchanges of one page program by kind, the time of each 1 MiB job
// beside its floor, and the time a user waits for each job on a 16 MiB flash. All times are
// virtual.
#include "support/Figures.h"
#include "support/FlashChip.h"
#include "support/FlashFloor.h"
#include "support/RandomBytes.h"

#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>
#include <tarvik/ext/SpiPacing.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SimHost.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace Tarvik::Bench {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The simulated flash's busy time of a 64 KiB block erase (Sim::SpiNorFlash::Config).
constexpr double kBlockEraseMs = 150;
constexpr double kProgramMs = 0.7;  // and of a page program

// How a job polls: the flash layer's default, its paced option, and the default with the
// link's fast poll policy chosen as well (what `--fast-poll` does).
enum class Pacing { Default, Paced, LinkFast };

// The exchanges of a job, by kind.
struct Kinds {
    std::uint64_t settingsReads = 0, settingsWrites = 0, chunks = 0, polls = 0, other = 0;
    std::uint64_t Total() const { return settingsReads + settingsWrites + chunks + polls + other; }
};

Kinds operator-(Kinds a, const Kinds& b) {
    a.settingsReads -= b.settingsReads;
    a.settingsWrites -= b.settingsWrites;
    a.chunks -= b.chunks;
    a.polls -= b.polls;
    a.other -= b.other;
    return a;
}

// The layer's paced option, where it has one (the same source measures the layer before it had).
template <typename Options>
void SetPaced(Options& options, bool paced) {
    if constexpr (requires { options.paced; }) {
        options.paced = paced;
    }
}

// One simulated chip with a flash of `size` bytes behind the timed link.
class Bench {
public:
    Bench(std::uint64_t size, Pacing pacing) : pacing_(pacing), c_(size) {
        c_.sim.SetLinkTiming(Sim::SimHost::LinkTiming{});
        Ext::SetSpiPollPolicy(pacing == Pacing::LinkFast ? Ext::SpiPollPolicy::Fast
                                                         : Ext::SpiPollPolicy::Described);
        c_.Connect();
    }
    ~Bench() { Ext::SetSpiPollPolicy(Ext::SpiPollPolicy::Described); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // The options of a job: its pacing, and a note of the requests at each program report.
    SpiFlashOptions Options() {
        SpiFlashOptions options;
        SetPaced(options, pacing_ == Pacing::Paced);
        options.progress = [this](SpiFlashPhase phase, std::uint64_t, std::uint64_t) {
            Drain();
            if (phase == SpiFlashPhase::Program) {
                programAt_.push_back(kinds_);
            }
            return true;
        };
        return options;
    }

    struct Job {
        int result = 0;
        double ms = 0;
        Kinds kinds;
        Kinds perPage;  // of the program phase's pages after the first
        std::uint64_t pages = 0;
    };
    template <typename Operation>
    Job Measure(Operation operation) {
        c_.sim.ClearEvents();
        kinds_ = {};
        programAt_.clear();
        const std::uint64_t start = c_.sim.NowUs();
        Job job;
        job.result = operation(c_.layer, Options());
        job.ms = static_cast<double>(c_.sim.NowUs() - start) / 1000;
        Drain();
        job.kinds = kinds_;
        if (programAt_.size() >= 2) {
            job.pages = programAt_.size() - 1;
            job.perPage = programAt_.back() - programAt_.front();
        }
        return job;
    }

    // The round trip of one exchange, in ms: the mean of 100 settings reads.
    double RoundTripMs() {
        const std::uint64_t start = c_.sim.NowUs();
        for (int i = 0; i < 100; ++i) {
            c_.settings.GetSpiTxferSize(CURRENT_SETTINGS_ONLY);
        }
        return static_cast<double>(c_.sim.NowUs() - start) / 1000 / 100;
    }

private:
    // Counts the requests of the events so far by kind and forgets the events, so that a long
    // job keeps few.
    void Drain() {
        for (const Sim::SimHost::Event& e : c_.sim.Events()) {
            if (e.kind != Sim::SimHost::Event::Kind::Write || e.device != c_.chip) {
                continue;
            }
            const std::uint8_t command = e.wire[1];
            if (command == CMD_GET_SPI_SETTINGS) {
                ++kinds_.settingsReads;
            } else if (command == CMD_SET_SPI_SETTINGS) {
                ++kinds_.settingsWrites;
            } else if (command == CMD_SPI_TXFER) {
                ++(e.wire[2] > 0 ? kinds_.chunks : kinds_.polls);
            } else {
                ++kinds_.other;
            }
        }
        c_.sim.ClearEvents();
    }

    Pacing pacing_;
    FlashChip c_;
    Kinds kinds_;                   // of the job so far
    std::vector<Kinds> programAt_;  // at each program report
};

struct JobRow {
    const char* what;
    Bench::Job job;
    double floorMs;
};

// The four jobs on `bytes` at address 0 of a flash of `size`: onto erased flash, read, new data
// onto other data, and the same image again.
std::vector<JobRow> RunJobs(std::uint64_t size, std::uint64_t bytes, Pacing pacing, double& rtt) {
    Bench bench(size, pacing);
    rtt = bench.RoundTripMs();
    const std::vector<std::uint8_t> first = RandomBytes(bytes, 11);
    const std::vector<std::uint8_t> second = RandomBytes(bytes, 12);
    std::vector<std::uint8_t> back(bytes);
    const FlashFloor floor{rtt, kBlockEraseMs, kProgramMs};
    std::vector<JobRow> rows;
    rows.push_back({"write onto erased flash", bench.Measure([&](SpiFlash& f, const auto& o) {
                        return f.Write(0, first.data(), first.size(), o);
                    }),
                    floor.WriteOntoErasedMs(bytes)});
    rows.push_back({"read", bench.Measure([&](SpiFlash& f, const auto& o) {
                        return f.Read(0, back.data(), back.size(), o);
                    }),
                    floor.ReadMs(bytes)});
    rows.push_back({"write new data onto other data",
                    bench.Measure([&](SpiFlash& f, const auto& o) {
                        return f.Write(0, second.data(), second.size(), o);
                    }),
                    floor.WriteOntoOtherMs(bytes)});
    rows.push_back({"rewrite unchanged", bench.Measure([&](SpiFlash& f, const auto& o) {
                        return f.Write(0, second.data(), second.size(), o);
                    }),
                    floor.RewriteUnchangedMs(bytes)});
    if (back != first) {
        rows[1].job.result = -1;
    }
    return rows;
}

const char* Name(Pacing pacing) {
    constexpr const char* kNames[] = {"default", "paced", "--fast-poll"};  // by Pacing
    return kNames[static_cast<int>(pacing)];
}

// The figure of this bench at the commit before the flash layer used the transaction primitive
// (cfdd414, with --fast-poll): a write of 1 MiB of new data onto other data, in virtual seconds.
constexpr double kBeforeNewOntoOtherS = 166.9;

void Figures(const Results&, FigureSink& out) {
    const bool smoke = std::getenv("TARVIK_BENCH_SMOKE") != nullptr;
    const std::uint64_t bytes = smoke ? 64 * 1024 : kMiB;
    bool ok = true;
    double worstRatio = 10;
    double newOntoOtherS = 0;
    for (const Pacing pacing : {Pacing::Default, Pacing::Paced, Pacing::LinkFast}) {
        double rtt = 0;
        const std::vector<JobRow> rows = RunJobs(4 * kMiB, bytes, pacing, rtt);
        out.Line(Format("   P: %s, %llu KiB jobs, round trip %.3f ms:", Name(pacing),
                        static_cast<unsigned long long>(bytes / 1024), rtt));
        for (const JobRow& row : rows) {
            ok = ok && row.job.result == 0;
            const double ratio = row.floorMs / row.job.ms;
            if (pacing == Pacing::Default) {
                worstRatio = std::min(worstRatio, ratio);
            }
            out.Line(
                Format("      %-32s %9.1f s  floor %9.1f s  ratio %.3f  %llu exchanges "
                       "(%llu settings reads, %llu settings writes, %llu chunks, %llu polls, "
                       "%llu other)",
                       row.what, row.job.ms / 1000, row.floorMs / 1000, ratio,
                       static_cast<unsigned long long>(row.job.kinds.Total()),
                       static_cast<unsigned long long>(row.job.kinds.settingsReads),
                       static_cast<unsigned long long>(row.job.kinds.settingsWrites),
                       static_cast<unsigned long long>(row.job.kinds.chunks),
                       static_cast<unsigned long long>(row.job.kinds.polls),
                       static_cast<unsigned long long>(row.job.kinds.other)));
        }
        const Bench::Job& erased = rows[0].job;
        const double pages = static_cast<double>(erased.pages);
        const auto per = [&](std::uint64_t n) {
            return pages > 0 ? static_cast<double>(n) / pages : 0;
        };
        out.Line(
            Format("      exchanges per 256-byte page program: %.2f (settings writes %.2f, "
                   "chunks %.2f, polls %.2f, settings reads %.2f, other %.2f)",
                   per(erased.perPage.Total()), per(erased.perPage.settingsWrites),
                   per(erased.perPage.chunks), per(erased.perPage.polls),
                   per(erased.perPage.settingsReads), per(erased.perPage.other)));
        if (pacing == Pacing::Default) {
            out.Line(Format("P1|flash exchanges per 256-byte page program|%.2f|<= 17|%s",
                            per(erased.perPage.Total()),
                            ok && per(erased.perPage.Total()) <= 17 ? "ok" : "NO"));
            newOntoOtherS = rows[2].job.ms / 1000;
        }
    }
    out.Line(Format("P2|flash jobs / the protocol's floor, worst of four (default)|%.3f|>= 0.95|%s",
                    worstRatio, ok && worstRatio >= 0.95 ? "ok" : "NO"));
    if (!smoke) {
        const double gain = kBeforeNewOntoOtherS / newOntoOtherS;
        out.Line(
            Format("P3|1 MiB new onto other data: before / now (--fast-poll before)|%.2f|>= "
                   "1.5|%s",
                   gain, gain >= 1.5 ? "ok" : "NO"));
        // What a user waits for on a 16 MiB flash, by default and paced.
        for (const Pacing pacing : {Pacing::Default, Pacing::Paced}) {
            double rtt = 0;
            const std::vector<JobRow> rows = RunJobs(16 * kMiB, 16 * kMiB, pacing, rtt);
            std::string line = Format("   U: 16 MiB flash, %s:", Name(pacing));
            for (const JobRow& row : rows) {
                ok = ok && row.job.result == 0;
                line += Format(" %s %.1f min%s", row.what, row.job.ms / 60000,
                               &row == &rows.back() ? "" : ";");
            }
            out.Line(line);
        }
    }
    out.Line(
        "   P: virtual time on the simulated timed link (1 ms frames; chunks busy for their bus "
        "time at 1 Mbit/s; program 0.7 ms, 64 KiB erase 150 ms); floor = fewest exchanges x "
        "round trip + the busy time no exchange overlaps (bench/support/FlashFloor.h)");
    if (!ok) {
        out.Line("   P: a job FAILED");
    }
}

}  // namespace
}  // namespace Tarvik::Bench

int main(int argc, char** argv) {
    return Tarvik::Bench::RunAndReport(argc, argv, Tarvik::Bench::Figures);
}
