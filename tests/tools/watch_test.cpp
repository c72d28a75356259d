// `tarvik watch` end to end against the tool's simulated chips: the lines it prints as it runs,
// read from a pipe while it runs, and how an interruption ends it. (The kernel guest's tool test
// plugs and unplugs chips under a running watch and a waiting `tarvik wait`.)
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Json = nlohmann::json;

// The tool running with its standard output on a pipe that the test reads line by line.
class Running {
public:
    explicit Running(std::vector<std::string> args) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), TARVIK_TOOL_PATH);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, TARVIK_TOOL_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Running() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    // The next line of its output, waiting up to 10 s; empty at its end or when none came.
    std::string Line() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
                return {};
            }
            char chunk[512];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                return {};
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Sends the signal once the tool catches it (a signal that comes before would end it as
    // any process ends) and returns its exit status, and what it printed after the lines read.
    int Interrupt(int signal, std::string& rest) {
        WaitUntilCaught(signal);
        ::kill(pid_, signal);
        for (std::string line = Line(); !line.empty(); line = Line()) {
            rest += line + "\n";
        }
        rest += buffer_;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // Waits up to 10 s until the kernel says that the tool catches the signal (Linux's
    // /proc/PID/status; elsewhere a moment's pause).
    void WaitUntilCaught(int signal) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            if (!status) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return;
            }
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("SigCgt:", 0) == 0 &&
                    ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0) {
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

TEST(ToolWatch, PrintsALinePerChipUntilInterruptedAndEndsWithZero) {
    for (const int signal : {SIGINT, SIGTERM}) {
        Running watch({"--simulate", "--sim-chips", "3", "watch"});
        EXPECT_EQ(watch.Line(), "present TV000001 sim://tarvik/0");
        EXPECT_EQ(watch.Line(), "present TV000002 sim://tarvik/1");
        EXPECT_EQ(watch.Line(), "present TV000003 sim://tarvik/2");
        std::string rest;
        EXPECT_EQ(watch.Interrupt(signal, rest), 0) << signal;
        EXPECT_EQ(rest, "");
    }
}

TEST(ToolWatch, JsonGivesOneObjectALineAndNothingElse) {
    Running watch({"--simulate", "--sim-chips", "2", "--json", "watch"});
    for (const char* serial : {"TV000001", "TV000002"}) {
        const std::string line = watch.Line();
        const Json event = Json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        EXPECT_EQ(event,
                  (Json{{"event", "arrived"},
                        {"present", true},
                        {"vid", 0x1234},
                        {"pid", 0x5678},
                        {"serial", serial},
                        {"path", std::string("sim://tarvik/") + (serial[7] == '1' ? "0" : "1")}}));
    }
    std::string rest;
    EXPECT_EQ(watch.Interrupt(SIGINT, rest), 0);
    EXPECT_EQ(rest, "") << "nothing after the events: every line is an event";
}

TEST(ToolWatch, TheSerialNumberAndSkipPresentChooseWhatIsReported) {
    Running one({"--simulate", "--sim-chips", "3", "--serial", "TV000002", "watch"});
    EXPECT_EQ(one.Line(), "present TV000002 sim://tarvik/1");
    std::string rest;
    EXPECT_EQ(one.Interrupt(SIGINT, rest), 0);
    EXPECT_EQ(rest, "");

    Running changes({"--simulate", "--sim-chips", "3", "watch", "--skip-present"});
    EXPECT_EQ(changes.Interrupt(SIGINT, rest), 0);
    EXPECT_EQ(rest, "");
}

}  // namespace
