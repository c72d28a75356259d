// The cost of one command exchange with an emulated chip, three ways on the same hidraw node:
// a bare write/poll/read loop, the system's hidapi library (hidraw backend), and this library.
// Prints the time of each and the ratios; fails when any way gets a wrong answer.
//
//   guest_roundtrip PHYS [EXCHANGES]   (PHYS: the chip's HID_PHYS, e.g. tarvik-uhid-0/input0)
#include "GuestNodes.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>

#include <fcntl.h>
#include <hidapi.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Wire = std::array<std::uint8_t, 65>;

constexpr unsigned kBatch = 50;
constexpr unsigned kWarmUp = 5;

Wire StatusRequest() {
    Wire wire{};
    wire[1] = Tarvik::CMD_GET_CHIP_STATUS;
    return wire;
}

// One way of doing an exchange. Every open hidraw file gets its own copy of each input report,
// so each way opens its files afresh before its batch and the others' are closed meanwhile.
struct Way {
    Way(const char* n, std::function<bool()> o, std::function<bool()> e, std::function<void()> c)
        : name(n), open(std::move(o)), exchange(std::move(e)), close(std::move(c)) {}

    const char* name;
    std::function<bool()> open;
    std::function<bool()> exchange;
    std::function<void()> close;
    std::vector<double> batches;  // microseconds per exchange
    bool ok = true;

    void RunBatch() {
        if (!ok || !(ok = open())) {
            return;
        }
        for (unsigned i = 0; ok && i < kWarmUp; ++i) {
            ok = exchange();
        }
        const auto start = Clock::now();
        for (unsigned i = 0; ok && i < kBatch; ++i) {
            ok = exchange();
        }
        const auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start);
        close();
        batches.push_back(elapsed.count() / kBatch);
    }
    double Median() {
        std::sort(batches.begin(), batches.end());
        return batches.empty() ? 0 : batches[batches.size() / 2];
    }
    double Fastest() {
        return batches.empty() ? 0 : *std::min_element(batches.begin(), batches.end());
    }
};

bool AnswerOk(const std::array<std::uint8_t, 64>& answer) {
    return answer[0] == Tarvik::CMD_GET_CHIP_STATUS && answer[1] == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: guest_roundtrip PHYS [EXCHANGES]\n");
        return 2;
    }
    const unsigned count = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 2000;
    auto node = Tarvik::Test::Guest::WaitForNode(argv[1]);
    if (!node || hid_init() != 0) {
        std::fprintf(stderr, "roundtrip: no hidraw node for %s\n", argv[1]);
        return 1;
    }
    const std::string devPath = node->devPath;
    const Wire request = StatusRequest();
    std::array<std::uint8_t, 64> answer{};

    int fd = -1;
    Way bare{"bare write/poll/read",
             [&] { return (fd = Tarvik::Test::Guest::OpenNode(devPath, O_RDWR)) >= 0; },
             [&] {
                 if (write(fd, request.data(), request.size()) != 65) {
                     return false;
                 }
                 pollfd p{fd, POLLIN, 0};
                 return poll(&p, 1, 1000) == 1 && read(fd, answer.data(), answer.size()) == 64 &&
                        AnswerOk(answer);
             },
             [&] { close(fd); }};
    hid_device* device = nullptr;
    Way hidapi{"hidapi", [&] { return (device = hid_open_path(devPath.c_str())) != nullptr; },
               [&] {
                   return hid_write(device, request.data(), request.size()) == 65 &&
                          hid_read_timeout(device, answer.data(), answer.size(), 1000) == 64 &&
                          AnswerOk(answer);
               },
               [&] { hid_close(device); }};
    // The library keeps its files open; a connection check rediscovers, which opens them anew.
    Tarvik::DevSettings settings(Tarvik::Test::Guest::kVid, Tarvik::Test::Guest::kPid);
    Tarvik::DevFunctions functions;
    Way library{"library", [&] { return settings.GetConnectionStatus(); },
                // One exchange of CMD_GET_CHIP_STATUS; the bus owner of a fresh chip is 0.
                [&] { return functions.GetSpiBusCurOwner() == 0; }, [] {}};

    // Rounds of one batch each, so that a change in the machine's speed hits all ways alike.
    Way* ways[] = {&bare, &hidapi, &library};
    for (unsigned round = 0; round * kBatch < count; ++round) {
        for (Way* way : ways) {
            way->RunBatch();
        }
    }
    hid_exit();

    std::printf("round trip of one exchange on %s (median of %u batches of %u, interleaved):\n",
                devPath.c_str(), (count + kBatch - 1) / kBatch, kBatch);
    bool allOk = true;
    for (Way* way : ways) {
        std::printf("  %-21s %s%.1f us (fastest batch %.1f us)\n", way->name,
                    way->ok ? "" : "FAILED ", way->Median(), way->Fastest());
        allOk = allOk && way->ok;
    }
    if (!allOk) {
        return 1;
    }
    std::printf("  ratios: library/bare %.2f, library/hidapi %.2f, hidapi/bare %.2f\n",
                library.Median() / bare.Median(), library.Median() / hidapi.Median(),
                hidapi.Median() / bare.Median());
    return 0;
}
