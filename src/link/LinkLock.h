// The one lock of the process that every public operation holds for its whole run, so that
// callers on several threads are served one after the other instead of corrupting the
// process-wide state (the device table, the handles, the cached strings) or interleaving their
// exchanges. Recursive: a public operation that calls another, and a host that calls back into
// the library from inside one of its own calls on the same thread, take it again.
#pragma once

#include <mutex>

namespace Tarvik::detail {

// Made on first use and never destroyed, so that objects destroyed at process exit can still
// take it.
inline std::recursive_mutex& LinkMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

// Holds the lock for its scope: the first statement of every public operation.
class LinkLock {
public:
    LinkLock() { LinkMutex().lock(); }
    ~LinkLock() { LinkMutex().unlock(); }
    LinkLock(const LinkLock&) = delete;
    LinkLock& operator=(const LinkLock&) = delete;
};

}  // namespace Tarvik::detail
