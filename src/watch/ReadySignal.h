// A descriptor that is readable while something waits: a pipe on POSIX (one byte in it while
// set), a manual-reset event on Windows. Set and Clear are called under the owner's lock.
#pragma once

#include <cstdint>

namespace Tarvik::detail {

class ReadySignal {
public:
    ReadySignal() = default;
    ~ReadySignal();
    ReadySignal(const ReadySignal&) = delete;
    ReadySignal& operator=(const ReadySignal&) = delete;

    // Makes the descriptor; false when the system refuses it.
    bool Open();
    void Set();
    void Clear();
    // The descriptor to wait on: a file descriptor, or a HANDLE widened; -1 before Open.
    std::intptr_t Descriptor() const;

private:
#ifdef _WIN32
    void* event_ = nullptr;
#else
    int read_ = -1;
    int write_ = -1;
#endif
    bool set_ = false;
};

}  // namespace Tarvik::detail
