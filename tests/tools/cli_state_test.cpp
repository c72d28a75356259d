// The tool's simulator state file end to end: hand-written states, no state, and the file under
// concurrent and hostile use (several writers, planted files, links, read-only folders, wrong
// files).
#include "ToolTest.h"

#ifndef _WIN32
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
        {File("missing/state.json"), 1, "cannot open and lock the folder of the simulator state"},
    };
    for (const auto& [path, status, message] : cases) {
        const Result r = Run({"--simulate", "--sim-state", path, "status"});
        EXPECT_EQ(r.status, status) << path << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << message << " in:\n" << r.err;
    }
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
