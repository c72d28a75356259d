// The journal in a file: a record replaces the file in one step (a temporary file beside it,
// flushed and renamed into place, the folder flushed), so that the file always holds a whole
// record or none.
#include <tarvik/flash/SpiFlash.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace Tarvik {

namespace {

// A record is a few KiB; a file much larger is no journal of this layer.
constexpr std::size_t kMostBytes = std::size_t{16} << 20;

struct JournalFile {
    std::string folder;
    std::string name;
    std::string path;
};

// errno after a failed call, never 0.
int Error() { return errno != 0 ? errno : EIO; }

int WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
#ifdef _WIN32
        const int n = ::_write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
#endif
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Error();
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int ReadAll(int fd, std::vector<std::uint8_t>& bytes) {
    std::uint8_t buffer[4096];
    for (;;) {
#ifdef _WIN32
        const int n = ::_read(fd, buffer, sizeof buffer);
#else
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
#endif
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error();
        }
        if (n == 0) {
            return 0;
        }
        if (bytes.size() + static_cast<std::size_t>(n) > kMostBytes) {
            return EFBIG;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

#ifdef _WIN32

std::filesystem::path Native(const std::string& utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

int Store(const JournalFile& file, const std::vector<std::uint8_t>& record) {
    const std::filesystem::path temporary = Native(file.folder + "/." + file.name + ".tmp");
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    const int fd =
        ::_wopen(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return Error();
    }
    int error = WriteAll(fd, record);
    if (error == 0 && ::_commit(fd) != 0) {
        error = Error();
    }
    if (::_close(fd) != 0 && error == 0) {
        error = Error();
    }
    std::error_code renamed;
    if (error == 0) {
        std::filesystem::rename(temporary, Native(file.path), renamed);
        error = renamed ? (renamed.value() != 0 ? renamed.value() : EIO) : 0;
    }
    if (error != 0) {
        std::filesystem::remove(temporary, ignored);
    }
    return error;
}

int Load(const JournalFile& file, std::vector<std::uint8_t>& record) {
    record.clear();
    const int fd = ::_wopen(Native(file.path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        return errno == ENOENT ? 0 : Error();
    }
    const int error = ReadAll(fd, record);
    ::_close(fd);
    return error;
}

int Remove(const JournalFile& file) {
    std::error_code error;
    std::filesystem::remove(Native(file.path), error);
    return error ? (error.value() != 0 ? error.value() : EIO) : 0;
}

#else

// The folder, opened to work in it and to flush it.
class Folder {
public:
    explicit Folder(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int Fd() const { return fd_; }
    int Sync() const { return ::fsync(fd_) == 0 ? 0 : Error(); }

private:
    int fd_;
};

int Store(const JournalFile& file, const std::vector<std::uint8_t>& record) {
    const Folder folder(file.folder);
    if (folder.Fd() < 0) {
        return Error();
    }
    // A temporary file left by a store that was killed goes first; a link planted under its
    // name is removed, never followed.
    const std::string temporary = "." + file.name + ".tmp";
    ::unlinkat(folder.Fd(), temporary.c_str(), 0);
    const int fd = ::openat(folder.Fd(), temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Error();
    }
    int error = ::fchmod(fd, 0600) == 0 ? 0 : Error();  // whatever the umask
    if (error == 0) {
        error = WriteAll(fd, record);
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = Error();
    }
    if (::close(fd) != 0 && error == 0) {
        error = Error();
    }
    if (error == 0 &&
        ::renameat(folder.Fd(), temporary.c_str(), folder.Fd(), file.name.c_str()) != 0) {
        error = Error();
    }
    if (error != 0) {
        ::unlinkat(folder.Fd(), temporary.c_str(), 0);
        return error;
    }
    return folder.Sync();
}

int Load(const JournalFile& file, std::vector<std::uint8_t>& record) {
    record.clear();
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? 0 : Error();
    }
    struct stat info {};
    int error = ::fstat(fd, &info) != 0 ? Error() : S_ISREG(info.st_mode) ? 0 : EINVAL;
    if (error == 0) {
        error = ReadAll(fd, record);
    }
    ::close(fd);
    return error;
}

int Remove(const JournalFile& file) {
    const Folder folder(file.folder);
    if (folder.Fd() < 0) {
        return Error();
    }
    if (::unlinkat(folder.Fd(), file.name.c_str(), 0) != 0 && errno != ENOENT) {
        return Error();
    }
    return folder.Sync();
}

#endif

}  // namespace

SpiFlashJournal SpiFlashFileJournal(const std::string& path) {
    auto file = std::make_shared<JournalFile>();
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    file->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    file->name = slash == std::string::npos ? path : path.substr(slash + 1);
    file->path = path;
    SpiFlashJournal journal;
    journal.store = [file](const std::vector<std::uint8_t>& record) {
        return file->name.empty() ? EINVAL : Store(*file, record);
    };
    journal.load = [file](std::vector<std::uint8_t>& record) {
        return file->name.empty() ? EINVAL : Load(*file, record);
    };
    journal.remove = [file] { return file->name.empty() ? EINVAL : Remove(*file); };
    return journal;
}

}  // namespace Tarvik
