// Small reads and writes of the kernel's sysfs and configfs files, for the chips that plug
// themselves in through them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Tarvik::Sim {

// Writes `text` whole into the file in one write. False (errno set) when that fails.
bool WriteFile(const std::string& path, std::string_view text);
// The whole file; empty when unreadable.
std::string ReadText(const std::string& path);
// The file's first line, without its line end and trailing blanks.
std::string ReadLine(const std::string& path);
// The names in a directory, in order, without "." and "..".
std::vector<std::string> Entries(const std::string& dirPath);
// Waits (at most 5 s) until nothing is at `path` (nothing to wait for when it is empty).
void WaitGone(const std::string& path);

}  // namespace Tarvik::Sim
