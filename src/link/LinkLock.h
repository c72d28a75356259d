// The lock of one link, held by every operation for its whole run, so that callers on several
// threads are served one after the other instead of corrupting the link's state (the device
// table, the handles, the cached strings) or interleaving their exchanges. Each link has its own:
// calls on different links run at the same time. Recursive: an operation that calls another,
// and a host that calls back into the library from inside one of its own calls on the same
// thread, take it again.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace Tarvik::detail {

class DevCom;

// A recursive lock made of a plain mutex and its owner: taking it again on the owning thread
// only counts, and a first take costs a plain mutex's take (cheaper than a recursive one's).
// Only the owning thread can find itself as the owner, so a relaxed look at it is enough.
class LinkMutexType {
public:
    void lock() {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        mutex_.lock();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    void unlock() {
        if (--depth_ == 0) {
            owner_.store(std::thread::id(), std::memory_order_relaxed);
            mutex_.unlock();
        }
    }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0;
};

// Holds a link's lock for its scope: the first statement of every operation.
class LinkLock {
public:
    explicit LinkLock(DevCom& link);  // defined in link/DevCom.h
    ~LinkLock() { mutex_.unlock(); }
    LinkLock(const LinkLock&) = delete;
    LinkLock& operator=(const LinkLock&) = delete;

private:
    LinkMutexType& mutex_;
};

}  // namespace Tarvik::detail
