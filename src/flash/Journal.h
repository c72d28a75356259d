// The journal of kept bytes: the record that names a chip, a flash, an erase block and the bytes
// of that block outside the image, its encoding, and the operation's use of the caller's sink
// (or of none, the record then held in memory only).
#pragma once

#include "Session.h"

#include <tarvik/flash/SpiFlash.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::detail::flash {

// Bytes of an erase block that lie outside the image, from `address` on.
struct KeptPiece {
    std::uint64_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct JournalRecord {
    std::u16string serial;
    std::array<std::uint8_t, 3> jedecId{};
    std::uint64_t address = 0;  // the erase block
    std::uint32_t length = 0;
    std::vector<KeptPiece> pieces;  // one or two, inside the block
};

std::vector<std::uint8_t> EncodeRecord(const JournalRecord& record);
// 0, or ERR_FLASH_JOURNAL_CRC for bytes that are not a whole record with its checksum.
int DecodeRecord(const std::vector<std::uint8_t>& in, JournalRecord& record);
SpiFlashJournalEntry Describe(const JournalRecord& record);
// Whether the sink has what the layer needs of it.
bool Usable(const SpiFlashJournal& sink);
// The sink's record, decoded; `found` false when it holds none.
int LoadRecord(const SpiFlashJournal& sink, JournalRecord& record, bool& found);

// One operation's journal.
class Journal {
public:
    Journal(Session& s, const SpiFlashJournal& sink) : s_(s), sink_(sink) {}

    // Before a change: a record the sink holds is checked against the chip and the flash (before
    // anything changes), its block made to hold the kept bytes again, and the record removed;
    // `found` (when given) describes it.
    int RestoreFound(SpiFlashJournalEntry* found);
    // Before the erase of [address, address + length): its kept bytes made durable.
    int Keep(std::uint64_t address, std::uint32_t length, std::vector<KeptPiece> pieces);
    // The erased block programmed back: its kept bytes read back, then the record removed.
    // ERR_FLASH_VERIFY with `difference` set when they are not there (the record stays).
    int Release(SpiFlashDifference& difference);
    // After `failure` while a record is kept: the kept bytes programmed back where the link
    // allows, and the record removed once they are. Returns `failure`.
    int Abandon(int failure);
    bool Holding() const { return held_.has_value(); }

private:
    int Remove();

    Session& s_;
    const SpiFlashJournal& sink_;
    std::optional<JournalRecord> held_;
};

}  // namespace Tarvik::detail::flash
