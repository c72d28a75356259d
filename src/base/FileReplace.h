// Files replaced in one step, as the flash layer's journal, the tool's output files and the
// simulator's state files need them: the new bytes go to a temporary file beside the file, under
// a random name of its own (".NAME.<16 hex digits>.tmp", created exclusively, so that nothing
// planted under a guessable name is followed or reused), which is flushed, renamed over the
// file, and the folder flushed: the file always holds the old bytes or the new ones, never a
// part. Paths are UTF-8. Each call returns 0 or the system's error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tarvik::detail {

// The permissions of a replaced file.
enum class FileAccess {
    OwnerOnly,  // read and write for the owner alone (0600), whatever the umask
    AsBefore,   // the replaced file's, or for a new file those the umask leaves of 0666
};

// Replaces (or creates) the file at `path` with `size` bytes of `data`. `named`, when given,
// hears the temporary file's path before the file is made (to remove it should the process be
// stopped). A link at `path` is replaced, not followed. On failure the temporary file is removed
// and `path` is as before.
int ReplaceWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                     FileAccess access, const std::function<void(const std::string&)>& named = {});

// Removes the temporary files that writers of `path` left when they were killed. Only for a
// file whose writers take turns (under a lock): another writer's file in progress would go too.
void RemoveLeftovers(const std::string& path);

// Removes the file at `path` (0 also when there is none) and flushes its folder.
int RemoveFile(const std::string& path);

// The bytes of the regular file at `path`, not following a link; ENOENT when there is none,
// EFBIG when it holds more than `limit` bytes (`bytes` then holds none of them).
int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t limit);

}  // namespace Tarvik::detail
