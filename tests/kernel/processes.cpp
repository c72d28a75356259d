// Several processes on one emulated chip through the library's default host: two long-lived
// processes that each run SPI transfers with a pattern of their own (in batches, letting the
// chip go between them), and a third that again and again starts a link, connects and reads the
// chip status. The chip is the one process's while it is connected (its claim), so none ever
// gets another's answer: zero wrong results and zero echo failures; a process that finds the
// chip taken is told so at once ("in use by another process") and tries again later; both
// transfer processes complete; the tool says so too; once they have all ended, a fresh process
// connects at its first try (nothing stays claimed); a user without permission on the node is
// told so and finds the chip once given it; and a process that holds one chip keeps no other
// process from a second chip.
//
//   guest_processes                      the whole check (plugs the chip, runs the others)
//   guest_processes pattern SEED COUNT   one transfer process
//   guest_processes status ROUNDS        the status process
//   guest_processes hold                 connects, waits for end of input, exchanges once more
//   guest_processes fresh                connects at once and reads the status
//   guest_processes other                beside a holder of device 0: works with device 1
//   guest_processes unprivileged         as a user without permission on the node, then with
#include "GuestNodes.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/HostDiagnostics.h>
#include <tarvik/Protocol.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Tarvik::Test::Guest {
namespace {

constexpr int kTransfers = 200;     // per transfer process
constexpr int kStatusRounds = 300;  // of the status process
constexpr std::uint8_t kBusOwner = 5;
constexpr std::int64_t kConnectWithinMs = 60000;

bool IsEchoFailure(int result) {
    return result == ERR_CMD_ECHO || result == ERR_SUBCODE_ECHO || result == ERR_EEPROM_ADDR_ECHO;
}

// Connects, trying again while another process holds the chip. False when the chip could not
// be had in time, or was refused for another reason.
bool ConnectWhenFree(DevSettings& settings, int& refusals) {
    const std::int64_t deadline = NowMs() + kConnectWithinMs;
    while (!settings.GetConnectionStatus()) {
        if (LastOpenError() != kDeviceInUse) {
            std::printf("processes: refused with error %d, not as in use\n", LastOpenError());
            return false;
        }
        if (NowMs() > deadline) {
            return false;
        }
        ++refusals;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return true;
}

// The transfers run in batches, each on a link of its own that connects when the chip is free
// and lets it go for a moment at the end, so that the chip changes hands between the processes
// all along.
int PatternProcess(std::uint8_t seed, int count) {
    constexpr int kBatch = 25;
    DevFunctions functions;
    int refusals = 0;
    int right = 0;
    int wrong = 0;
    int echo = 0;
    int other = 0;
    for (int round = 0; round < count; ++round) {
        if (round % kBatch == 0) {
            if (round > 0) {
                DevSettings letsGo(0, 0);  // closes the link's files: the claim ends
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            DevSettings settings(kVid, kPid);
            if (!ConnectWhenFree(settings, refusals)) {
                std::printf("processes: pattern 0x%02x never got the chip\n", seed);
                return 1;
            }
        }
        std::array<std::uint8_t, 4> tx{};
        std::array<std::uint8_t, 4> rx{};
        for (std::size_t i = 0; i < tx.size(); ++i) {
            tx[i] = static_cast<std::uint8_t>(seed ^ (round + 7 * i));
        }
        const int result = functions.TxferSpiData(tx.data(), rx.data());
        if (result == 0 && rx == tx) {
            ++right;
        } else if (result == 0) {
            ++wrong;  // success with bytes that are not this process's
        } else if (IsEchoFailure(result)) {
            ++echo;
        } else {
            ++other;
        }
        if (right <= round) {
            break;  // the check has failed: no need to wait out the rest
        }
    }
    DevSettings lets(0, 0);
    std::printf(
        "processes: pattern 0x%02x: %d of %d right, %d wrong, %d echo failures, %d other "
        "failures (refused %d times while another process had the chip)\n",
        seed, right, count, wrong, echo, other, refusals);
    return right == count ? 0 : 1;
}

int StatusProcess(int rounds) {
    DevFunctions functions;
    int connected = 0;
    int refused = 0;
    int wrong = 0;
    int echo = 0;
    int other = 0;
    for (int round = 0; round < rounds; ++round) {
        DevSettings settings(kVid, kPid);  // a new link: the previous one's files are closed
        if (!settings.GetConnectionStatus()) {
            if (LastOpenError() == kDeviceInUse) {
                ++refused;
            } else {
                ++other;
            }
        } else {
            ++connected;
            const int owner = functions.GetSpiBusCurOwner();
            if (owner == kBusOwner) {
            } else if (owner >= 0) {
                ++wrong;
            } else if (IsEchoFailure(owner)) {
                ++echo;
            } else {
                ++other;
            }
        }
        if (wrong + echo + other > 0) {
            break;  // the check has failed: no need to wait out the rest
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    DevSettings lets(0, 0);  // and the last one's
    std::printf(
        "processes: status: %d rounds, %d connected, %d refused as in use, %d wrong, %d "
        "echo failures, %d other failures\n",
        rounds, connected, refused, wrong, echo, other);
    return wrong == 0 && echo == 0 && other == 0 ? 0 : 1;
}

int HoldProcess() {
    DevSettings settings(kVid, kPid);
    int refusals = 0;  // while the parent's probe looks whether the chip is held yet
    if (!ConnectWhenFree(settings, refusals)) {
        std::printf("processes: the holder could not connect\n");
        return 1;
    }
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    // Still the holder's, whatever the others did meanwhile.
    const int owner = DevFunctions().GetSpiBusCurOwner();
    if (owner < 0) {
        std::printf("processes: the holder lost its chip: %d\n", owner);
        return 1;
    }
    return 0;
}

// A user without permission on the node (what a missing udev rule looks like): not connected,
// told why, no exchange sent; once the permission is there, the next exchange finds the chip
// with no call of the application's. One line for the parent after each part.
int UnprivilegedProcess() {
    constexpr unsigned kNobody = 65534;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        std::printf("cannot drop privileges\n");
        return 1;
    }
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    const bool connected = settings.GetConnectionStatus();
    const int error = LastOpenError();
    const int exchange = functions.GetSpiBusCurOwner();
    std::printf("connected %d, error %d (%s), exchange %d\n", connected, error,
                DescribeOpenError(error), exchange);
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    const int owner = functions.GetSpiBusCurOwner();
    const int after = LastOpenError();
    std::printf("after the permission was given: bus owner %d, error %d\n", owner, after);
    return !connected && error == EACCES && exchange == ERR_REPORT_WRITE && owner == kBusOwner &&
                   after == 0
               ? 0
               : 1;
}

// Beside a holder of device 0: refused there at once, and at work on device 1.
int OtherChipProcess() {
    DevSettings settings(kVid, kPid);
    if (settings.GetConnectionStatus() || LastOpenError() != kDeviceInUse) {
        std::printf("processes: device 0 was not refused as in use\n");
        return 1;
    }
    DevSpecial special;
    if (special.GetDevCount() != 2 || special.SelectDev(1) != SUCCESS ||
        !settings.GetConnectionStatus()) {
        std::printf("processes: device 1 could not be connected beside the holder of device 0\n");
        return 1;
    }
    DevFunctions functions;
    for (int round = 0; round < 20; ++round) {
        if (functions.GetSpiBusCurOwner() < 0) {
            std::printf("processes: an exchange with device 1 failed\n");
            return 1;
        }
    }
    std::printf("processes: another chip works beside a holder of the first\n");
    return 0;
}

int FreshProcess() {
    DevSettings settings(kVid, kPid);
    if (!settings.GetConnectionStatus()) {
        std::printf("processes: a fresh process could not connect (error %d: %s)\n",
                    LastOpenError(), DescribeOpenError(LastOpenError()));
        return 1;
    }
    const int owner = DevFunctions().GetSpiBusCurOwner();
    std::printf("processes: a fresh process connected at once and read bus owner %d\n", owner);
    return owner == kBusOwner ? 0 : 1;
}

// Starts this program again with `args`; its output goes where ours goes. With `input`, the
// child's standard input is the read end of a pipe whose write end `input` receives.
pid_t Start(const std::vector<std::string>& args, int* input = nullptr, int* output = nullptr) {
    std::vector<char*> argv;
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (input != nullptr && ::pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    }
    int outFds[2] = {-1, -1};
    if (output != nullptr && ::pipe(outFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, outFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, outFds[0]);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (input != nullptr) {
        ::close(pipeFds[0]);
        *input = pipeFds[1];
    }
    if (output != nullptr) {
        ::close(outFds[1]);
        *output = outFds[0];
    }
    return pid;
}

bool Succeeded(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The tool, run while another process holds the chip, fails at once and says why.
// A holder of device 0 in a process of its own, until its input is closed. False when it did
// not come to hold the chip in time.
struct Holder {
    pid_t pid = -1;
    int input = -1;
    bool held = false;

    Holder() {
        pid = Start({"hold"}, &input);
        const std::int64_t deadline = NowMs() + 10000;
        while (!held && NowMs() < deadline) {
            DevSettings probe(kVid, kPid);
            held = !probe.GetConnectionStatus() && LastOpenError() == kDeviceInUse;
            DevSettings closes(0, 0);
            if (!held) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!held) {
            std::printf("processes: the holder never held the chip\n");
        }
    }
    // Lets the holder end; true when it held the chip to the end.
    bool End() {
        ::close(input);
        return Succeeded(pid) && held;
    }
};

bool ToolSaysInUse() {
    const char* tool = "/opt/tarvik/tarvik";
    if (::access(tool, X_OK) != 0) {
        std::printf("processes: no tool in the guest, its check is left out\n");
        return true;
    }
    Holder holder;
    bool ok = false;
    if (holder.held) {
        const std::int64_t start = NowMs();
        FILE* run = ::popen("/opt/tarvik/tarvik --vid 0x1234 --pid 0x0042 status 2>&1", "r");
        std::string out;
        char line[512];
        while (run != nullptr && std::fgets(line, sizeof line, run) != nullptr) {
            out += line;
        }
        const int status = run != nullptr ? ::pclose(run) : -1;
        const std::int64_t took = NowMs() - start;
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
             out.find("in use by another process") != std::string::npos && took < 5000;
        std::printf("processes: the tool beside a holder exited %d after %lld ms: %s",
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1, static_cast<long long>(took),
                    out.c_str());
    }
    return holder.End() && ok;
}

// The node without permission for the user, then with it (see UnprivilegedProcess).
bool MissingPermissionIsToldAndGivingItRecovers(const std::string& phys) {
    const auto node = FindNode(phys);
    if (!node || ::chmod(node->devPath.c_str(), 0600) != 0) {
        std::printf("processes: no node to take the permission from\n");
        return false;
    }
    int input = -1;
    int output = -1;
    const pid_t child = Start({"unprivileged"}, &input, &output);
    FILE* lines = ::fdopen(output, "r");
    char line[256] = {};
    const bool told = lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr;
    std::printf("processes: without permission: %s", told ? line : "nothing\n");
    ::chmod(node->devPath.c_str(), 0666);
    ::close(input);
    if (told && std::fgets(line, sizeof line, lines) != nullptr) {
        std::printf("processes: %s", line);
    }
    if (lines != nullptr) {
        std::fclose(lines);
    }
    const bool ok = Succeeded(child);
    ::chmod(node->devPath.c_str(), 0600);
    return told && ok;
}

// A second chip: a process that holds the first does not keep another from the second.
bool OtherChipWorksBesideAHolder() {
    auto second = PlugChip("processes-b");
    if (!second) {
        std::printf("processes: cannot plug a second emulated chip\n");
        return false;
    }
    Holder holder;
    const bool other = holder.held && Succeeded(Start({"other"}));
    return holder.End() && other;
}

int Check() {
    auto chip = PlugChip("processes");
    if (!chip) {
        std::printf("processes: cannot plug an emulated chip\n");
        return 1;
    }
    chip->With([](Sim::SimChip& c) {
        c.State().busOwner = kBusOwner;
        c.SetBusyPolls(0);  // one poll per chunk keeps the run short
    });
    const std::int64_t start = NowMs();
    const pid_t first = Start({"pattern", "0x3c", std::to_string(kTransfers)});
    const pid_t second = Start({"pattern", "0xa5", std::to_string(kTransfers)});
    const pid_t status = Start({"status", std::to_string(kStatusRounds)});
    const bool firstOk = Succeeded(first);
    const bool secondOk = Succeeded(second);
    const bool statusOk = Succeeded(status);
    std::printf("processes: three processes took %lld ms, %u requests reached the chip\n",
                static_cast<long long>(NowMs() - start), chip->RequestCount());
    const bool freshOk = Succeeded(Start({"fresh"}));
    const bool toolOk = ToolSaysInUse();
    const bool afterTool = Succeeded(Start({"fresh"}));
    const bool permission = MissingPermissionIsToldAndGivingItRecovers(chip->Phys());
    const bool otherChip = OtherChipWorksBesideAHolder();
    const bool ok = firstOk && secondOk && statusOk && freshOk && toolOk && afterTool &&
                    permission && otherChip;
    std::printf("processes: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace Tarvik::Test::Guest

int main(int argc, char** argv) {
    using namespace Tarvik::Test::Guest;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string role = argc > 1 ? argv[1] : "";
    if (role.empty()) {
        return Check();
    }
    if (role == "pattern" && argc == 4) {
        return PatternProcess(static_cast<std::uint8_t>(std::strtoul(argv[2], nullptr, 0)),
                              std::atoi(argv[3]));
    }
    if (role == "status" && argc == 3) {
        return StatusProcess(std::atoi(argv[2]));
    }
    if (role == "hold") {
        return HoldProcess();
    }
    if (role == "fresh") {
        return FreshProcess();
    }
    if (role == "other") {
        return OtherChipProcess();
    }
    if (role == "unprivileged") {
        return UnprivilegedProcess();
    }
    std::fprintf(stderr,
                 "usage: guest_processes [pattern SEED COUNT | status ROUNDS | hold | fresh | "
                 "other | unprivileged]\n");
    return 2;
}
