// The fixture of the tool's end-to-end tests (cli_*_test.cpp): each test runs the built program
// against its simulated chips, with a state file of its own in a folder of its own, and checks
// exit statuses, text and JSON output, and what a later invocation sees.
#pragma once

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik::Test {

using Json = nlohmann::json;

#ifndef _WIN32
// The tool's argument vector as exec and posix_spawn take it: its path, then `args`, then a
// null pointer. The pointers point into the object, so it stays where it was made.
class ToolArgv {
public:
    explicit ToolArgv(const std::vector<std::string>& args) : words_{TARVIK_TOOL_PATH} {
        words_.insert(words_.end(), args.begin(), args.end());
        for (std::string& word : words_) {
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
    }
    ToolArgv(const ToolArgv&) = delete;
    ToolArgv& operator=(const ToolArgv&) = delete;

    char** Pointers() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};
#endif

struct Result {
    int status = -1;
    std::string out;
    std::string err;

    Json Parsed() const {
        Json json = Json::parse(out, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << "not JSON:\n" << out;
        return json.is_discarded() ? Json::object() : json;
    }
};

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void Spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// `n` bytes of an image that differs with `seed`, for the flash commands.
inline std::string Image(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of this test's own in the system's temporary folder.
        const auto base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const auto dir = base / ("tarvik-tool-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(dir)) {
                dir_ = dir.generic_string();
            }
        }
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string File(const std::string& name) const { return dir_ + "/" + name; }
    std::string State() const { return File("state.json"); }

    // Runs the tool with `args` and `input` on standard input, without a terminal or console
    // (so that it has none to ask for passwords).
    Result Run(const std::vector<std::string>& args, const std::string& input = "") {
        const std::string in = File("stdin"), out = File("stdout"), err = File("stderr");
        Spit(in, input);
        Result result;
        result.status = Spawn(args, in, out, err);
        result.out = Slurp(out);
        result.err = Slurp(err);
#ifdef _WIN32
        // Text on Windows ends its lines with CR LF.
        for (std::string* text : {&result.out, &result.err}) {
            std::string lf;
            for (std::size_t i = 0; i < text->size(); ++i) {
                if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) {
                    lf += (*text)[i];
                }
            }
            *text = lf;
        }
#endif
        return result;
    }

#ifdef _WIN32
    // One argument as the C runtime's command-line parser takes it back.
    static std::string Quote(const std::string& arg) {
        std::string quoted = "\"";
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            quoted += c;
        }
        quoted.append(backslashes * 2, '\\');
        return quoted + "\"";
    }

    int Spawn(const std::vector<std::string>& args, const std::string& in, const std::string& out,
              const std::string& err) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
            return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = open(in, GENERIC_READ, OPEN_EXISTING);
        startup.hStdOutput = open(out, GENERIC_WRITE, CREATE_ALWAYS);
        startup.hStdError = open(err, GENERIC_WRITE, CREATE_ALWAYS);
        std::string command = Quote(TARVIK_TOOL_PATH);
        for (const std::string& a : args) {
            command += " " + Quote(a);
        }
        // The arguments are UTF-8; the tool gets them as the system's UTF-16 command line.
        std::wstring wide(command.size() + 1, L'\0');
        wide.resize(static_cast<std::size_t>(
            ::MultiByteToWideChar(CP_UTF8, 0, command.data(), static_cast<int>(command.size()),
                                  wide.data(), static_cast<int>(wide.size()))));
        PROCESS_INFORMATION process{};
        DWORD status = 255;
        if (::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                             nullptr, nullptr, &startup, &process)) {
            ::WaitForSingleObject(process.hProcess, INFINITE);
            ::GetExitCodeProcess(process.hProcess, &status);
            ::CloseHandle(process.hProcess);
            ::CloseHandle(process.hThread);
        }
        for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
            ::CloseHandle(h);
        }
        return static_cast<int>(status);
    }
#else
    // Starts the tool with `args` and the file `in` on standard input, its output into the files
    // `out` and `err`, in a session of its own (so that it has no terminal to ask for passwords).
    pid_t Start(const std::vector<std::string>& args, const std::string& in, const std::string& out,
                const std::string& err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        ToolArgv argv(args);
        pid_t pid = 0;
        if (posix_spawn(&pid, TARVIK_TOOL_PATH, &actions, &attr, argv.Pointers(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        return pid;
    }

    // The exit status of a started tool (128 + the signal when a signal ended it).
    static int Wait(pid_t pid) {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int Spawn(const std::vector<std::string>& args, const std::string& in, const std::string& out,
              const std::string& err) {
        return Wait(Start(args, in, out, err));
    }
#endif

    // The tool against the simulated chip whose state this test keeps.
    Result Sim(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--simulate", "--sim-state", State()});
        return Run(args, input);
    }

    // As Sim with --json; expects success and returns the parsed output.
    Json SimJson(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), "--json");
        const Result r = Sim(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        Json json = r.Parsed();
        EXPECT_EQ(json.value("ok", false), true) << r.out;
        return json;
    }

    // Expects success with nothing on standard output (what scripts expect of a change).
    void Quiet(const std::vector<std::string>& args, const std::string& input = "") {
        const Result r = Sim(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // The chip state the last invocation kept.
    Json KeptChip(int index = 0) {
        return Json::parse(Slurp(State())).at("chips").at(index).at("state");
    }

    std::string dir_;
};

}  // namespace Tarvik::Test
