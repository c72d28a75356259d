// A chip on the far end of a socketpair(AF_UNIX, SOCK_SEQPACKET): a thread reads each 65-byte
// output report and answers with a 64-byte input report, as a hidraw device without numbered
// reports does. The minimal chip answers every command with its echo and status 0; the
// simulated one answers as the simulator's chip model does.
#pragma once

#include <tarvik/sim/SimChip.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace Tarvik::Bench {

class SocketChip {
public:
    enum class Kind { Minimal, Simulated };

    explicit SocketChip(Kind kind);
    ~SocketChip();  // hangs up, which ends the far thread
    SocketChip(const SocketChip&) = delete;
    SocketChip& operator=(const SocketChip&) = delete;

    // The near end: writes go to the chip, its answers are read here.
    int Fd() const { return near_; }
    // The simulated chip (Kind::Simulated); touch it only while no exchange runs.
    Sim::SimChip& Chip() { return *chip_; }
    // Requests the chip has answered so far.
    std::uint64_t Requests() const { return requests_.load(); }

private:
    void Serve();

    int near_ = -1;
    int far_ = -1;
    std::unique_ptr<Sim::SimChip> chip_;
    std::atomic<std::uint64_t> requests_{0};
    std::thread thread_;
};

}  // namespace Tarvik::Bench
