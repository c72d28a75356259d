#include "base/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace Tarvik::detail {

namespace {

struct Place {
    std::string folder;
    std::string name;
};

Place Split(const std::string& path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// errno after a failed call, never 0.
int Error() { return errno != 0 ? errno : EIO; }

#ifdef _WIN32
using Count = int;
std::filesystem::path Native(const std::string& utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
int Code(const std::error_code& error) {
    return !error ? 0 : error.value() != 0 ? error.value() : EIO;
}
Count WriteSome(int fd, const std::uint8_t* data, std::size_t n) {
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
Count ReadSome(int fd, std::uint8_t* data, std::size_t n) {
    return ::_read(fd, data, static_cast<unsigned>(n));
}
int Close(int fd) { return ::_close(fd); }
#else
using Count = ssize_t;
Count WriteSome(int fd, const std::uint8_t* data, std::size_t n) { return ::write(fd, data, n); }
Count ReadSome(int fd, std::uint8_t* data, std::size_t n) { return ::read(fd, data, n); }
int Close(int fd) { return ::close(fd); }

// A folder, opened to work in it and to flush it.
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
#endif

int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const Count n = WriteSome(fd, data + done, size - done);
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

// The rest of the file at `fd`, at most `limit` bytes (EFBIG beyond, `bytes` then emptied).
int ReadAll(int fd, std::vector<std::uint8_t>& bytes, std::size_t limit) {
    std::uint8_t buffer[4096];
    for (;;) {
        const Count n = ReadSome(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || bytes.size() + static_cast<std::size_t>(n) > limit) {
            const int result = n < 0 ? Error() : n > 0 ? EFBIG : 0;
            if (result != 0) {
                bytes.clear();
            }
            return result;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

std::string InFolder(const Place& place, const std::string& name) {
    return (place.folder == "/" ? "/" : place.folder + "/") + name;
}

// A name for the temporary file, 64 random bits of its own.
std::string TemporaryName(const Place& place) {
    std::random_device random;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
    return "." + place.name + suffix;
}

// Whether `name` is one that TemporaryName gives for `place`.
bool IsTemporaryName(const Place& place, const std::string& name) {
    const std::string head = "." + place.name + ".";
    constexpr std::size_t kDigits = 16;
    return name.size() == head.size() + kDigits + 4 && name.compare(0, head.size(), head) == 0 &&
           name.compare(head.size() + kDigits, 4, ".tmp") == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()),
                       name.begin() + static_cast<std::ptrdiff_t>(head.size() + kDigits),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Two clashes of 64 random bits in a row are all but impossible; the attempts end even a folder
// that someone keeps filling with names.
constexpr int kNameAttempts = 100;

}  // namespace

void RemoveLeftovers(const std::string& path) {
    const Place place = Split(path);
    std::error_code error;
    std::filesystem::directory_iterator folder(
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(place.folder.data()),
                                            place.folder.size())),
        error);
    for (; !error && folder != std::filesystem::directory_iterator(); folder.increment(error)) {
        const std::u8string name = folder->path().filename().u8string();
        if (IsTemporaryName(place, std::string(name.begin(), name.end()))) {
            std::error_code ignored;
            std::filesystem::remove(folder->path(), ignored);
        }
    }
}

#ifdef _WIN32

int ReplaceWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                     FileAccess access, const std::function<void(const std::string&)>& named) {
    // Windows files have no permission bits beyond read-only: the folder's rights apply.
    static_cast<void>(access);
    const Place place = Split(path);
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        const std::string name = InFolder(place, TemporaryName(place));
        if (named) {
            named(name);
        }
        temporary = Native(name);
        fd = ::_wopen(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return Error();
    }
    int error = WriteAll(fd, data, size);
    if (error == 0 && ::_commit(fd) != 0) {
        error = Error();
    }
    if (Close(fd) != 0 && error == 0) {
        error = Error();
    }
    std::error_code ignored;
    if (error == 0) {
        std::error_code renamed;
        std::filesystem::rename(temporary, Native(path), renamed);
        error = Code(renamed);
    }
    if (error != 0) {
        std::filesystem::remove(temporary, ignored);
    }
    return error;
}

int RemoveFile(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(Native(path), error);
    return Code(error);
}

int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t limit) {
    bytes.clear();
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(Native(path), error);
    if (error || !std::filesystem::is_regular_file(status)) {
        return !std::filesystem::exists(status) ? ENOENT : error ? Code(error) : EINVAL;
    }
    const int fd = ::_wopen(Native(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        return Error();
    }
    const int result = ReadAll(fd, bytes, limit);
    Close(fd);
    return result;
}

#else

int ReplaceWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                     FileAccess access, const std::function<void(const std::string&)>& named) {
    const Place place = Split(path);
    const Folder folder(place.folder);
    if (folder.Fd() < 0) {
        return Error();
    }
    const bool ownerOnly = access == FileAccess::OwnerOnly;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temporary = TemporaryName(place);
        if (named) {
            named(InFolder(place, temporary));
        }
        fd =
            ::openat(folder.Fd(), temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnly ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return Error();
    }
    int error = 0;
    struct stat old {};
    if (ownerOnly) {
        error = ::fchmod(fd, 0600) == 0 ? 0 : Error();  // whatever the umask
    } else if (::fstatat(folder.Fd(), place.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(old.st_mode)) {
        error = ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : Error();
    }
    if (error == 0) {
        error = WriteAll(fd, data, size);
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = Error();
    }
    if (Close(fd) != 0 && error == 0) {
        error = Error();
    }
    if (error == 0 &&
        ::renameat(folder.Fd(), temporary.c_str(), folder.Fd(), place.name.c_str()) != 0) {
        error = Error();
    }
    if (error != 0) {
        ::unlinkat(folder.Fd(), temporary.c_str(), 0);
        return error;
    }
    return folder.Sync();
}

int RemoveFile(const std::string& path) {
    const Place place = Split(path);
    const Folder folder(place.folder);
    if (folder.Fd() < 0) {
        return errno == ENOENT ? 0 : Error();
    }
    if (::unlinkat(folder.Fd(), place.name.c_str(), 0) != 0) {
        return errno == ENOENT ? 0 : Error();
    }
    return folder.Sync();
}

int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t limit) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Error();
    }
    struct stat info {};
    int result = ::fstat(fd, &info) != 0 ? Error() : S_ISREG(info.st_mode) ? 0 : EINVAL;
    if (result == 0) {
        result = ReadAll(fd, bytes, limit);
    }
    Close(fd);
    return result;
}

#endif

}  // namespace Tarvik::detail
