// The built tool as a process of its own (POSIX), for the tests of how it ends: started with the
// test's arguments, standard input and output files, environment and file size limit; its
// standard error read as it comes (so that a test can act once the tool is inside its work),
// signalled, and waited for with its raw wait status (an exit and a signal told apart).
#pragma once

#include "ToolTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik::Test {

class ToolProcess {
public:
    struct Setup {
        std::vector<std::string> args;
        std::string in = "/dev/null";
        std::string out = "/dev/null";
        std::vector<std::string> environment;  // NAME=VALUE, over the test's own
        std::optional<rlim_t> fileSizeLimit;   // writes beyond it fail (EFBIG)
        bool smallPipe = false;  // standard error through a pipe of one page: the tool waits for
                                 // the test to read it, never more than a few lines ahead
    };

    explicit ToolProcess(const Setup& setup) {
        int err[2];
        if (::pipe(err) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        if (setup.smallPipe) {
            ::fcntl(err[1], F_SETPIPE_SZ, 4096);
        }
        ToolArgv argv(setup.args);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open(setup.in.c_str(), O_RDONLY);
            const int out = ::open(setup.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err[1], 2);
            ::close(err[0]);
            for (const std::string& variable : setup.environment) {
                ::putenv(const_cast<char*>(variable.c_str()));
            }
            if (setup.fileSizeLimit) {
                const rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
            }
            ::execv(argv.Pointers()[0], argv.Pointers());
            ::_exit(127);
        }
        ::close(err[1]);
        err_ = err[0];
    }
    ~ToolProcess() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (err_ >= 0) {
            ::close(err_);
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Reads standard error until it has `lines` lines, or it ends, or `seconds` pass; true when
    // it has them.
    bool WaitForLines(std::size_t lines, double seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (Lines() < lines && std::chrono::steady_clock::now() < end && ReadSome(100)) {
        }
        return Lines() >= lines;
    }
    // Reads standard error until it holds `text` (true), or it ends, or `seconds` pass.
    bool WaitForText(const std::string& text, double seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (err_text_.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < end && ReadSome(100)) {
        }
        return err_text_.find(text) != std::string::npos;
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // Signals that arrive together: the process is stopped while they are sent.
    void SignalsTogether(int first, int second) const {
        ::kill(pid_, SIGSTOP);
        int status = 0;
        ::waitpid(pid_, &status, WUNTRACED);
        ::kill(pid_, first);
        ::kill(pid_, second);
        ::kill(pid_, SIGCONT);
    }
    // The wait status once the process has ended, all of its standard error read.
    int Wait() {
        while (ReadSome(-1)) {
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        waited_ = true;
        return status;
    }
    const std::string& Err() const { return err_text_; }

private:
    std::size_t Lines() const {
        return static_cast<std::size_t>(std::count(err_text_.begin(), err_text_.end(), '\n'));
    }
    // One read of standard error; false at its end.
    bool ReadSome(int timeoutMs) {
        pollfd p{err_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) == 0) {
            return true;
        }
        char buffer[65536];
        const ssize_t n = ::read(err_, buffer, sizeof buffer);
        if (n <= 0) {
            return n < 0 && errno == EINTR;
        }
        err_text_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int err_ = -1;
    bool waited_ = false;
    std::string err_text_;
};

// ToolTest's folder, the user's state folder inside it, and runs of the tool with a setup of
// their own.
class ToolProcessTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        std::filesystem::create_directory(File("state"));
    }

    ToolProcess::Setup Setup(std::vector<std::string> args) const {
        ToolProcess::Setup setup;
        setup.args = std::move(args);
        setup.out = File("stdout");
        setup.environment = {"XDG_STATE_HOME=" + File("state")};
        return setup;
    }
    // Runs the tool to its end: its exit status (128 + the signal that ended it), standard error
    // and, when it went to the test's file, standard output.
    Result RunWith(const ToolProcess::Setup& setup) {
        ToolProcess tool(setup);
        const int status = tool.Wait();
        Result result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.err = tool.Err();
        result.out = setup.out == File("stdout") ? Slurp(setup.out) : "";
        return result;
    }
    Result RunWith(std::vector<std::string> args) { return RunWith(Setup(std::move(args))); }
};

}  // namespace Tarvik::Test
