// The protocol's floor of the flash layer's jobs, which the flash benchmark and the kernel
// guest's flash figures divide by: the fewest exchanges the protocol allows for a job, times the
// round trip measured on the same link, plus the flash's busy time that no exchange can overlap:
// the erase times, and of each page program what outlasts the two exchanges that must follow it
// before its status can be read (the program's last poll and the status read's size write; on
// a link of 1 ms frames a program of 0.7 ms passes within them).
// - reading N bytes: a request and a poll per 60 bytes, 2 * ceil(N / 60);
// - a page program: write enable, page program and status read, each one transaction after the
//   one settings write that gives it its transfer size: 3 + (1 + 2 * 5) + 3 = 17;
// - an erase: write enable, erase and one status read, each with its size write: 9;
// - the compare of a write: every byte of a block that needs no erase; one chunk of each block
//   that does (its first chunk decides it for new data over other data), after one size write;
// - the verify: the programmed bytes read back.
#pragma once

#include <cstdint>

namespace Tarvik::Bench {

struct FlashFloor {
    double roundTripMs;
    double blockEraseMs;  // one 64 KiB block erase's busy time
    double programMs;     // one page program's busy time

    static constexpr std::uint64_t kChunk = 60;
    static constexpr std::uint64_t kSector = 4096;
    static constexpr std::uint64_t kBlock = 65536;
    static constexpr std::uint64_t kPage = 256;

    static double ReadExchanges(std::uint64_t bytes) {
        return 2.0 * static_cast<double>((bytes + kChunk - 1) / kChunk);
    }
    double Ms(double exchanges) const { return exchanges * roundTripMs; }
    // The page programs of `bytes`: their exchanges and the busy time no exchange overlaps.
    double ProgramMs(std::uint64_t bytes) const {
        const auto pages = static_cast<double>(bytes / kPage);
        const double hidden = 2 * roundTripMs;
        return Ms(17.0 * pages) + pages * (programMs > hidden ? programMs - hidden : 0);
    }

    double ReadMs(std::uint64_t bytes) const { return Ms(ReadExchanges(bytes)); }
    // Compare, program and verify of every page; nothing erased.
    double WriteOntoErasedMs(std::uint64_t bytes) const {
        return Ms(2 * ReadExchanges(bytes)) + ProgramMs(bytes);
    }
    // The first chunk of each 4 KiB block decides it; every 64 KiB block erased, every page
    // programmed and read back.
    double WriteOntoOtherMs(std::uint64_t bytes) const {
        const auto blocks = static_cast<double>(bytes / kBlock);
        return Ms(2.0 * static_cast<double>(bytes / kSector) + 1 + 9 * blocks +
                  ReadExchanges(bytes)) +
               ProgramMs(bytes) + blocks * blockEraseMs;
    }
    // The compare alone.
    double RewriteUnchangedMs(std::uint64_t bytes) const { return ReadMs(bytes); }
};

}  // namespace Tarvik::Bench
