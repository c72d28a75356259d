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
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Wire = std::array<std::uint8_t, 65>;

Wire StatusRequest() {
    Wire wire{};
    wire[1] = Tarvik::CMD_GET_CHIP_STATUS;
    return wire;
}

// Median microseconds of one call of `exchange`, over batches; false when a call failed.
bool Measure(const std::function<bool()>& exchange, unsigned count, double& usPerExchange) {
    constexpr unsigned kBatch = 25;
    for (unsigned i = 0; i < 20; ++i) {  // warm-up (and, for the library, discovery)
        if (!exchange()) {
            return false;
        }
    }
    std::vector<double> batches;
    for (unsigned done = 0; done < count; done += kBatch) {
        const auto start = Clock::now();
        for (unsigned i = 0; i < kBatch; ++i) {
            if (!exchange()) {
                return false;
            }
        }
        batches.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                          kBatch);
    }
    std::sort(batches.begin(), batches.end());
    usPerExchange = batches[batches.size() / 2];
    return true;
}

bool MeasureBare(const std::string& devPath, unsigned count, double& us) {
    const int fd = Tarvik::Guest::OpenNode(devPath, O_RDWR);
    if (fd < 0) {
        return false;
    }
    const Wire request = StatusRequest();
    std::array<std::uint8_t, 64> answer{};
    const bool ok = Measure(
        [&] {
            if (write(fd, request.data(), request.size()) != 65) {
                return false;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1) {
                return false;
            }
            return read(fd, answer.data(), answer.size()) == 64 &&
                   answer[0] == Tarvik::CMD_GET_CHIP_STATUS && answer[1] == 0;
        },
        count, us);
    close(fd);
    return ok;
}

bool MeasureHidapi(const std::string& devPath, unsigned count, double& us) {
    if (hid_init() != 0) {
        return false;
    }
    hid_device* device = hid_open_path(devPath.c_str());
    if (device == nullptr) {
        return false;
    }
    const Wire request = StatusRequest();
    std::array<std::uint8_t, 64> answer{};
    const bool ok = Measure(
        [&] {
            return hid_write(device, request.data(), request.size()) == 65 &&
                   hid_read_timeout(device, answer.data(), answer.size(), 1000) == 64 &&
                   answer[0] == Tarvik::CMD_GET_CHIP_STATUS && answer[1] == 0;
        },
        count, us);
    hid_close(device);
    hid_exit();
    return ok;
}

bool MeasureLibrary(unsigned count, double& us) {
    Tarvik::DevSettings settings(Tarvik::Guest::kVid, Tarvik::Guest::kPid);
    Tarvik::DevFunctions functions;
    // One exchange of CMD_GET_CHIP_STATUS; the bus owner of a fresh chip is 0.
    return Measure([&] { return functions.GetSpiBusCurOwner() == 0; }, count, us);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: guest_roundtrip PHYS [EXCHANGES]\n");
        return 2;
    }
    const unsigned count = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 2000;
    auto node = Tarvik::Guest::WaitForNode(argv[1]);
    if (!node) {
        std::fprintf(stderr, "roundtrip: no hidraw node for %s\n", argv[1]);
        return 1;
    }
    // Every open hidraw file gets its own copy of each input report, so each way runs with
    // the others' files closed; the library keeps its files open, so it runs last.
    double bare = 0;
    double hidapi = 0;
    double library = 0;
    const bool bareOk = MeasureBare(node->devPath, count, bare);
    const bool hidapiOk = MeasureHidapi(node->devPath, count, hidapi);
    const bool libraryOk = MeasureLibrary(count, library);
    std::printf("round trip of one exchange on %s (median of batches, %u exchanges each):\n",
                node->devPath.c_str(), count);
    std::printf("  bare write/poll/read: %s%.1f us\n", bareOk ? "" : "FAILED ", bare);
    std::printf("  hidapi:               %s%.1f us\n", hidapiOk ? "" : "FAILED ", hidapi);
    std::printf("  library:              %s%.1f us\n", libraryOk ? "" : "FAILED ", library);
    if (bareOk && hidapiOk && libraryOk) {
        std::printf("  ratios: library/bare %.2f, library/hidapi %.2f, hidapi/bare %.2f\n",
                    library / bare, library / hidapi, hidapi / bare);
        return 0;
    }
    return 1;
}
