// Many chips in the test guest: four uhid chips with serial numbers of their own, each with a SPI
// flash on its bus, served on threads of this program.
// - Processes started together: in each of many rounds, four tool processes start at the same
//   moment, each with its own --serial, and write a byte of their own into their chip's EEPROM.
//   Finding a chip by serial number must not hide it from a sibling (no "no device ... has the
//   serial number" and no "in use by another process"): every process of every round succeeds
//   and every chip holds its own byte.
// - One process, four chips: a flash image written on one chip alone, then an image of its own on
//   each of the four chips from four threads (a Bridge each) through hidraw; every image is
//   checked against the flash, and the ratio of the aggregate rate to four times the one chip's
//   is printed (a figure, not judged). The guest has one processor, on which work that keeps it
//   busy cannot overlap; the transfers run under the described poll policy, whose 4 ms pause
//   before each poll is the wait that several chips' links share out, as on real hardware.
//
//   guest_gang TOOL    TOOL: the tarvik program
#include "GuestNodes.h"

#include <tarvik/Bridge.h>
#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Tarvik::Test::Guest {
namespace {

constexpr int kChips = 4;
constexpr int kRounds = 12;
constexpr std::uint8_t kEepromAddress = 0x30;
constexpr std::size_t kImageBytes = 16 * 1024;

std::string SerialOf(int chip) { return "GANG000" + std::to_string(chip + 1); }

// A byte as the tool takes the bytes to write: two hexadecimal digits.
std::string HexByte(int value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

struct GangChip {
    std::unique_ptr<Sim::KernelChip> chip;
    std::shared_ptr<Sim::SpiNorFlash> flash;
};

// A tool process with its standard output and error in a file of its own; -1 when it could not
// be started.
pid_t StartTool(const std::string& tool, const std::vector<std::string>& args,
                const std::string& log) {
    std::vector<std::string> all{tool, "--vid", "0x1234", "--pid", "0x0042"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int ExitOf(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void PrintFile(const std::string& path) {
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            std::printf("gang:   %s", line);
        }
        std::fclose(file);
    }
}

// Every round: the four processes start before any is waited for.
bool ProcessesStartedTogether(const std::string& tool, std::vector<GangChip>& chips) {
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::array<pid_t, kChips> pids{};
        for (int c = 0; c < kChips; ++c) {
            const int value = (round * kChips + c) & 0xFF;
            pids[static_cast<std::size_t>(c)] =
                StartTool(tool,
                          {"--serial", SerialOf(c), "eeprom", "write",
                           std::to_string(kEepromAddress), HexByte(value)},
                          "/tmp/gang-" + std::to_string(c) + ".log");
        }
        for (int c = 0; c < kChips; ++c) {
            const int value = (round * kChips + c) & 0xFF;
            const int status = ExitOf(pids[static_cast<std::size_t>(c)]);
            const int stored = chips[static_cast<std::size_t>(c)].chip->With(
                [](Sim::SimChip& chip) { return int{chip.State().eeprom[kEepromAddress]}; });
            if (status != 0 || stored != value) {
                ++failed;
                std::printf("gang: round %d, %s: exit %d, EEPROM byte %d, not %d\n", round,
                            SerialOf(c).c_str(), status, stored, value);
                PrintFile("/tmp/gang-" + std::to_string(c) + ".log");
            }
        }
    }
    std::printf("gang: %d tool processes started together on %d chips, %d rounds: %d failed\n",
                kChips, kChips, kRounds, failed);
    return failed == 0;
}

std::vector<std::uint8_t> Image(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> image(kImageBytes);
    for (std::uint8_t& b : image) {
        b = static_cast<std::uint8_t>(random());
    }
    return image;
}

// Writes images[i] onto chips[i] for each chip of `which`, from a thread each; the time in
// milliseconds, or -1 when a write failed or an image is not on its flash.
double WriteInParallel(std::vector<GangChip>& chips, const std::vector<int>& which,
                       const std::vector<std::vector<std::uint8_t>>& images) {
    std::vector<int> results(which.size(), -1);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < which.size(); ++i) {
        threads.emplace_back([&, i] {
            const int c = which[i];
            std::u16string serial;
            for (char ch : SerialOf(c)) {
                serial.push_back(static_cast<char16_t>(ch));
            }
            Bridge bridge;
            results[i] = bridge.OpenSerial(kVid, kPid, serial);
            if (results[i] != SUCCESS) {
                return;
            }
            const auto& image = images[static_cast<std::size_t>(c)];
            results[i] = SpiFlash(bridge).Write(0, image.data(), image.size());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    bool right = true;
    for (std::size_t i = 0; i < which.size(); ++i) {
        const int c = which[i];
        const bool same = chips[static_cast<std::size_t>(c)].chip->With([&](Sim::SimChip&) {
            return chips[static_cast<std::size_t>(c)].flash->Memory().Bytes() ==
                   images[static_cast<std::size_t>(c)];
        });
        if (results[i] != SUCCESS || !same) {
            std::printf("gang: %s: write result %d, image %s\n", SerialOf(c).c_str(), results[i],
                        same ? "right" : "WRONG");
            right = false;
        }
    }
    return right ? ms : -1;
}

bool OneProcessFourChips(std::vector<GangChip>& chips) {
    std::vector<std::vector<std::uint8_t>> images;
    for (int c = 0; c < kChips; ++c) {
        images.push_back(Image(static_cast<unsigned>(c + 1)));
    }
    const double one = WriteInParallel(chips, {0}, images);
    // Erased again, so that chip 0 has the same work in the gang as alone.
    chips[0].chip->With([&](Sim::SimChip&) { chips[0].flash->Memory().assign(kImageBytes, 0xFF); });
    const double four = WriteInParallel(chips, {0, 1, 2, 3}, images);
    if (one < 0 || four < 0) {
        return false;
    }
    const double kib = static_cast<double>(kImageBytes) / 1024;
    std::printf("gang %d chips through hidraw: %.1f KiB/s, %.2f of %d x one chip (%.1f KiB/s)\n",
                kChips, kChips * kib / (four / 1000), one / four, kChips, kib / (one / 1000));
    return true;
}

}  // namespace
}  // namespace Tarvik::Test::Guest

int main(int argc, char** argv) {
    using namespace Tarvik::Test::Guest;
    if (argc != 2) {
        std::fprintf(stderr, "usage: guest_gang TOOL\n");
        return 2;
    }
    std::vector<GangChip> chips;
    for (int c = 0; c < kChips; ++c) {
        GangChip gang;
        gang.chip = MakeChip("gang" + std::to_string(c), kVid, kPid, Tarvik::Sim::Transport::Uhid);
        Tarvik::Sim::SpiNorFlash::Config config;
        config.size = kImageBytes;
        config.busyStatusReads = 0;
        gang.flash = std::make_shared<Tarvik::Sim::SpiNorFlash>(config);
        gang.chip->With([&](Tarvik::Sim::SimChip& chip) {
            chip.State().serial.clear();
            for (char ch : SerialOf(c)) {
                chip.State().serial.push_back(static_cast<char16_t>(ch));
            }
            chip.Attach(gang.flash);
            chip.SetBusyPolls(0);
        });
        if (!PlugAndWait(*gang.chip)) {
            std::printf("gang: chip %d could not be plugged\n", c);
            return 1;
        }
        chips.push_back(std::move(gang));
    }
    const bool together = ProcessesStartedTogether(argv[1], chips);
    const bool images = OneProcessFourChips(chips);
    return together && images ? 0 : 1;
}
