// The cost of a discovery pass against the number of HID interfaces the host has: the Linux
// backend walking a fake sysfs tree of 1, 10, 100, 1000 and 10000 hidraw nodes, a tenth of them (at
// least one) the chip's, and the library's own part of it against an in-process host that lists
// the same interfaces. The tree lies in a memory file system where there is one (sysfs is in
// memory too), so that disk caching does not weigh on the larger trees.
#include "support/ChipHost.h"
#include "support/Figures.h"

#include "link/platform/LinuxHidHost.h"

#include <tarvik/DevSettings.h>
#include <tarvik/sim/SimHost.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace Tarvik::Bench {
namespace {

namespace fs = std::filesystem;

bool Matches(int i) { return i % 10 == 0; }

std::string NodeName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "hidraw%d", i);
    return name;
}

// Where the fake trees go: sysfs lives in memory, so a memory file system where there is one.
std::string TreeParent() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return fs::temp_directory_path().string();
}

// A sysfs and /dev tree with `count` hidraw nodes; removed when the program ends.
class FakeTree {
public:
    explicit FakeTree(int count) {
        std::string pattern = TreeParent() + "/tarvik-bench-sysfs-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) {
            std::abort();
        }
        root_ = made;
        for (int i = 0; i < count; ++i) {
            const std::string name = NodeName(i);
            const fs::path device = root_ / "sys/class/hidraw" / name / "device";
            fs::create_directories(device);
            std::ofstream uevent(device / "uevent");
            uevent << "DRIVER=hid-generic\n"
                   << (Matches(i) ? "HID_ID=0003:00001234:00000042\n"
                                  : "HID_ID=0003:00000F0F:00000001\n")
                   << "HID_NAME=Bench device " << i << "\n"
                   << "HID_PHYS=usb-0000:00:14.0-" << i << "/input0\n";
            fs::create_directories(root_ / "dev");
            std::ofstream(root_ / "dev" / name) << "";
        }
    }
    ~FakeTree() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string Sys() const { return (root_ / "sys").string(); }
    std::string Dev() const { return (root_ / "dev").string(); }

private:
    fs::path root_;
};

const FakeTree& TreeOf(int count) {
    static std::map<int, std::unique_ptr<FakeTree>> trees;
    auto& tree = trees[count];
    if (!tree) {
        tree = std::make_unique<FakeTree>(count);
    }
    return *tree;
}

// Discovery passes, each of which must find the chip, for as long as the benchmark runs.
void DiscoveryPasses(benchmark::State& state, DevSettings& settings, int count) {
    for (auto _ : state) {
        if (!settings.GetConnectionStatus()) {
            state.SkipWithError("the chip was not found");
            break;
        }
    }
    state.counters["interfaces"] = count;
}

void BM_DiscoveryLinux(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const FakeTree& tree = TreeOf(count);
    detail::LinuxHidHost host(tree.Sys(), tree.Dev());
    Sim::ScopedHost use(host);
    DevSettings settings(kVid, kPid);
    DiscoveryPasses(state, settings, count);
    DevSettings closesTheLinksHandles(kVid, kPid);
}
// CPU time (user and system) of the pass: it waits for nothing, and CPU time is what other
// processes on a shared machine disturb least.
BENCHMARK(BM_DiscoveryLinux)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// The library's part: an in-process host that lists the same interfaces from memory.
class ListingHost final : public HidHost {
public:
    explicit ListingHost(int count) {
        for (int i = 0; i < count; ++i) {
            interfaces_.push_back(
                {Matches(i) ? u"HID\\VID_1234&PID_0042&MI_00" : u"HID\\VID_0F0F&PID_0001&MI_00",
                 ToU16("/dev/" + NodeName(i))});
        }
    }
    std::vector<Interface> ListHidInterfaces() override { return interfaces_; }
    Handle Open(const std::u16string&, Access) override { return next_++; }
    Outcome Write(Handle, const Report&, unsigned) override { return Outcome::Failed; }
    Outcome Read(Handle, Report&, unsigned) override { return Outcome::Failed; }
    void Close(Handle) override {}
    void SleepMs(unsigned) override {}

private:
    static std::u16string ToU16(const std::string& text) { return {text.begin(), text.end()}; }
    std::vector<Interface> interfaces_;
    Handle next_ = 10;
};

void BM_DiscoveryLibrary(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ListingHost host(count);
    Sim::ScopedHost use(host);
    DevSettings settings(kVid, kPid);
    DiscoveryPasses(state, settings, count);
}
BENCHMARK(BM_DiscoveryLibrary)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// Growth exponent between n1 and n2 interfaces: 1 is linear, 2 quadratic.
double Exponent(double t1, double t2, double n1, double n2) {
    return t1 > 0 && t2 > 0 ? std::log(t2 / t1) / std::log(n2 / n1) : 0.0;
}

// Linearity is judged over two decades, from 100 to 10000 interfaces: the step to 1000 alone
// also carries the working set outgrowing the processor's caches, which levels off beyond it.
void Figures(const Results& r, FigureSink& out) {
    const int sizes[] = {1, 10, 100, 1000, 10000};
    constexpr int kSizes = 5;
    std::string backend;
    std::string library;
    double t[2][kSizes] = {};
    for (int i = 0; i < kSizes; ++i) {
        t[0][i] = r.MedianCpuNs(Format("BM_DiscoveryLinux/%d", sizes[i]));
        t[1][i] = r.MedianCpuNs(Format("BM_DiscoveryLibrary/%d", sizes[i]));
        backend += Format("%s%d: %.2f", i == 0 ? "" : ", ", sizes[i], t[0][i] / sizes[i] / 1000);
        library += Format("%s%d: %.2f", i == 0 ? "" : ", ", sizes[i], t[1][i] / sizes[i] / 1000);
    }
    const double exponent = Exponent(t[0][2], t[0][4], 100, 10000);
    out.Line(
        Format("3|discovery pass, growth from 100 to 10000 interfaces|exponent %.2f|"
               "linear (<= 1.1)|%s",
               exponent, exponent > 0 && exponent <= 1.1 ? "yes" : "NO"));
    out.Line("   3: CPU us per interface, Linux backend on a fake sysfs tree (" + backend + ")");
    out.Line(Format("   3: CPU us per interface, the library's own part (%s), exponent %.2f",
                    library.c_str(), Exponent(t[1][2], t[1][4], 100, 10000)));
}

}  // namespace
}  // namespace Tarvik::Bench

int main(int argc, char** argv) {
    return Tarvik::Bench::RunAndReport(argc, argv, Tarvik::Bench::Figures);
}
