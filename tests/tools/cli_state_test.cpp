// The tool's simulator state file end to end: hand-written states, no state, and the file under
// concurrent and hostile use (several writers, planted files, links, read-only folders, wrong
// files).
#include "ToolTest.h"

#ifndef _WIN32
#include <sys/file.h>
#include <sys/stat.h>
#endif

#include <cstdio>
#include <tuple>

namespace Tarvik::Test {
namespace {

// --- events, hand-written state -----------------------------------------------------------

TEST_F(ToolTest, EventsCountFromAHandWrittenState) {
    Spit(State(),
         R"({"format": "tarvik-sim-state", "version": 1,
             "chips": [{"state": {"eventCount": 513, "gpioInputs": 7}}]})");
    const Result r = Sim({"events"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "513\n");
    EXPECT_EQ(SimJson({"events"})["eventCount"], 513);
    EXPECT_EQ(SimJson({"gpio", "get"})["value"], 7);  // all pins inputs from the factory

    Spit(State(), "{ not json");
    const Result broken = Sim({"events"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("cannot use the simulator state"), std::string::npos);
}

TEST_F(ToolTest, WithoutAStateFileEveryRunStartsFromTheFactory) {
    const Result write = Run({"--simulate", "eeprom", "write", "0", "77"});
    EXPECT_EQ(write.status, 0) << write.err;
    const Result read = Run({"--simulate", "eeprom", "read", "0"});
    EXPECT_EQ(read.out, "00\n");
}

// --- the state file under concurrent and hostile use --------------------------------------

#ifndef _WIN32  // POSIX processes, links and permissions
// Many invocations at once on one state, each changing a part of its own: every change is kept,
// every one reported success, and the file stays whole.
TEST_F(ToolTest, ConcurrentWritersOfOneStateLoseNothing) {
    constexpr int kRounds = 3;
    constexpr int kWriters = 16;
    ASSERT_EQ(Sim({"eeprom", "read", "0"}).status, 0);
    Spit(File("empty"), "");
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> writers;
        for (int i = 0; i < kWriters; ++i) {
            const int address = round * kWriters + i;
            char value[8];
            std::snprintf(value, sizeof value, "%02x", address + 1);
            std::vector<std::string> args{"--simulate", "--sim-state", State()};
            // Writers of other commands among them, as in a script that does several things.
            if (i % 4 == 3) {
                args.insert(args.end(), {"gpio", "set", "--val", std::to_string(address)});
            } else {
                args.insert(args.end(), {"eeprom", "write", std::to_string(address), value});
            }
            const std::string tag = std::to_string(i);
            writers.push_back(Start(args, File("empty"), File("out" + tag), File("err" + tag)));
        }
        for (int i = 0; i < kWriters; ++i) {
            EXPECT_EQ(Wait(writers[static_cast<std::size_t>(i)]), 0)
                << Slurp(File("err" + std::to_string(i)));
        }
        // The file is whole after every round.
        ASSERT_FALSE(Json::parse(Slurp(State()), nullptr, false).is_discarded());
    }
    const std::string eeprom = KeptChip()["eeprom"].get<std::string>();
    for (int address = 0; address < kRounds * kWriters; ++address) {
        if (address % kWriters % 4 == 3) {
            continue;
        }
        char value[8];
        std::snprintf(value, sizeof value, "%02x", address + 1);
        EXPECT_EQ(eeprom.substr(static_cast<std::size_t>(address) * 2, 2), value)
            << "address " << address;
    }
    // No temporary file left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// A file or link planted where a temporary file might go is never followed, truncated or reused,
// and the state is written readable by its owner only.
TEST_F(ToolTest, PlantedTemporaryFilesAreNeverFollowed) {
    Spit(File("victim"), "precious");
    std::filesystem::create_symlink(File("victim"), State() + ".tmp");
    Spit(File(".state.json.tmp"), "planted");
    std::filesystem::permissions(File(".state.json.tmp"), std::filesystem::perms::all);
    EXPECT_EQ(Sim({"password", "set", "--password-stdin"}, "s3cret!!\n").status, 0);
    Quiet({"eeprom", "write", "0", "aa"});
    EXPECT_EQ(Slurp(File("victim")), "precious");
    EXPECT_EQ(Slurp(File(".state.json.tmp")), "planted");
    EXPECT_EQ(std::filesystem::status(State()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(KeptChip()["password"], "7333637265742121");
}

// The state path itself a symbolic link: refused, and neither the link nor its target changes.
// The tool replaces the file at every write, which would turn the link into a file of its own.
TEST_F(ToolTest, AStatePathThatIsASymbolicLinkIsRefused) {
    ASSERT_EQ(Sim({"eeprom", "write", "0", "11"}).status, 0);
    const std::string target = Slurp(State());
    std::filesystem::create_symlink(State(), File("link.json"));
    const Result r =
        Run({"--simulate", "--sim-state", File("link.json"), "eeprom", "write", "0", "22"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot use the simulator state " + File("link.json") +
                         ": it is a symbolic link"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(File("link.json")));
    EXPECT_EQ(Slurp(State()), target);
}

// A command that changes nothing leaves the file as it was (a hand-written one too), so that it
// works in a folder the user cannot write; a change there fails and says why.
TEST_F(ToolTest, ReadingLeavesTheFileAloneAndWorksInAReadOnlyFolder) {
    const std::string handWritten = R"({"chips": [{"state": {"eventCount": 7}}]})";
    Spit(State(), handWritten);
    const auto inode = [&] {
        struct stat info {};
        ::stat(State().c_str(), &info);
        return info.st_ino;
    };
    const auto before = inode();
    EXPECT_EQ(SimJson({"events"})["eventCount"], 7);
    EXPECT_EQ(SimJson({"info"})["eventCount"], 7);
    EXPECT_EQ(Slurp(State()), handWritten);
    EXPECT_EQ(inode(), before);

    Quiet({"eeprom", "write", "0", "aa"});
    EXPECT_NE(inode(), before);
    const std::string written = Slurp(State());
    std::filesystem::permissions(
        dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const Result read = Sim({"eeprom", "read", "0"});
    const Result write = Sim({"eeprom", "write", "0", "bb"});
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "aa\n");
    if (::geteuid() != 0) {  // permissions do not hold back the superuser
        EXPECT_EQ(write.status, 1);
        EXPECT_NE(write.err.find("cannot write the simulator state"), std::string::npos)
            << write.err;
        EXPECT_EQ(Slurp(State()), written);
    }
}

// State paths that cannot hold a state: each refused with its reason.
TEST_F(ToolTest, StatePathsThatAreNoFileAreRefused) {
    std::filesystem::create_directory(File("folder"));
    const std::vector<std::tuple<std::string, int, std::string>> cases{
        {"", 2, "--sim-state: give the name of the file"},
        {"-", 2, "--sim-state: the state is read and written again"},
        {File("folder"), 1,
         "cannot use the simulator state " + File("folder") + ": it is a folder"},
        {File("folder") + "/", 2, "names a folder"},
        {"/dev/zero", 1, "not a regular file"},
        {File("missing/state.json"), 1, "cannot open the folder of the simulator state"},
    };
    for (const auto& [path, status, message] : cases) {
        const Result r = Run({"--simulate", "--sim-state", path, "status"});
        EXPECT_EQ(r.status, status) << path << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << message << " in:\n" << r.err;
    }
}

// Each state file has a lock of its own: a command on another state in the same folder goes on
// while one is held, and a command that waits for its turn says so after a second.
TEST_F(ToolTest, EachStateHasItsOwnLockAndAWaitIsSaid) {
    ASSERT_EQ(Sim({"eeprom", "write", "0", "11"}).status, 0);
    const int lock = ::open(File(".state.json.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // another invocation's turn on state.json

    const Result other =
        Run({"--simulate", "--sim-state", File("other.json"), "eeprom", "write", "0", "22"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.err, "");

    Spit(File("empty"), "");
    const pid_t waiting = Start({"--simulate", "--sim-state", State(), "eeprom", "read", "0"},
                                File("empty"), File("out"), File("err"));
    const std::string said =
        "waiting for the simulator state " + State() + ", which another tarvik invocation is using";
    for (int i = 0; i < 300 && Slurp(File("err")).find(said) == std::string::npos; ++i) {
        ::usleep(10 * 1000);
    }
    EXPECT_NE(Slurp(File("err")).find(said), std::string::npos) << Slurp(File("err"));
    ::close(lock);  // the turn ends
    EXPECT_EQ(Wait(waiting), 0) << Slurp(File("err"));
    EXPECT_EQ(Slurp(File("out")), "11\n");
}

// A command waiting for its input (standard input that has not come yet) or for a chip does not
// hold the state: another command on it goes on meanwhile.
TEST_F(ToolTest, TheLockIsTakenOnlyOnceTheInputHasBeenRead) {
    ASSERT_EQ(Sim({"eeprom", "write", "0", "33"}).status, 0);
    Spit(File("empty"), "");
    // Whether a command on the state ends within a few seconds, without waiting for its turn;
    // one that would wait is stopped, not waited for.
    const auto goesOnMeanwhile = [this] {
        const pid_t pid = Start({"--simulate", "--sim-state", State(), "eeprom", "read", "0"},
                                File("empty"), File("out2"), File("err2"));
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                return WIFEXITED(status) && WEXITSTATUS(status) == 0 && Slurp(File("err2")).empty();
            }
            ::usleep(10 * 1000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return false;
    };
    const std::vector<std::pair<std::vector<std::string>, std::string>> waiting{
        {{"flash", "write", "-", "--offset", "0x100"}, "image"},
        {{"password", "enter", "--password-stdin"}, "12345678\n"},
        {{"eeprom", "load", "-"}, "ab"},
        {{"spi", "transfer", "--in", "-"}, "9f000000"},
    };
    for (const auto& [args, input] : waiting) {
        ::unlink(File("in").c_str());
        ASSERT_EQ(::mkfifo(File("in").c_str(), 0600), 0);
        // Held open for writing (and, so that opening it does not wait, for reading), so that
        // the tool's standard input opens at once and its data comes only when the test says.
        const int in = ::open(File("in").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(in, 0);
        std::vector<std::string> command{"--simulate", "--sim-state", State()};
        command.insert(command.end(), args.begin(), args.end());
        const pid_t reader = Start(command, File("in"), File("out"), File("err"));
        ::usleep(100 * 1000);  // it starts and waits for its input
        EXPECT_TRUE(goesOnMeanwhile()) << args.front();
        EXPECT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(in);
        Wait(reader);
    }
    // A wait for a chip that is not there lets go of the state at once.
    const pid_t waiter = Start(
        {"--simulate", "--sim-state", State(), "wait", "--serial", "NONE", "--timeout", "0.8"},
        File("empty"), File("out"), File("err"));
    ::usleep(100 * 1000);
    EXPECT_TRUE(goesOnMeanwhile());
    EXPECT_EQ(Wait(waiter), 1);
}

// What saves that were killed left behind goes at the next save; nothing else does.
TEST_F(ToolTest, TemporaryFilesOfAKilledSaveGoAtTheNextSave) {
    ASSERT_EQ(Sim({"eeprom", "write", "0", "44"}).status, 0);
    Spit(File(".state.json.0123456789abcdef.tmp"), "left by a killed save");
    Spit(File(".state.json.tmp"), "someone else's");
    Quiet({"eeprom", "write", "0", "55"});
    EXPECT_FALSE(std::filesystem::exists(File(".state.json.0123456789abcdef.tmp")));
    EXPECT_EQ(Slurp(File(".state.json.tmp")), "someone else's");
}

#endif

// A hand-written file with a wrong field: refused, naming the file and the key, and left alone.
TEST_F(ToolTest, AWrongStateFileIsRefusedAndLeftAlone) {
    const std::string wrong = R"({"chips": [{"state": {"serail": "TV1", "eventCount": 1}}]})";
    Spit(State(), wrong);
    const Result r = Sim({"--json", "eeprom", "write", "0", "01"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot use the simulator state " + State() +
                         ": chips[0].state.serail: unknown key"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.Parsed()["ok"], false);
    EXPECT_EQ(Slurp(State()), wrong);
}

}  // namespace
}  // namespace Tarvik::Test
