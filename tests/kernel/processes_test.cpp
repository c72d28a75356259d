// Several processes on one chip, through the library's default host: two that stream SPI
// transfers with their own byte patterns and one that connects again and again to read the
// chip's status. No call may return success with bytes that are not its own answer, and no
// call may fail its echo check because of another process's traffic.
//
// The chip is served by this program; the workers are this program again:
//   guest_processes_test --worker stream PATTERN COUNT | --worker status COUNT
// each printing "wrong W echo E failed F of N" and exiting 0.
#include "GuestNodes.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Tarvik::Test::Guest {
namespace {

constexpr int kTransferBytes = 8;
constexpr int kStreamCount = 150;
constexpr int kStatusCount = 60;

struct Tally {
    int wrong = 0, echo = 0, failed = 0, total = 0;
};

bool IsEchoFailure(int result) { return result == ERR_CMD_ECHO || result == ERR_EEPROM_ADDR_ECHO; }

void Count(Tally& tally, int result, bool right) {
    ++tally.total;
    if (IsEchoFailure(result)) {
        ++tally.echo;
    } else if (result < 0) {
        ++tally.failed;
    } else if (!right) {
        ++tally.wrong;
    }
}

// SPI transfers whose bytes are `pattern` on; the chip's bus is looped back.
Tally Stream(std::uint8_t pattern, int count) {
    Tally tally;
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    std::array<std::uint8_t, kTransferBytes> tx{};
    for (int i = 0; i < kTransferBytes; ++i) {
        tx[i] = static_cast<std::uint8_t>(pattern + i);
    }
    for (int n = 0; n < count; ++n) {
        std::array<std::uint8_t, kTransferBytes> rx{};
        const int result = functions.TxferSpiData(tx.data(), rx.data());
        Count(tally, result, rx == tx);
    }
    return tally;
}

// Fresh connections, each reading the bus owner (0 on the test's chip).
Tally Status(int count) {
    Tally tally;
    for (int n = 0; n < count; ++n) {
        DevSettings settings(kVid, kPid);
        DevFunctions functions;
        const int owner = functions.GetSpiBusCurOwner();
        Count(tally, owner, owner == 0);
    }
    return tally;
}

struct Worker {
    pid_t pid = -1;
    FILE* out = nullptr;
    Tally tally;
    bool exited = false;
};

Worker Start(const std::vector<std::string>& args) {
    int pipeFds[2];
    Worker worker;
    if (pipe(pipeFds) != 0) {
        return worker;
    }
    worker.pid = fork();
    if (worker.pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>("/proc/self/exe"), const_cast<char*>("--worker")};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    worker.out = fdopen(pipeFds[0], "r");
    return worker;
}

// Waits at most timeoutMs for every worker, then kills what is left.
void Finish(std::vector<Worker>& workers, unsigned timeoutMs) {
    const std::int64_t end = NowMs() + timeoutMs;
    for (Worker& w : workers) {
        int status = 0;
        while (w.pid > 0 && waitpid(w.pid, &status, WNOHANG) == 0 && NowMs() < end) {
            usleep(10000);
        }
        if (w.pid > 0 && waitpid(w.pid, &status, WNOHANG) == 0) {
            kill(w.pid, SIGKILL);
            waitpid(w.pid, &status, 0);
        }
        w.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (w.out != nullptr) {
            std::fscanf(w.out, "wrong %d echo %d failed %d of %d", &w.tally.wrong, &w.tally.echo,
                        &w.tally.failed, &w.tally.total);
            std::fclose(w.out);
        }
    }
}

TEST(GuestProcesses, TwoStreamsAndAStatusReaderOnOneChipNeverGetAnothersAnswer) {
    auto chip = PlugChip("procs");
    ASSERT_TRUE(chip);
    chip->With([](Sim::SimChip& c) { c.State().spiCurrent.txferSize = kTransferBytes; });

    std::vector<Worker> workers;
    workers.push_back(Start({"stream", "16", std::to_string(kStreamCount)}));
    workers.push_back(Start({"stream", "160", std::to_string(kStreamCount)}));
    workers.push_back(Start({"status", std::to_string(kStatusCount)}));
    Finish(workers, 240000);

    bool oneCompleted = false;
    for (const Worker& w : workers) {
        std::printf("worker: wrong %d, echo failures %d, other failures %d, of %d calls\n",
                    w.tally.wrong, w.tally.echo, w.tally.failed, w.tally.total);
        EXPECT_TRUE(w.exited);
        EXPECT_EQ(w.tally.wrong, 0);
        EXPECT_EQ(w.tally.echo, 0);
        oneCompleted = oneCompleted || (w.tally.total > 0 && w.tally.failed == 0);
    }
    EXPECT_TRUE(oneCompleted) << "no process completed all of its calls";

    // A fresh process connects once they are gone.
    std::vector<Worker> last{Start({"status", "1"})};
    Finish(last, 30000);
    EXPECT_TRUE(last[0].exited && last[0].tally.total == 1 && last[0].tally.failed == 0 &&
                last[0].tally.wrong == 0 && last[0].tally.echo == 0);
}

}  // namespace
}  // namespace Tarvik::Test::Guest

int main(int argc, char** argv) {
    using namespace Tarvik::Test::Guest;
    if (argc >= 3 && std::strcmp(argv[1], "--worker") == 0) {
        Tally tally;
        if (std::strcmp(argv[2], "stream") == 0 && argc == 5) {
            tally = Stream(static_cast<std::uint8_t>(std::atoi(argv[3])), std::atoi(argv[4]));
        } else if (std::strcmp(argv[2], "status") == 0 && argc == 4) {
            tally = Status(std::atoi(argv[3]));
        } else {
            return 2;
        }
        std::printf("wrong %d echo %d failed %d of %d\n", tally.wrong, tally.echo, tally.failed,
                    tally.total);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
