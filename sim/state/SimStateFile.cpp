// The locked, atomically replaced state file (SimStateFile.h) in each platform's form: a lock
// file beside the state, flock on POSIX and LockFileEx on Windows; the replacement is
// base/FileReplace.h's.
#include "SimStateFile.h"

#include "base/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Tarvik::Sim {

namespace {

std::string SystemError(const std::string& doing, const std::string& path, int error) {
    return "cannot " + doing + " the simulator state " + path + ": " + std::strerror(error);
}

// What the state path names.
enum class Found { Nothing, File, Link, Folder, Other };

// The lock is tried this long before the invocation says that it waits, at this interval: long
// enough that turns taken in a script pass in silence, short enough that a wait is never silent
// for long.
constexpr int kQuietWaitMs = 1000;
constexpr int kRetryMs = 20;
// What TakeLock returns where no lock can be had, for a folder the user cannot write and no file
// in it: nothing can be read or written there, so there is nothing to queue up for.
constexpr int kNoLock = -2;

// The file system in each platform's form: the lock that invocations on one state queue up for
// (a lock file beside the state: the state itself is replaced at every save), and the state
// file opened without following a link. Each returns a descriptor, 0 or -1 with errno set.
#ifdef _WIN32

int TakeLock(int, const std::string& folder, const std::string& name,
             const std::function<void()>& waiting) {
    const std::string lock = folder + "/." + name + ".lock";
    const int fd =
        ::_open(lock.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return errno == EACCES ? kNoLock : -1;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    for (int waited = 0;; waited += kRetryMs) {
        OVERLAPPED whole{};
        if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                         MAXDWORD, &whole)) {
            return fd;
        }
        if (waited >= kQuietWaitMs) {
            break;
        }
        ::Sleep(kRetryMs);
    }
    if (waiting) {
        waiting();
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        ::_close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

int OpenFolder(const std::string&) { return 0; }

int OpenExisting(int, const std::string& folder, const std::string& name, Found& found) {
    const std::string path = folder + "/" + name;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        found = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Found::Nothing
                                                                               : Found::Other;
        errno = found == Found::Nothing ? ENOENT : EACCES;
        return -1;
    }
    found = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Found::Link
            : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? Found::Folder
                                                             : Found::File;
    if (found != Found::File) {
        return -1;
    }
    return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void CloseFd(int fd) { ::_close(fd); }

#else

// An exclusive lock on `fd`, waited for; `waiting` is called once the wait passes kQuietWaitMs.
int Lock(int fd, const std::function<void()>& waiting) {
    for (int waited = 0;; waited += kRetryMs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK || waited >= kQuietWaitMs) {
            break;
        }
        ::usleep(kRetryMs * 1000);
    }
    if (errno != EWOULDBLOCK) {
        return -1;
    }
    if (waiting) {
        waiting();
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return 0;
}

int TakeLock(int folderFd, const std::string&, const std::string& name,
             const std::function<void()>& waiting) {
    const std::string lock = "." + name + ".lock";
    int fd = ::openat(folderFd, lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A folder the user cannot write: the state, which can then only be read, is its own
        // lock (a file that cannot be opened so is left to the checks that follow).
        fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return kNoLock;
        }
    }
    if (fd < 0) {
        return -1;
    }
    if (Lock(fd, waiting) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int OpenFolder(const std::string& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenExisting(int folderFd, const std::string&, const std::string& name, Found& found) {
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        found = errno == ENOENT ? Found::Nothing : errno == ELOOP ? Found::Link : Found::Other;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        found = Found::Other;
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    found = S_ISREG(info.st_mode)   ? Found::File
            : S_ISDIR(info.st_mode) ? Found::Folder
                                    : Found::Other;
    if (found != Found::File) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void CloseFd(int fd) { ::close(fd); }

#endif

}  // namespace

SimStateFile::SimStateFile(std::string path, const std::function<void()>& waiting,
                           std::size_t limit)
    : path_(std::move(path)), limit_(std::min(limit, kMaxSimStateBytes)) {
    if (path_.empty()) {
        throw StateError(StateError::Kind::Usage, "give the name of the file that keeps the state");
    }
    if (path_ == "-") {
        throw StateError(StateError::Kind::Usage,
                         "the state is read and written again, so it needs a file, "
                         "not standard input and output");
    }
#ifdef _WIN32
    const std::size_t slash = path_.find_last_of("/\\");
#else
    const std::size_t slash = path_.rfind('/');
#endif
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") {
        throw StateError(StateError::Kind::Usage, path_ + " names a folder; give a file");
    }
    folderFd_ = OpenFolder(folder_);
    if (folderFd_ < 0) {
        throw StateError(StateError::Kind::Other, SystemError("open the folder of", path_, errno));
    }
    lockFd_ = TakeLock(folderFd_, folder_, name_, waiting);
    if (lockFd_ == -1) {
        const int error = errno;
        Unlock();
        throw StateError(StateError::Kind::Other, SystemError("lock", path_, error));
    }

    // A refusal lets go of the lock (the destructor does not run for a constructor that throws).
    auto refuse = [this](int fd, const std::string& why, const std::string& hint) {
        if (fd >= 0) {
            ::close(fd);
        }
        Unlock();
        return StateError(StateError::Kind::Other,
                          "cannot use the simulator state " + path_ + ": " + why, hint);
    };
    Found found = Found::Nothing;
    const int fd = OpenExisting(folderFd_, folder_, name_, found);
    switch (found) {
    case Found::Nothing:
        return;  // factory defaults, written at the end
    case Found::Link:
        throw refuse(-1,
                     "it is a symbolic link, which the tool does not follow (a write would "
                     "replace the link with a file)",
                     "give the path of the file itself");
    case Found::Folder:
        throw refuse(-1, "it is a folder", "give a file");
    case Found::Other:
        throw refuse(-1, fd < 0 && errno != 0 ? std::strerror(errno) : "it is not a regular file",
                     "give a file");
    case Found::File:
        break;
    }
    if (fd < 0) {
        throw refuse(-1, std::strerror(errno), "");
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > limit_) {
        throw refuse(fd,
                     "it is larger than any simulator state (" + std::to_string(info.st_size) +
                         " bytes; at most " + std::to_string(limit_) + ")",
                     kSimStateHint);
    }
    std::string text;
    int error = 0;
    char buffer[1 << 16];
    while (text.size() <= limit_) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (error != 0) {
        throw refuse(fd, std::strerror(error), "");
    }
    if (text.size() > limit_) {
        throw refuse(
            fd,
            "it is larger than any simulator state (at most " + std::to_string(limit_) + " bytes)",
            kSimStateHint);
    }
    ::close(fd);
    text_ = std::move(text);
}

SimStateFile::~SimStateFile() { Unlock(); }

void SimStateFile::Unlock() {
    if (lockFd_ >= 0) {
        CloseFd(lockFd_);  // releases the lock
    }
    lockFd_ = -1;
#ifndef _WIN32
    if (folderFd_ >= 0) {
        ::close(folderFd_);
    }
#endif
    folderFd_ = -1;
}

std::optional<SimState> SimStateFile::Load(int factoryChips) {
    if (!text_) {
        return std::nullopt;
    }
    SimState state = ParseSimState(*text_, path_, factoryChips);
    kept_ = SimStateText(state);
    return state;
}

void SimStateFile::Release() {
    Unlock();
    released_ = true;
}

void SimStateFile::Save(const SimState& state) {
    const std::string text = SimStateText(state);
    if (kept_ ? *kept_ == text : released_) {
        return;
    }
    if (released_) {
        throw StateError(StateError::Kind::Other,
                         "the simulator state " + path_ + " changed after its lock was let go");
    }
    if (text.size() > limit_) {
        throw StateError(StateError::Kind::Other,
                         "cannot write the simulator state " + path_ + ": it would hold " +
                             std::to_string(text.size()) + " bytes, more than the " +
                             std::to_string(limit_) +
                             " that a state file may hold (each byte written to a simulated "
                             "flash takes two hex digits)",
                         "erase simulated flash that is not needed (tarvik flash erase); " + path_ +
                             " is as it was");
    }
    Tarvik::detail::RemoveLeftovers(path_);  // of saves that were killed
    const int error =
        Tarvik::detail::ReplaceWholeFile(path_, reinterpret_cast<const std::uint8_t*>(text.data()),
                                         text.size(), Tarvik::detail::FileAccess::OwnerOnly);
    if (error != 0) {
        throw StateError(StateError::Kind::Other, SystemError("write", path_, error));
    }
    kept_ = text;
}

std::optional<SimState> LoadSimState(const std::string& path) {
    SimStateFile file(path);
    return file.Load();
}

void SaveSimState(const std::string& path, const SimState& state) {
    SimStateFile file(path);
    file.Save(state);
}

}  // namespace Tarvik::Sim
