// Writes an image into the SPI NOR flash of a simulated chip through the flash layer, with a
// progress line, then writes it again: the second write finds nothing to change.
#include <tarvik/DevSettings.h>
#include <tarvik/ReturnCodes.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SimHost.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The switch has no default, so a compiler can warn when a phase is added. The empty string covers
// a value outside the enumeration.
const char* PhaseName(Tarvik::SpiFlashPhase phase) {
    switch (phase) {
    case Tarvik::SpiFlashPhase::Read:
        return "read";
    case Tarvik::SpiFlashPhase::Erase:
        return "erase";
    case Tarvik::SpiFlashPhase::Program:
        return "program";
    case Tarvik::SpiFlashPhase::Verify:
        return "verify";
    }
    return "";
}

// Returns 1 so that main can report and leave in one statement. A code without a description
// prints an empty meaning.
int Fail(const char* what, int code) {
    const Tarvik::ReturnCodeInfo* info = Tarvik::DescribeReturnCode(code);
    std::printf("%s: %d %s\n", what, code, info != nullptr ? info->meaning : "");
    return 1;
}

}  // namespace

int main() {
    Tarvik::Sim::SimHost sim;
    const auto device = sim.AddChip(0x1234, 0x0042);
    auto part = std::make_shared<Tarvik::Sim::SpiNorFlash>();  // 64 KiB with SFDP tables
    // The flash model takes its time from the simulator's virtual clock, scaled by 1000: 5 ms
    // becomes 5000. The lambda holds sim by reference, so it must not be called once sim is gone.
    part->SetClock([&sim] { return sim.NowMs() * 1000; });
    sim.Chip(device).Attach(part);
    Tarvik::Sim::ScopedHost use(sim);
    Tarvik::DevSettings settings(0x1234, 0x0042);

    Tarvik::SpiFlash flash;
    Tarvik::SpiFlashInfo info;
    // Probing comes before any write and fills info for the line below; a nonzero result ends the
    // program here.
    if (const int result = flash.Probe(&info); result != 0) {
        return Fail("probe", result);
    }
    std::printf("flash %02x %02x %02x, %llu bytes, pages of %u bytes\n", info.jedecId[0],
                info.jedecId[1], info.jedecId[2], static_cast<unsigned long long>(info.size),
                info.pageSize);

    std::vector<std::uint8_t> image(20000);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // The cast keeps the low byte, so i = 37 gives 259, stored as 3. As 7 is odd, the pattern
        // runs through all 256 byte values before it repeats.
        image[i] = static_cast<std::uint8_t>(i * 7);
    }
    Tarvik::SpiFlashOptions options;
    options.progress = [](Tarvik::SpiFlashPhase phase, std::uint64_t done, std::uint64_t total) {
        // Intermediate calls print nothing; a line appears only when a phase reports its full
        // total.
        if (done == total) {
            std::printf("  %s: %llu bytes\n", PhaseName(phase),
                        static_cast<unsigned long long>(total));
        }
        return true;  // false cancels
    };
    for (int pass = 1; pass <= 2; ++pass) {
        // A fresh result for each pass keeps the first write's counts out of the second's line.
        Tarvik::SpiFlashWriteResult result;
        // The image covers 0x1000 up to but not including 0x5E20, well inside the 64 KiB part.
        // Both passes use the same address and data, which is what leaves the second with nothing
        // to change.
        if (const int code = flash.Write(0x1000, image.data(), image.size(), options, &result);
            code != 0) {
            return Fail("write", code);
        }
        std::printf("write %d: %llu bytes erased, %llu programmed, %llu unchanged, %s\n", pass,
                    static_cast<unsigned long long>(result.bytesErased),
                    static_cast<unsigned long long>(result.bytesProgrammed),
                    static_cast<unsigned long long>(result.bytesSkipped),
                    result.verified ? "verified" : "not verified");
    }
    return 0;
}
