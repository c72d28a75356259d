// Several threads of one process calling into the library at once, without serialising their
// calls: every public operation holds the process-wide lock for its whole run, so that the
// calls are served one after the other. Each thread checks that it got its own results (its own
// SPI pattern back, the right serial number), and at the end the host saw no misuse (no handle
// closed twice) and every cached string was released once. Run under ThreadSanitizer in CI,
// which reports any access to shared state that the lock does not cover.
#include "SimFixture.h"

#include <tarvik/DevIO.h>
#include <tarvik/HostDiagnostics.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Test {
namespace {

constexpr int kRounds = 150;

class Threads : public SimTest {
protected:
    Sim::SimHost::DeviceId second = sim.AddChip(kVid, kPid);

    // Runs every task on a thread of its own, all at once, and returns the failures each saw.
    std::vector<std::string> RunAll(const std::vector<std::function<std::string()>>& tasks) {
        std::atomic<bool> go{false};
        std::vector<std::future<std::string>> results;
        for (const auto& task : tasks) {
            results.push_back(std::async(std::launch::async, [&go, task] {
                while (!go) {
                    std::this_thread::yield();
                }
                return task();
            }));
        }
        go = true;
        std::vector<std::string> failures;
        for (auto& result : results) {
            if (std::string failure = result.get(); !failure.empty()) {
                failures.push_back(failure);
            }
        }
        return failures;
    }
};

// An SPI transfer with the thread's own pattern; the loopback returns it unless another
// thread's chunk came between this one's chunk and its polls.
std::function<std::string()> SpiPattern(std::uint8_t seed) {
    return [seed] {
        DevFunctions functions;
        for (int round = 0; round < kRounds; ++round) {
            std::array<std::uint8_t, 4> tx{};
            std::array<std::uint8_t, 4> rx{};
            for (std::size_t i = 0; i < tx.size(); ++i) {
                tx[i] = static_cast<std::uint8_t>(seed + round + i);
            }
            const int result = functions.TxferSpiData(tx.data(), rx.data());
            if (result != 0 || rx != tx) {
                return "SPI pattern " + std::to_string(seed) + " round " + std::to_string(round) +
                       ": result " + std::to_string(result);
            }
        }
        return std::string();
    };
}

// The serial number of the selected chip, read into the process-wide cache, while other threads
// release the cache (DllCleanUp, ~DevSettings).
std::function<std::string()> SerialReads() {
    return [] {
        DevSettings settings;
        for (int round = 0; round < kRounds; ++round) {
            char16_t serial[65] = {};
            const int result = settings.GetSerialNumber(serial);
            if (result != 0 || std::u16string(serial) != u"TV000001") {
                return "serial read round " + std::to_string(round) + ": result " +
                       std::to_string(result);
            }
        }
        return std::string();
    };
}

std::function<std::string()> CacheReleases() {
    return [] {
        for (int round = 0; round < kRounds; ++round) {
            DevSettings shortLived;  // its destructor releases the cached strings
            shortLived.DllCleanUp();
        }
        return std::string();
    };
}

// Discovery passes rebuild the table and reopen every handle while the others exchange.
std::function<std::string()> DiscoveryPasses() {
    return [] {
        DevSettings settings;
        DevSpecial special;
        for (int round = 0; round < kRounds; ++round) {
            if (!settings.GetConnectionStatus() || special.GetDevCount() != 2 ||
                special.GetSelectedDevNum() != 0) {
                return "discovery round " + std::to_string(round);
            }
            char path[256];
            special.GetSelectedDevInfo(path);
            if (std::string(path) != "sim://tarvik/0") {
                return "selected path " + std::string(path);
            }
            LastOpenError();
        }
        return std::string();
    };
}

// A setter's read-modify-write is one operation: two threads changing different fields of the
// same copy lose neither change.
std::function<std::string()> SettingChanges(bool bitRate) {
    return [bitRate] {
        DevSettings settings;
        for (int round = 0; round < kRounds; ++round) {
            const int result = bitRate
                                   ? settings.SetSpiBitRate(CURRENT_SETTINGS_ONLY, 100000u + round)
                                   : settings.SetSpiMode(CURRENT_SETTINGS_ONLY, round % 4);
            if (result != 0) {
                return "setter round " + std::to_string(round) + ": " + std::to_string(result);
            }
        }
        return std::string();
    };
}

TEST_F(Threads, ConcurrentCallersAreServedOneAfterTheOther) {
    ASSERT_TRUE(settings.GetConnectionStatus());
    const auto failures =
        RunAll({SpiPattern(0x10), SpiPattern(0x80), SerialReads(), CacheReleases(),
                DiscoveryPasses(), SettingChanges(true), SettingChanges(false)});
    for (const std::string& failure : failures) {
        ADD_FAILURE() << failure;
    }
    EXPECT_EQ(State().spiCurrent.bitRate, 100000u + kRounds - 1);
    EXPECT_EQ(State().spiCurrent.spiMd, (kRounds - 1) % 4);
    EXPECT_EQ(sim.OpenHandles(), 4);
    EXPECT_TRUE(sim.Requests(second).empty());
}

// Threads that each build their own link for the same IDs (as several DevIO objects do) and
// use it through the facade.
TEST_F(Threads, FacadeObjectsOnSeveralThreads) {
    std::vector<std::function<std::string()>> tasks;
    for (int t = 0; t < 4; ++t) {
        tasks.push_back([] {
            for (int round = 0; round < kRounds / 3; ++round) {
                DevIO io(kVid, kPid);
                const Text serial = io.Settings->GetSerialNumber();
                if (!serial || serial->substr(0, 2) != u"TV") {
                    return std::string("facade serial read failed");
                }
                io.Settings->Dispose();
            }
            return std::string();
        });
    }
    for (const std::string& failure : RunAll(tasks)) {
        ADD_FAILURE() << failure;
    }
}

// A host that calls back into the library from inside one of its own calls, on the same
// thread, finds the lock open to it. Run on a thread with a bound, so that a lock that is not
// recursive fails the test instead of hanging it.
TEST(CallBack, HostThatCallsBackInFromItsOwnCallIsServed) {
    class CallingBack : public Sim::SimHost {
    public:
        int devCountSeen = -1;
        Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override {
            devCountSeen = DevSpecial().GetDevCount();
            return SimHost::Write(handle, report, timeoutMs);
        }
    } host;
    host.AddChip(kVid, kPid);
    auto run = std::async(std::launch::async, [&host] {
        Sim::ScopedHost use(host);
        DevSettings settings(kVid, kPid);
        const int owner = DevFunctions().GetSpiBusCurOwner();
        DevSettings closesTheHandles(kVid, kPid);
        return owner;
    });
    if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "a host that called back in was locked out";
        std::_Exit(1);  // the call cannot return: end here rather than hang
    }
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(host.devCountSeen, 1);
}

}  // namespace
}  // namespace Tarvik::Test
