// The journal in a file, replaced in one step at every store (base/FileReplace.h), so that the
// file always holds a whole record or none.
#include "base/FileReplace.h"

#include <tarvik/flash/SpiFlash.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik {

namespace {

// A record is a few KiB; a file much larger is no journal of this layer.
constexpr std::size_t kMostBytes = std::size_t{16} << 20;

}  // namespace

SpiFlashJournal SpiFlashFileJournal(const std::string& path) {
    SpiFlashJournal journal;
    journal.store = [path](const std::vector<std::uint8_t>& record) {
        detail::RemoveLeftovers(path);  // of a store that was killed
        return detail::ReplaceWholeFile(path, record.data(), record.size(),
                                        detail::FileAccess::OwnerOnly);
    };
    journal.load = [path](std::vector<std::uint8_t>& record) {
        const int error = detail::ReadWholeFile(path, record, kMostBytes);
        return error == ENOENT ? 0 : error;
    };
    journal.remove = [path] { return detail::RemoveFile(path); };
    return journal;
}

}  // namespace Tarvik
