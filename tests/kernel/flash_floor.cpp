// The flash layer's jobs through a real kernel: a chip of the guest's transport (uhid, or a USB
// gadget with TARVIK_GUEST_CHIP=gadget) with a NOR flash whose busy times pass on the wall clock,
// read and written through hidraw by a Bridge, each job's time beside the protocol's floor
// (bench/support/FlashFloor.h) with the round trip measured on the same node. Prints the figures
// (not judged); fails when a job fails or leaves the wrong bytes.
//
//   guest_flash_floor [KIB]   (KIB: the size of each job, 64 by default)
#include "GuestNodes.h"
#include "support/FlashFloor.h"

#include <tarvik/Bridge.h>
#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace Tarvik::Test::Guest {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> Image(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> image(n);
    for (std::uint8_t& b : image) {
        b = static_cast<std::uint8_t>(random());
    }
    return image;
}

template <typename Job>
double TimedMs(Job job, int& result) {
    const auto start = Clock::now();
    result = job();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Run(std::size_t bytes) {
    auto chip = MakeChip("floor");
    Sim::SpiNorFlash::Config config;
    config.size = 2 * bytes < 64 * 1024 ? 64 * 1024 : 2 * bytes;
    config.busyStatusReads = 0;
    auto flash = std::make_shared<Sim::SpiNorFlash>(config);
    const auto epoch = Clock::now();
    flash->SetClock([epoch] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - epoch).count());
    });
    const std::vector<std::uint8_t> other = Image(config.size, 1);
    const std::vector<std::uint8_t> image = Image(bytes, 2);
    chip->With([&](Sim::SimChip& c) {
        flash->Memory() = Sim::FlashMemory(other);
        c.Attach(flash);
        c.SetBusyPolls(0);
    });
    if (!PlugAndWait(*chip)) {
        std::printf("flash floor: the chip could not be plugged\n");
        return 1;
    }
    Bridge bridge;
    if (bridge.OpenIndex(kVid, kPid, 0) != SUCCESS) {
        std::printf("flash floor: the chip could not be opened\n");
        return 1;
    }
    // The round trip: the mean of 200 settings reads.
    const auto start = Clock::now();
    for (int i = 0; i < 200; ++i) {
        bridge.GetSpiTxferSize(CURRENT_SETTINGS_ONLY);
    }
    const double rtt =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 200;
    const Bench::FlashFloor floor{rtt, config.eraseTypes.back().timeUs / 1000.0,
                                  config.programUs / 1000.0};

    SpiFlash layer(bridge);
    std::vector<std::uint8_t> back(bytes);
    int wrote = 0;
    int read = 0;
    int pacedRead = 0;
    const double writeMs =
        TimedMs([&] { return layer.Write(0, image.data(), image.size()); }, wrote);
    const double readMs = TimedMs([&] { return layer.Read(0, back.data(), back.size()); }, read);
    const bool right = back == image;
    SpiFlashOptions paced;
    paced.paced = true;
    const std::size_t pacedBytes = bytes / 4;
    const double pacedMs =
        TimedMs([&] { return layer.Read(0, back.data(), pacedBytes, paced); }, pacedRead);
    const double kib = static_cast<double>(bytes) / 1024;
    std::printf("  flash floor: round trip %.3f ms\n", rtt);
    std::printf("  flash floor: read %.0f KiB %.1f KiB/s, %.3f of the floor; paced %.3f\n", kib,
                kib / (readMs / 1000), floor.ReadMs(bytes) / readMs,
                floor.ReadMs(pacedBytes) / pacedMs);
    std::printf(
        "  flash floor: write %.0f KiB of new data onto other data %.1f KiB/s, %.3f of the "
        "floor\n",
        kib, kib / (writeMs / 1000), floor.WriteOntoOtherMs(bytes) / writeMs);
    if (wrote != SUCCESS || read != SUCCESS || pacedRead != SUCCESS || !right) {
        std::printf("flash floor: write %d, read %d, paced read %d, bytes %s\n", wrote, read,
                    pacedRead, right ? "right" : "WRONG");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace Tarvik::Test::Guest

int main(int argc, char** argv) {
    const long kib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 64;
    if (kib < 64 || kib % 64 != 0) {
        std::fprintf(stderr, "usage: guest_flash_floor [KIB, a multiple of 64]\n");
        return 2;
    }
    return Tarvik::Test::Guest::Run(static_cast<std::size_t>(kib) * 1024);
}
