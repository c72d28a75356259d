// The journal: a record's bytes, their checksum, and the restoring of a block's kept bytes.
#include "Journal.h"

#include <tarvik/Protocol.h>

#include <algorithm>
#include <iterator>

namespace Tarvik::detail::flash {

namespace {

// A record, all numbers little-endian: the header, the serial number (UTF-16, two bytes a unit),
// the pieces (each its header and its bytes), then the CRC-32 of everything before it.
constexpr std::array<std::uint8_t, 8> kMagic{'T', 'V', 'K', 'J', 'R', 'N', 'L', 1};
constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kJedecAt = 8;          // 3 bytes
constexpr std::size_t kPieceCountAt = 11;    // 1 byte: 1 or 2
constexpr std::size_t kSerialUnitsAt = 12;   // 2 bytes
constexpr std::size_t kBlockAddressAt = 14;  // 8 bytes
constexpr std::size_t kBlockLengthAt = 22;   // 4 bytes
constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kPieceAddressAt = 0;  // 8 bytes, within a piece's header
constexpr std::size_t kPieceLengthAt = 8;   // 4 bytes
constexpr std::size_t kPieceHeaderSize = 12;
constexpr std::size_t kChecksumSize = 4;
constexpr std::size_t kMaxSerialUnits = 64;
constexpr std::size_t kMaxPieces = 2;

std::uint32_t Crc32(const std::uint8_t* data, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void Put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint64_t Get(const std::vector<std::uint8_t>& in, std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value |= std::uint64_t{in[at + i]} << (8 * i);
    }
    return value;
}

const SpiFlashEraseType* EraseTypeOfSize(const SpiFlashInfo& info, std::uint32_t size) {
    const auto found = std::find_if(info.eraseTypes.begin(), info.eraseTypes.end(),
                                    [&](const SpiFlashEraseType& t) { return t.size == size; });
    return found == info.eraseTypes.end() ? nullptr : &*found;
}

// Whether the record is of this chip and flash, and names a block the flash has.
int Identify(Session& s, const JournalRecord& record) {
    std::u16string serial;
    const int result = s.Serial(serial);
    if (result != SUCCESS) {
        return result;
    }
    const SpiFlashInfo& info = s.Info();
    const bool fits = record.address <= info.size && record.length <= info.size - record.address &&
                      record.address % record.length == 0 &&
                      EraseTypeOfSize(info, record.length) != nullptr;
    return serial == record.serial && record.jedecId == info.jedecId && fits
               ? SUCCESS
               : ERR_FLASH_JOURNAL_CHIP;
}

// The kept bytes read back and compared.
int CheckKept(Session& s, const JournalRecord& record, SpiFlashDifference& difference) {
    std::vector<std::uint8_t> back;
    for (const KeptPiece& piece : record.pieces) {
        back.resize(piece.bytes.size());
        const int result = s.Read(piece.address, back.data(), back.size());
        if (result != SUCCESS) {
            return result;
        }
        const auto diff = std::mismatch(piece.bytes.begin(), piece.bytes.end(), back.begin());
        if (diff.first != piece.bytes.end()) {
            const auto at = static_cast<std::uint64_t>(diff.first - piece.bytes.begin());
            difference = {piece.address + at, *diff.first, *diff.second};
            return ERR_FLASH_VERIFY;
        }
    }
    return SUCCESS;
}

// The record's block made to hold its kept bytes: programmed where programming can reach them,
// the block erased first where it cannot; then read back. Kept bytes already in place change
// nothing, so that restoring twice is harmless.
int RestoreBlock(Session& s, const JournalRecord& record, SpiFlashDifference& difference) {
    // An erase or program that the interrupted run left going ends first.
    int result = s.WaitReady(EraseWait(record.length));
    bool erase = false;
    std::vector<std::uint64_t> pages;
    const std::uint64_t page = s.Info().pageSize;
    std::vector<std::uint8_t> now;
    for (const KeptPiece& piece : record.pieces) {
        now.resize(piece.bytes.size());
        if (result == SUCCESS) {
            result = s.Read(piece.address, now.data(), now.size());
        }
        for (std::size_t i = 0; result == SUCCESS && i < now.size(); ++i) {
            const std::uint8_t want = piece.bytes[i];
            if (now[i] != want) {
                erase = erase || (now[i] & want) != want;
                pages.push_back((piece.address + i) / page * page);
            }
        }
    }
    if (result != SUCCESS || pages.empty()) {
        return result;
    }
    if (erase) {
        const SpiFlashEraseType* type = EraseTypeOfSize(s.Info(), record.length);
        result = type == nullptr ? ERR_FLASH_JOURNAL_CHIP : s.EraseBlock(record.address, *type);
        pages.clear();
        for (const KeptPiece& piece : record.pieces) {
            for (std::uint64_t at = piece.address / page * page;
                 at < piece.address + piece.bytes.size(); at += page) {
                pages.push_back(at);
            }
        }
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(page));
    for (std::size_t p = 0; result == SUCCESS && p < pages.size(); ++p) {
        // The page's kept bytes; 0xFF programs nothing over the others.
        std::fill(buffer.begin(), buffer.end(), 0xFF);
        for (const KeptPiece& piece : record.pieces) {
            const std::uint64_t first = std::max(pages[p], piece.address);
            const std::uint64_t last =
                std::min(pages[p] + page, piece.address + piece.bytes.size());
            for (std::uint64_t a = first; a < last; ++a) {
                buffer[static_cast<std::size_t>(a - pages[p])] =
                    piece.bytes[static_cast<std::size_t>(a - piece.address)];
            }
        }
        result = s.ProgramPage(pages[p], buffer.data(), buffer.size());
    }
    return result == SUCCESS ? CheckKept(s, record, difference) : result;
}

}  // namespace

std::vector<std::uint8_t> EncodeRecord(const JournalRecord& record) {
    std::size_t size = kHeaderSize + 2 * record.serial.size() + kChecksumSize;
    for (const KeptPiece& piece : record.pieces) {
        size += kPieceHeaderSize + piece.bytes.size();
    }
    std::vector<std::uint8_t> out(size);
    std::copy(kMagic.begin(), kMagic.end(), out.begin() + kMagicAt);
    std::copy(record.jedecId.begin(), record.jedecId.end(), out.begin() + kJedecAt);
    Put(out, kPieceCountAt, record.pieces.size(), 1);
    Put(out, kSerialUnitsAt, record.serial.size(), 2);
    Put(out, kBlockAddressAt, record.address, 8);
    Put(out, kBlockLengthAt, record.length, 4);
    std::size_t at = kHeaderSize;
    for (const char16_t unit : record.serial) {
        Put(out, at, unit, 2);
        at += 2;
    }
    for (const KeptPiece& piece : record.pieces) {
        Put(out, at + kPieceAddressAt, piece.address, 8);
        Put(out, at + kPieceLengthAt, piece.bytes.size(), 4);
        at += kPieceHeaderSize;
        std::copy(piece.bytes.begin(), piece.bytes.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(at));
        at += piece.bytes.size();
    }
    Put(out, at, Crc32(out.data(), at), kChecksumSize);
    return out;
}

int DecodeRecord(const std::vector<std::uint8_t>& in, JournalRecord& record) {
    if (in.size() < kHeaderSize + kChecksumSize ||
        !std::equal(kMagic.begin(), kMagic.end(), in.begin() + kMagicAt)) {
        return ERR_FLASH_JOURNAL_CRC;
    }
    const std::size_t body = in.size() - kChecksumSize;
    if (Get(in, body, kChecksumSize) != Crc32(in.data(), body)) {
        return ERR_FLASH_JOURNAL_CRC;
    }
    JournalRecord r;
    std::copy_n(in.begin() + kJedecAt, r.jedecId.size(), r.jedecId.begin());
    const std::size_t pieces = static_cast<std::size_t>(Get(in, kPieceCountAt, 1));
    const std::size_t units = static_cast<std::size_t>(Get(in, kSerialUnitsAt, 2));
    r.address = Get(in, kBlockAddressAt, 8);
    r.length = static_cast<std::uint32_t>(Get(in, kBlockLengthAt, 4));
    std::size_t at = kHeaderSize;
    if (pieces == 0 || pieces > kMaxPieces || units > kMaxSerialUnits || r.length == 0 ||
        r.address > UINT64_MAX - r.length || body - at < 2 * units) {
        return ERR_FLASH_JOURNAL_CRC;
    }
    for (std::size_t i = 0; i < units; ++i, at += 2) {
        r.serial.push_back(static_cast<char16_t>(Get(in, at, 2)));
    }
    for (std::size_t i = 0; i < pieces; ++i) {
        if (body - at < kPieceHeaderSize) {
            return ERR_FLASH_JOURNAL_CRC;
        }
        KeptPiece piece;
        piece.address = Get(in, at + kPieceAddressAt, 8);
        const std::uint64_t n = Get(in, at + kPieceLengthAt, 4);
        at += kPieceHeaderSize;
        if (n == 0 || n > body - at || piece.address < r.address ||
            piece.address - r.address > r.length - n) {
            return ERR_FLASH_JOURNAL_CRC;
        }
        piece.bytes.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                           in.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += static_cast<std::size_t>(n);
        r.pieces.push_back(std::move(piece));
    }
    if (at != body) {
        return ERR_FLASH_JOURNAL_CRC;
    }
    record = std::move(r);
    return SUCCESS;
}

SpiFlashJournalEntry Describe(const JournalRecord& record) {
    SpiFlashJournalEntry entry;
    entry.serial = record.serial;
    entry.jedecId = record.jedecId;
    entry.address = record.address;
    entry.length = record.length;
    for (const KeptPiece& piece : record.pieces) {
        entry.keptBytes += static_cast<std::uint32_t>(piece.bytes.size());
    }
    return entry;
}

bool Usable(const SpiFlashJournal& sink) { return sink.store && sink.load && sink.remove; }

int LoadRecord(const SpiFlashJournal& sink, JournalRecord& record, bool& found) {
    std::vector<std::uint8_t> bytes;
    found = false;
    try {
        if (sink.load(bytes) != 0) {
            return ERR_FLASH_JOURNAL_IO;
        }
    } catch (...) {
        return ERR_FLASH_JOURNAL_IO;
    }
    if (bytes.empty()) {
        return SUCCESS;
    }
    found = true;
    return DecodeRecord(bytes, record);
}

int Journal::RestoreFound(SpiFlashJournalEntry* found) {
    if (!Usable(sink_)) {
        return SUCCESS;
    }
    JournalRecord record;
    bool held = false;
    int result = LoadRecord(sink_, record, held);
    if (result != SUCCESS || !held) {
        return result;
    }
    result = Identify(s_, record);
    if (result == SUCCESS) {
        result = s_.PrepareChange({record.address, record.length});
    }
    SpiFlashDifference difference;
    if (result == SUCCESS) {
        result = RestoreBlock(s_, record, difference);
    }
    if (result != SUCCESS) {
        return result;
    }
    held_ = std::move(record);
    const SpiFlashJournalEntry entry = Describe(*held_);
    result = Remove();
    if (result != SUCCESS) {
        return result;
    }
    if (found != nullptr) {
        *found = entry;
    }
    if (sink_.restored) {
        try {
            sink_.restored(entry);
        } catch (...) {
            // A notice only: the block holds its kept bytes whatever the callback does.
        }
    }
    return SUCCESS;
}

int Journal::Keep(std::uint64_t address, std::uint32_t length, std::vector<KeptPiece> pieces) {
    JournalRecord record;
    record.jedecId = s_.Info().jedecId;
    record.address = address;
    record.length = length;
    record.pieces = std::move(pieces);
    if (Usable(sink_)) {
        const int serial = s_.Serial(record.serial);
        if (serial != SUCCESS) {
            return serial;
        }
        try {
            if (sink_.store(EncodeRecord(record)) != 0) {
                return ERR_FLASH_JOURNAL_IO;
            }
        } catch (...) {
            return ERR_FLASH_JOURNAL_IO;
        }
    }
    held_ = std::move(record);
    return SUCCESS;
}

int Journal::Release(SpiFlashDifference& difference) {
    const int result = CheckKept(s_, *held_, difference);
    return result != SUCCESS ? result : Remove();
}

int Journal::Abandon(int failure) {
    SpiFlashDifference difference;
    if (held_ && RestoreBlock(s_, *held_, difference) == SUCCESS) {
        Remove();
    }
    return failure;
}

int Journal::Remove() {
    if (Usable(sink_)) {
        try {
            if (sink_.remove() != 0) {
                return ERR_FLASH_JOURNAL_IO;
            }
        } catch (...) {
            return ERR_FLASH_JOURNAL_IO;
        }
    }
    held_.reset();
    return SUCCESS;
}

}  // namespace Tarvik::detail::flash
