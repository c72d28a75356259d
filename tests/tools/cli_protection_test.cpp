// The tool's access protection end to end: passwords (never from the command line; at a
// terminal prompt whose echo every signal restores) and the permanent lock.
#include "ToolTest.h"

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <termios.h>
#endif

#include <utility>

namespace Tarvik::Test {
namespace {

// --- access protection --------------------------------------------------------------------

TEST_F(ToolTest, PasswordProtectsThePowerUpSettings) {
    // The newline ends the password and is not part of it, so s3cret!! has exactly the 8
    // characters required.
    Result r = Sim({"password", "set", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("changed the power-up copy"), std::string::npos);
    EXPECT_EQ(SimJson({"info"})["protection"], "password");

    // After a restart the power-up settings are refused until the password is entered.
    r = Sim({"--sim-power-cycle", "spi", "config", "--power-up", "--mode", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-503 ERR_PASSWD_REQUIRED: the chip refuses access until the access "
                         "password is entered"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tarvik password enter"), std::string::npos) << r.err;
    r = Sim({"--json", "spi", "config", "--power-up", "--mode", "2"});
    EXPECT_EQ(r.Parsed()["error"]["code"], -503);
    EXPECT_EQ(r.Parsed()["error"]["name"], "ERR_PASSWD_REQUIRED");
    Quiet({"spi", "config", "--current", "--mode", "2"});  // the current copy is not protected

    r = Sim({"password", "enter", "--password-stdin"}, "wrong!!!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-3 ERR_PASSWD_STATUS_FD"), std::string::npos) << r.err;
    EXPECT_EQ(SimJson({"status"})["passwdAttempts"], 1);

    Quiet({"password", "enter", "--password-stdin"}, "s3cret!!\n");
    // The access granted to the run before is kept in the state, so this new process gets through.
    r = Sim({"spi", "config", "--power-up", "--mode", "2"});
    EXPECT_EQ(r.status, 0) << r.err;

    // The power cycle takes the granted access away, so the change has to prove itself with the
    // old password on the first line; the second line is the new one.
    r = Sim({"--sim-power-cycle", "password", "change", "--password-stdin"},
            "s3cret!!\nn3wpass!\n");
    EXPECT_EQ(r.status, 0) << r.err;
    r = Sim({"--sim-power-cycle", "password", "disable", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.status, 1);
    r = Sim({"--sim-power-cycle", "password", "disable", "--password-stdin"}, "n3wpass!\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SimJson({"info"})["protection"], "open");
    EXPECT_EQ(Sim({"password", "disable", "--password-stdin"}).out,
              "password protection is off already\n");
}

TEST_F(ToolTest, TooManyWrongPasswordsBlockTheChip) {
    ASSERT_EQ(Sim({"password", "set", "--password-stdin"}, "s3cret!!\n").status, 0);
    // Six wrong entries still get the plain answer -3. The block shows at the seventh, which
    // carries the right password and is refused all the same.
    for (int attempt = 1; attempt <= 6; ++attempt) {
        const Result r = Sim({"password", "enter", "--password-stdin"}, "wrong!!!\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("-3 ERR_PASSWD_STATUS_FD"), std::string::npos) << attempt << r.err;
    }
    Result r = Sim({"password", "enter", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("entering the access password: -504 ERR_PASSWD_BLOCKED: the chip refuses "
                         "access because too many password attempts failed"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("hint: "), std::string::npos) << r.err;
    // A restart does not lift the block.
    r = Sim({"--sim-power-cycle", "usb", "--current", "200"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-504 ERR_PASSWD_BLOCKED"), std::string::npos) << r.err;
}

TEST_F(ToolTest, PasswordsNeverComeFromTheCommandLine) {
    // No terminal and no --password-stdin: refused, with the way out.
    Result r = Sim({"password", "enter"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--password-stdin"), std::string::npos) << r.err;
    r = Sim({"password", "set", "--password-stdin"}, "");
    EXPECT_EQ(r.status, 2);
    r = Sim({"password", "set", "--password-stdin"}, "short\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("exactly 8"), std::string::npos) << r.err;
    // A password given on the command line by mistake is refused and never shown.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"password", "set", "--password-stdin", "s3cret!!"},
             {"password", "enter", "s3cret!!"},
             {"password", "s3cret!!"},
             {"--json", "password", "change", "--password-stdin=s3cret!!"},
             {"password", "disable", "--s3cret!!"},
         }) {
        // Some of these look like options, which an ordinary message about an unknown option would
        // quote. The search is for s3cret without the two exclamation marks, so a shortened form
        // is caught too.
        r = Sim(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("not shown"), std::string::npos) << r.err;
    }
    EXPECT_EQ(SimJson({"info"})["protection"], "open");
    // The password is not echoed anywhere.
    r = Sim({"password", "set", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
    r = Sim({"password", "set", "--password-stdin"}, "0th3rpw!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("password change"), std::string::npos) << r.err;
}

// The chip compares the first 8 bytes of a password: a longer one is entered, and the tool says
// that the rest did not count.
TEST_F(ToolTest, APasswordLongerThanEightBytesSaysOnlyTheFirstEightCount) {
    ASSERT_EQ(Sim({"password", "set", "--password-stdin"}, "s3cret!!\n").status, 0);
    // The text after s3cret!! is 9 bytes long, the number in the note; the note gives the count
    // but not the bytes.
    Result r =
        Sim({"--sim-power-cycle", "password", "enter", "--password-stdin"}, "s3cret!!-and-more\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("note: the chip takes only the first 8 bytes of a password; the 9 after "
                         "them were not sent"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("and-more"), std::string::npos) << r.err;
    EXPECT_EQ(SimJson({"status"})["passwdAccessGranted"], true);
    r = Sim({"password", "enter", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.err, "");
    r = Sim({"password", "enter", "--password-stdin"}, std::string(300, 'x') + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("longer than 255 bytes"), std::string::npos) << r.err;
}

#ifndef _WIN32  // POSIX terminals and signals
// The tool at a password prompt on a pseudo-terminal of its own, in the foreground process group
// of a session whose leader waits for it, as a shell runs a command.
class PromptOnTerminal {
public:
    // Three levels of processes: this test with the master side, the leader that owns the session,
    // and the tool. One pipe reports from the leader to the test, the other holds the tool back.
    // If the setup fails, tool_ is -1, so check Tool() before anything else.
    explicit PromptOnTerminal(const std::vector<std::string>& args) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        const std::string slave = ::ptsname(master_);
        slave_ = ::open(slave.c_str(), O_RDWR | O_NOCTTY);  // keeps the terminal while we look
        ToolArgv argv(args);
        int report[2];
        int go[2];
        if (::pipe(report) != 0 || ::pipe(go) != 0) {
            return;
        }
        leader_ = ::fork();
        if (leader_ == 0) {
            ::setsid();
            // setsid leaves the session without a controlling terminal. On Linux the first
            // terminal its leader then opens without O_NOCTTY becomes one, so this open has to
            // come after it.
            const int terminal = ::open(slave.c_str(), O_RDWR);  // the controlling terminal
            const int null = ::open("/dev/null", O_RDWR);
            // The tool gets a process group of its own, with a parent in the same session but
            // another group. Without such a parent the group would be orphaned, and the system
            // would discard SIGTSTP instead of stopping the tool.
            const pid_t tool = ::fork();
            if (tool == 0) {
                ::setpgid(0, 0);
                char byte = 0;
                // Until the leader's byte comes, tcsetpgrp may not have run, and a tool using the
                // terminal could be stopped as a background job. Standard output and error go to
                // /dev/null below, so a prompt the test sees was written to the terminal itself.
                [[maybe_unused]] ssize_t n = ::read(go[0], &byte, 1);  // in the foreground now
                ::dup2(terminal, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execv(TARVIK_TOOL_PATH, argv.Pointers());
                ::_exit(127);
            }
            ::setpgid(tool, tool);
            ::tcsetpgrp(terminal, tool);
            // The process ID is sent before the tool is let go, so no "S" can come ahead of it.
            [[maybe_unused]] ssize_t n = ::write(report[1], &tool, sizeof tool);
            n = ::write(go[1], "g", 1);
            int status = 0;
            // WUNTRACED makes waitpid return for a stop too. The loop reports each stop and waits
            // on until the tool has ended, whose result then becomes the leader's own exit status.
            while (::waitpid(tool, &status, WUNTRACED) == tool && WIFSTOPPED(status)) {
                n = ::write(report[1], "S", 1);  // stopped
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        ::close(report[1]);
        ::close(go[0]);
        ::close(go[1]);
        report_ = report[0];
        if (!Ready(report_) || ::read(report_, &tool_, sizeof tool_) != sizeof tool_) {
            tool_ = -1;
        }
    }
    ~PromptOnTerminal() {
        // The test for a positive ID matters, as kill with -1 would signal every process it may
        // reach. SIGKILL also ends a stopped tool, and only then can the leader finish and the
        // wait below return.
        if (tool_ > 0) {
            ::kill(tool_, SIGKILL);
        }
        if (leader_ > 0) {
            ::waitpid(leader_, nullptr, 0);
        }
        for (int fd : {master_, slave_, report_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    pid_t Tool() const { return tool_; }
    // Asks through the test's own descriptor, so it also answers after the tool has ended. A
    // failed query reads as echo off.
    bool Echo() const {
        termios settings{};
        return ::tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }
    // Waits (bounded) until the terminal shows `text`.
    bool Shows(const std::string& text) {
        // Output is gathered in shown_, so a text split over two reads is still found. The time
        // limit holds for each read, not for the whole wait.
        while (shown_.find(text) == std::string::npos) {
            char buffer[256];
            if (!Ready(master_)) {
                return false;
            }
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            shown_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Waits (bounded) until the echo setting is `on`.
    bool EchoBecomes(bool on) const {
        for (int i = 0; i < 10000 && Echo() != on; ++i) {
            ::usleep(1000);
        }
        return Echo() == on;
    }
    // Waits (bounded) until the tool was stopped.
    bool Stopped() {
        char byte = 0;
        // If the tool ends without a stop, the leader ends too, the pipe closes and read returns
        // 0, which gives false.
        return Ready(report_) && ::read(report_, &byte, 1) == 1 && byte == 'S';
    }
    void Type(const std::string& text) const {
        [[maybe_unused]] ssize_t n = ::write(master_, text.data(), text.size());
    }
    // The tool's exit status (128 + the signal that ended it).
    int Status() {
        int status = 0;
        // Both IDs are given up here: once waited for, the numbers may pass to other processes,
        // which the destructor must not kill or wait for.
        const pid_t leader = std::exchange(leader_, -1);
        tool_ = -1;
        return ::waitpid(leader, &status, 0) == leader && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                            : -1;
    }

private:
    static bool Ready(int fd) {
        // Waits up to 20 seconds. A hangup also counts as ready, so callers must check what read
        // returns.
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 20000) == 1;
    }

    int master_ = -1;
    int slave_ = -1;
    int report_ = -1;
    pid_t leader_ = -1;
    pid_t tool_ = -1;
    std::string shown_;
};

// Every signal that can end the prompt turns the terminal's echo back on; one that stops it does
// so while it is stopped, and the prompt goes on without echo when it continues.
TEST_F(ToolTest, EchoComesBackOnEverySignalThatEndsOrStopsThePrompt) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        PromptOnTerminal prompt({"--simulate", "--sim-state", State(), "password", "enter"});
        ASSERT_GT(prompt.Tool(), 0);
        ASSERT_TRUE(prompt.Shows("Access password: ")) << signal;
        // The tool has to turn echo off before it shows the prompt, or early typing would be
        // visible.
        EXPECT_FALSE(prompt.Echo()) << signal;
        ::kill(prompt.Tool(), signal);
        // For SIGINT, signal 2, this is 130.
        EXPECT_EQ(prompt.Status(), 128 + signal);
        EXPECT_TRUE(prompt.Echo()) << signal;
    }

    PromptOnTerminal prompt({"--simulate", "--sim-state", State(), "password", "enter"});
    ASSERT_GT(prompt.Tool(), 0);
    ASSERT_TRUE(prompt.Shows("Access password: "));
    ::kill(prompt.Tool(), SIGTSTP);
    ASSERT_TRUE(prompt.Stopped());
    // A stopped tool cannot act, so it must have restored the echo before it stopped.
    EXPECT_TRUE(prompt.Echo());
    ::kill(prompt.Tool(), SIGCONT);
    // Polled, since the tool needs a moment after SIGCONT; the password is typed only then, or the
    // terminal could echo it.
    EXPECT_TRUE(prompt.EchoBecomes(false));
    prompt.Type("s3cret!!\n");
    EXPECT_EQ(prompt.Status(), 0);
    EXPECT_TRUE(prompt.Echo());
}

#endif

TEST_F(ToolTest, LockNeedsItsConfirmationAndIsFinal) {
    Result r = Sim({"lock"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--confirm-permanent-lock"), std::string::npos) << r.err;
    // With --json the refusal is an object too, and its usage flag marks a wrong command line.
    r = Sim({"--json", "lock"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.Parsed()["ok"], false);
    EXPECT_EQ(r.Parsed()["error"]["usage"], true);
    EXPECT_EQ(SimJson({"info"})["protection"], "open");

    r = Sim({"lock", "--confirm-permanent-lock"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("changed the power-up copy, now permanently locked"), std::string::npos);
    EXPECT_EQ(SimJson({"info"})["protection"], "locked");

    // After the lock not even a password can be set. The command line is right and the chip
    // refuses, hence status 1.
    r = Sim({"password", "set", "--password-stdin"}, "s3cret!!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-502 ERR_DEV_LOCKED"), std::string::npos) << r.err;
    r = Sim({"usb", "--product", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-502 ERR_DEV_LOCKED"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace Tarvik::Test
