#include "SysfsFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Tarvik::Sim {

bool WriteFile(const std::string& path, std::string_view text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = write(fd, text.data(), text.size());
    const int err = errno;
    close(fd);
    errno = err;
    return n == static_cast<ssize_t>(text.size());
}

std::string ReadText(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[1024];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

std::string ReadLine(const std::string& path) {
    std::string text = ReadText(path);
    text.resize(std::min(text.find('\n'), text.size()));
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::vector<std::string> Entries(const std::string& dirPath) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(dirPath.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Up to 5 s (2500 looks, 2 ms apart): the kernel removes an entry within milliseconds of letting
// the device go; the bound allows a slow emulated guest and ends the wait for one that never goes.
void WaitGone(const std::string& path) {
    for (int attempt = 0; !path.empty() && attempt < 2500 && access(path.c_str(), F_OK) == 0;
         ++attempt) {
        usleep(2000);
    }
}

}  // namespace Tarvik::Sim
