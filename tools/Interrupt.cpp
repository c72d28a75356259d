/*
 * Turns SIGINT and SIGTERM into either a request to stop or an immediate end. OnInterrupt decides
 * by safeDepth, which SafePoint raises and lowers, and by requested, which running work reads
 * through Interrupted(). Since a signal handler can neither allocate nor lock safely, what it
 * reads lies in fixed storage that ordinary code fills beforehand. RemovedOnInterrupt claims a
 * slot there, Set() names its file, and RemoveRegistered() unlinks the named files before the
 * process ends.
 */
#include "Interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace Tarvik::Tool {

namespace {

// What the handler may touch: fixed storage, filled before it is needed.
constexpr int kSlots = 4;
constexpr std::size_t kPathBytes = 4096;
constexpr std::size_t kNoteBytes = 1024;
char paths[kSlots][kPathBytes];
std::atomic<bool> inUse[kSlots];
char stopNote[kNoteBytes];
std::atomic<int> safeDepth{0};
volatile std::sig_atomic_t requested = 0;

// Calls write directly because stdio is not allowed inside a signal handler.
void Say(const char* text) {
#ifdef _WIN32
    ::_write(2, text, static_cast<unsigned>(std::strlen(text)));
#else
    const ssize_t ignored = ::write(2, text, std::strlen(text));
    static_cast<void>(ignored);
#endif
}

void RemoveRegistered() {
    for (int i = 0; i < kSlots; ++i) {
        if (inUse[i].load() && paths[i][0] != '\0') {
#ifdef _WIN32
            ::_unlink(paths[i]);
#else
            ::unlink(paths[i]);
#endif
        }
    }
}

extern "C" void OnInterrupt(int signal) {
    const int saved = errno;
    // requested is never reset, so once a stop has been asked for, a later signal takes the path
    // below.
    if (safeDepth.load() > 0 && requested == 0) {
        requested = signal;
        Say("\ntarvik: stopping at the next safe point (interrupt again to stop at once)\n");
        errno = saved;
        return;
    }
    RemoveRegistered();
    if (requested != 0) {
        Say("tarvik: stopped at once by a second interrupt");
        Say(safeDepth.load() > 0 ? stopNote : "");
        Say("\n");
    }
#ifdef _WIN32
    ::_exit(128 + signal);
#else
    // Ends by the signal itself, as a parent expects of an interrupted program: delivered once
    // the handler returns, with the default action.
    std::signal(signal, SIG_DFL);
    // Take() blocks both signals while the handler runs, so this one stays pending until the
    // return.
    std::raise(signal);
    errno = saved;
#endif
}

void Take(int signal) {
#ifdef _WIN32
    std::signal(signal, OnInterrupt);
#else
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
#endif
}

// Takes SIGINT and SIGTERM from the first call on (the tool's main thread makes every call).
void TakeInterrupts() {
    static const bool taken = [] {
        Take(SIGINT);
        Take(SIGTERM);
        return true;
    }();
    static_cast<void>(taken);
}

}  // namespace

int Interrupted() { return requested; }

int InterruptedExitStatus(int signal) { return 128 + signal; }

std::string SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : std::to_string(signal);
}

SafePoint::SafePoint(const std::string& note) {
    TakeInterrupts();
    std::snprintf(stopNote, sizeof stopNote, "%s%s", note.empty() ? "" : ": ", note.c_str());
    safeDepth.fetch_add(1);
}

SafePoint::~SafePoint() { safeDepth.fetch_sub(1); }

// slot_ stays -1 when every slot is taken; Set() and the destructor then do nothing.
RemovedOnInterrupt::RemovedOnInterrupt() : slot_(-1) {
    TakeInterrupts();
    for (int i = 0; i < kSlots && slot_ < 0; ++i) {
        if (!inUse[i].load()) {
            // Cleared before the slot is marked, since an earlier owner's path may still be in it.
            paths[i][0] = '\0';
            inUse[i].store(true);
            slot_ = i;
        }
    }
}

void RemovedOnInterrupt::Set(const std::string& path) {
    if (slot_ < 0) {
        return;
    }
    // Emptied first, so that the handler never sees half a path.
    paths[slot_][0] = '\0';
    if (path.size() < kPathBytes) {
        // Copies path.size() bytes from the second character on, which takes in the terminator:
        // for "ab" that is 'b' and '\0'. The first byte, written last, makes the path visible.
        std::memcpy(paths[slot_] + 1, path.c_str() + 1, path.size());
        paths[slot_][0] = path.empty() ? '\0' : path[0];
    }
}

// Frees the slot only; the file itself is left alone.
RemovedOnInterrupt::~RemovedOnInterrupt() {
    if (slot_ >= 0) {
        inUse[slot_].store(false);
    }
}

}  // namespace Tarvik::Tool
