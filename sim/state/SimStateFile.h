// The simulated chips' state kept in a file between invocations: a lock that makes invocations
// on one state queue up, and a write that replaces the file in one step, so that an invocation
// cut short leaves the whole old state or the whole new one. The text is SimState.h's.
#pragma once

#include "SimState.h"

#include <functional>
#include <optional>
#include <string>

namespace Tarvik::Sim {

// A state file held for one invocation. The constructor waits for the file's own lock (so that
// invocations on one state queue up: each sees the whole state the previous one left; states
// beside it in the folder are not held up), calling `waiting` once when that takes more than a
// second, and reads the file; the lock is held until the object goes or Release. The lock is a
// file beside the state (".NAME.lock", which stays); in a folder the user cannot write, the state
// file itself, which can then only be read. Save writes a new file beside the old one under a
// name of its own, created exclusively and readable by its owner only (it holds the simulated
// password), and renames it into place, having removed what saves that were killed left behind;
// a state larger than the limit is refused before anything is written (so that every state it
// saves loads again); a state that did
// not change is not written again, so that reading works in a folder without write permission.
// A state path that is a symbolic link is refused: the rename would replace the link rather
// than write through it. Every refusal is a StateError.
class SimStateFile {
public:
    // `limit`: the most bytes of text it reads and writes (the state files' limit; a test's own).
    explicit SimStateFile(std::string path, const std::function<void()>& waiting = {},
                          std::size_t limit = kMaxSimStateBytes);
    ~SimStateFile();
    SimStateFile(const SimStateFile&) = delete;
    SimStateFile& operator=(const SimStateFile&) = delete;

    // The state the file held, or nothing when it does not exist yet.
    std::optional<SimState> Load(int factoryChips = 1);
    // Lets go of the lock, for an invocation that changes nothing (and waits for something
    // else); a Save after it may only find the state unchanged.
    void Release();
    // Writes `state` unless it is what the file holds already.
    void Save(const SimState& state);

private:
    void Unlock();

    std::string path_;
    std::string folder_;
    std::string name_;
    int folderFd_ = -1;
    int lockFd_ = -1;  // the lock: the lock file's or the state file's descriptor
    std::size_t limit_;
    bool released_ = false;
    std::optional<std::string> text_;  // the file's text as read; nothing when it did not exist
    std::optional<std::string> kept_;  // the state the file holds, as SimStateText writes it
};

// One-shot forms (each takes the lock for its own duration).
std::optional<SimState> LoadSimState(const std::string& path);
void SaveSimState(const std::string& path, const SimState& state);

}  // namespace Tarvik::Sim
