// Bridges on several threads: a call on one Bridge does not wait for a call on another (one
// blocked inside the host holds up no other chip), and a soak of threads on Bridges of their own
// and threads sharing one, beside the process-wide link, in which every answer reaches the call
// that asked for it: each chip has its own EEPROM bytes and serial number, and each thread its
// own SPI pattern. Run under ThreadSanitizer in CI.
#include "SimFixture.h"

#include <tarvik/Bridge.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Test {
namespace {

// The simulator, with writes to one path held at a gate until it opens.
class GateHost final : public HidHost {
public:
    explicit GateHost(Sim::SimHost& inner) : inner_(inner) {}
    void Close(const std::u16string& path) {
        const std::lock_guard<std::mutex> hold(mutex_);
        gated_ = path;
    }
    void Open() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            gated_.clear();
        }
        changed_.notify_all();
    }
    // Waits until a write waits at the gate (false after 10 s).
    bool AwaitHeld() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [this] { return held_; });
    }

    std::vector<Interface> ListHidInterfaces() override { return inner_.ListHidInterfaces(); }
    Handle Open(const std::u16string& path, Access access) override {
        const Handle handle = inner_.Open(path, access);
        const std::lock_guard<std::mutex> hold(mutex_);
        paths_[handle] = path;
        return handle;
    }
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            if (!gated_.empty() && paths_[handle] == gated_) {
                held_ = true;
                changed_.notify_all();
                changed_.wait(hold, [this] { return gated_.empty(); });
            }
        }
        return inner_.Write(handle, report, timeoutMs);
    }
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override {
        return inner_.Read(handle, report, timeoutMs);
    }
    void Close(Handle handle) override { inner_.Close(handle); }
    void SleepMs(unsigned ms) override { inner_.SleepMs(ms); }
    bool Claim(Handle handle, const std::u16string& path) override {
        return inner_.Claim(handle, path);
    }
    int Drain(Handle handle, unsigned quietMs) override { return inner_.Drain(handle, quietMs); }
    int LastOpenError() const override { return inner_.LastOpenError(); }

private:
    Sim::SimHost& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Handle, std::u16string> paths_;
    std::u16string gated_;
    bool held_ = false;
};

TEST(BridgeThreads, ACallHeldUpOnOneChipHoldsUpNoOtherChip) {
    Sim::SimHost sim;
    sim.AddChip(kVid, kPid);
    sim.AddChip(kVid, kPid);
    sim.Chip(1).State().eeprom[5] = 0x5A;
    GateHost gate(sim);
    Bridge held;
    Bridge other;
    ASSERT_EQ(held.Open(sim.Path(0), &gate), SUCCESS);
    ASSERT_EQ(other.Open(sim.Path(1), &gate), SUCCESS);
    gate.Close(sim.Path(0));
    auto stuck = std::async(std::launch::async, [&held] { return held.GetGpioPinVal(); });
    ASSERT_TRUE(gate.AwaitHeld());
    auto free = std::async(std::launch::async, [&other] { return other.ReadEEProm(5); });
    const bool done = free.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    gate.Open();
    EXPECT_TRUE(done) << "a call on another Bridge waited for the held one";
    EXPECT_EQ(free.get(), 0x5A);
    EXPECT_GE(stuck.get(), 0);
}

constexpr int kChips = 4;
constexpr int kRounds = 120;

// A thread's SPI transfer with its own pattern, and an EEPROM read that must show its chip's
// byte: a failure text, or empty.
std::string Round(Bridge& bridge, int chip, int thread, int round) {
    std::array<std::uint8_t, 8> tx{};
    std::array<std::uint8_t, 8> rx{};
    for (std::size_t i = 0; i < tx.size(); ++i) {
        tx[i] = static_cast<std::uint8_t>(thread * 31 + round + i);
    }
    const std::string where =
        "thread " + std::to_string(thread) + " round " + std::to_string(round) + ": ";
    if (const int r = bridge.TxferSpiData(tx.data(), rx.data()); r != 0 || rx != tx) {
        return where + "SPI pattern came back wrong, result " + std::to_string(r);
    }
    const auto address = static_cast<std::uint8_t>(round % 16);
    if (const int r = bridge.ReadEEProm(address); r != chip * 16 + address) {
        return where + "EEPROM byte " + std::to_string(r) + " of another chip";
    }
    return {};
}

TEST(BridgeThreads, SoakOnBridgesOfTheirOwnAndSharedLosesAndMixesNoAnswer) {
    Sim::SimHost sim;
    for (int c = 0; c <= kChips; ++c) {
        sim.AddChip(kVid, kPid);
        Sim::ChipState& state = sim.Chip(c).State();
        state.spiCurrent.txferSize = 8;
        for (int a = 0; a < 16; ++a) {
            state.eeprom[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(c * 16 + a);
        }
    }
    Sim::ScopedHost use(sim);
    std::vector<Bridge> bridges(kChips);
    for (int c = 0; c < kChips; ++c) {
        ASSERT_EQ(bridges[static_cast<std::size_t>(c)].Open(sim.Path(c)), SUCCESS);
    }
    // The last chip is the process-wide link's.
    DevSettings settings(kVid, kPid);
    DevSpecial special;
    settings.GetConnectionStatus();
    ASSERT_EQ(special.SelectDev(kChips), SUCCESS);
    ASSERT_TRUE(settings.GetConnectionStatus());

    std::atomic<bool> go{false};
    std::vector<std::future<std::string>> results;
    auto start = [&](auto task) {
        results.push_back(std::async(std::launch::async, [&go, task] {
            while (!go) {
                std::this_thread::yield();
            }
            return task();
        }));
    };
    // A thread on each chip's own Bridge, and two more sharing Bridge 0.
    for (int t = 0; t < kChips + 2; ++t) {
        const int chip = t < kChips ? t : 0;
        start([&bridges, chip, t] {
            for (int round = 0; round < kRounds; ++round) {
                if (std::string failure =
                        Round(bridges[static_cast<std::size_t>(chip)], chip, t, round);
                    !failure.empty()) {
                    return failure;
                }
            }
            return std::string();
        });
    }
    // The process-wide link beside them, and serial numbers read on every Bridge.
    start([] {
        DevFunctions functions;
        for (int round = 0; round < kRounds; ++round) {
            const auto address = static_cast<std::uint8_t>(round % 16);
            if (const int r = functions.ReadEEProm(address); r != kChips * 16 + address) {
                return "described link: EEPROM byte " + std::to_string(r) + " of another chip";
            }
        }
        return std::string();
    });
    start([&bridges] {
        for (int round = 0; round < kRounds / 4; ++round) {
            for (int c = 0; c < kChips; ++c) {
                char16_t serial[65] = {};
                const char16_t expected[] = {
                    u'T', u'V', u'0', u'0', u'0', u'0', u'0', static_cast<char16_t>(u'1' + c), 0};
                if (bridges[static_cast<std::size_t>(c)].GetSerialNumber(serial) != 0 ||
                    std::u16string(serial) != expected) {
                    return "serial number of chip " + std::to_string(c) + " wrong";
                }
            }
        }
        return std::string();
    });
    go = true;
    for (auto& result : results) {
        const std::string failure = result.get();
        EXPECT_EQ(failure, "");
    }
    bridges.clear();
    for (const std::string& problem : sim.Problems()) {
        ADD_FAILURE() << "host misuse: " << problem;
    }
    for (int c = 0; c < kChips; ++c) {
        EXPECT_FALSE(sim.Claimed(c)) << "chip " << c << " still held";
    }
}

}  // namespace
}  // namespace Tarvik::Test
