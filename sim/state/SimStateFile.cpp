// The locked, atomically replaced state file (SimStateFile.h) in each platform's form: the
// folder's lock and openat/renameat on POSIX, a lock file and MoveFileEx on Windows.
#include "SimStateFile.h"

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
#include <random>

namespace Tarvik::Sim {

namespace {

std::string SystemError(const std::string& doing, const std::string& path, int error) {
    return "cannot " + doing + " the simulator state " + path + ": " + std::strerror(error);
}

// What the state path names.
enum class Found { Nothing, File, Link, Folder, Other };

// The file system in each platform's form: the lock that invocations on one state queue up for,
// the state file opened without following a link, a new file created exclusively beside it and
// put in its place in one step. Each returns a descriptor, 0 or -1 with errno set.
#ifdef _WIN32

// Windows locks files, not folders: a lock file beside the state, locked whole.
int TakeLock(const std::string& folder, const std::string& name) {
    const std::string lock = folder + "/." + name + ".lock";
    const int fd =
        ::_open(lock.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return -1;
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK, 0,
                      MAXDWORD, MAXDWORD, &whole)) {
        ::_close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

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

int CreateExclusive(int, const std::string& folder, const std::string& name) {
    return ::_open((folder + "/" + name).c_str(),
                   _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int Flush(int fd) { return ::_commit(fd); }

int Replace(int, const std::string& folder, const std::string& from, const std::string& to) {
    if (::MoveFileExA((folder + "/" + from).c_str(), (folder + "/" + to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    errno = EACCES;
    return -1;
}

void Remove(int, const std::string& folder, const std::string& name) {
    ::_unlink((folder + "/" + name).c_str());
}

#else

// The folder's lock, not the file's: the file is replaced at every write, and a lock on the
// folder needs no write permission. The folder's descriptor is the one every later call uses.
int TakeLock(const std::string& folder, const std::string&) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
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

int CreateExclusive(int folderFd, const std::string&, const std::string& name) {
    const int fd = ::openat(folderFd, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {  // whatever the umask
        const int error = errno;
        ::close(fd);
        ::unlinkat(folderFd, name.c_str(), 0);
        errno = error;
        return -1;
    }
    return fd;
}

int Flush(int fd) { return ::fsync(fd); }

int Replace(int folderFd, const std::string&, const std::string& from, const std::string& to) {
    return ::renameat(folderFd, from.c_str(), folderFd, to.c_str());
}

void Remove(int folderFd, const std::string&, const std::string& name) {
    ::unlinkat(folderFd, name.c_str(), 0);
}

#endif

}  // namespace

SimStateFile::SimStateFile(std::string path) : path_(std::move(path)) {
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
    folderFd_ = TakeLock(folder_, name_);
    if (folderFd_ < 0) {
        throw StateError(StateError::Kind::Other,
                         SystemError("open and lock the folder of", path_, errno));
    }

    // A refusal lets go of the lock (the destructor does not run for a constructor that throws).
    auto refuse = [this](int fd, const std::string& why, const std::string& hint) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::close(folderFd_);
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
    if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kMaxSimStateBytes) {
        throw refuse(fd,
                     "it is larger than any simulator state (" + std::to_string(info.st_size) +
                         " bytes; at most " + std::to_string(kMaxSimStateBytes) + ")",
                     kSimStateHint);
    }
    std::string text;
    int error = 0;
    char buffer[1 << 16];
    while (text.size() <= kMaxSimStateBytes) {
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
    if (text.size() > kMaxSimStateBytes) {
        throw refuse(fd,
                     "it is larger than any simulator state (at most " +
                         std::to_string(kMaxSimStateBytes) + " bytes)",
                     kSimStateHint);
    }
    ::close(fd);
    text_ = std::move(text);
}

SimStateFile::~SimStateFile() {
    if (folderFd_ >= 0) {
        ::close(folderFd_);  // releases the lock
    }
}

std::optional<SimState> SimStateFile::Load(int factoryChips) {
    if (!text_) {
        return std::nullopt;
    }
    SimState state = ParseSimState(*text_, path_, factoryChips);
    kept_ = SimStateText(state);
    return state;
}

void SimStateFile::Save(const SimState& state) {
    const std::string text = SimStateText(state);
    if (kept_ && *kept_ == text) {
        return;
    }
    // A name of its own, created exclusively and readable by its owner only: a file or link
    // planted under a guessable name is never followed, truncated or reused. With 64 random bits
    // a name, two clashes in a row are all but impossible; 100 attempts end even a folder that
    // someone keeps filling with names.
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
        temporary = "." + name_ + suffix;
        fd = CreateExclusive(folderFd_, folder_, temporary);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        throw StateError(StateError::Kind::Other, SystemError("write", path_, errno));
    }
    int error = 0;
    for (std::size_t done = 0; error == 0 && done < text.size();) {
        const auto n =
            ::write(fd, text.data() + done,
                    static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 30)));
        if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n > 0) {
            done += static_cast<std::size_t>(n);
        }
    }
    if (error == 0 && Flush(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && Replace(folderFd_, folder_, temporary, name_) != 0) {
        error = errno;
    }
    if (error != 0) {
        Remove(folderFd_, folder_, temporary);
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
