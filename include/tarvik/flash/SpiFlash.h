/// @file
/// SPI NOR flash programming on the SPI bus of the chip that the process-wide link selects, or of
/// a Bridge's chip: probe, read, erase, program, write (compare first, erase and program only
/// what differs, verify by read-back), verify and chip erase. Each flash command is one SPI
/// transaction of the command's length on the chip's current SPI settings.
///
/// Every operation:
/// - runs a connection check first, so that a device chosen with DevSpecial::SelectDev is the one
///   it talks to;
/// - starts from a known state: it cancels any SPI transaction that an earlier run left half done
///   (CancelSpiTxfer), and waits, with a time-out (ERR_FLASH_TIMEOUT), while the flash is still
///   busy with an erase or program of an earlier run; only then does it probe;
/// - probes the flash (JEDEC ID, SFDP tables, status register) and works from what it found;
/// - uses the chip-select words and the bit rate as configured; reads the current copy of the
///   SPI settings once, at its start, and never again; sets the transfer size of each command in
///   the current copy (one settings write, only where it differs from the size last set) and SPI
///   mode 0 when the chip is in mode 1 or 2; and gives back the settings it found (one settings
///   write) before it returns, on success, on failure and on a cancel; the power-up copy is
///   never touched. A setting whose change may have reached the chip
///   is restored also when the answer to that change was lost, and a restore whose answer is lost
///   is tried once more. When the link itself is gone (the chip unplugged or not answering), no
///   restore can reach the chip: a chip that stays powered keeps the transfer size (and mode 0)
///   last set, which a later operation takes as the settings it found; a chip that restarts takes
///   its power-up copy, which the layer never changes;
/// - leaves a flash larger than 16 MiB in 3-byte address mode (4-byte opcodes where the flash has
///   them, else 4-byte mode entered and left again; a flash found in 4-byte mode is taken out of
///   it where its tables name the way);
/// - returns 0 on success, a negative return code (<tarvik/Protocol.h>, described by
///   <tarvik/ReturnCodes.h>) or a chip status byte (1 to 255) passed on. Nothing throws.
///
/// Bytes outside the range of a write or a range erase are kept. Where a block that must be
/// erased also holds such bytes, the layer hands them to the options' journal before the erase
/// (SpiFlashJournal: durable, e.g. SpiFlashFileJournal) and removes them from it once a read-back
/// shows the block holding them again. A write, range erase, program or chip erase on the same
/// chip and flash later first restores a journal record it finds (Recover does that alone), so
/// that an interruption at any point (a cancel, a killed process, a lost link, a power cut) loses
/// no kept byte: what it cut short completes when the same operation runs again. Without a
/// journal the kept bytes of the block in progress are held in memory only: a failure the
/// process survives programs them back where the link allows, a killed process or a power cut
/// between that block's erase and its programming loses them.
#pragma once

#include <tarvik/Export.h>
#include <tarvik/flash/SpiFlashPlan.h>
#include <tarvik/flash/SpiFlashProtection.h>
#include <tarvik/flash/SpiFlashRange.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tarvik {

class Bridge;

/// One erase command of the flash: the block size it erases and its opcode (as the layer sends
/// it, with the address length of SpiFlashInfo::addressBytes).
struct SpiFlashEraseType {
    std::uint32_t size = 0;       ///< bytes, a power of two
    std::uint8_t opcode = 0;      ///< opcode sent with addressBytes address bytes
    std::uint32_t typicalUs = 0;  ///< typical erase time from the SFDP tables; 0: not given
};

/// How a flash larger than 16 MiB is addressed.
enum class SpiFlashFourByte {
    None,       ///< 16 MiB or less: 3-byte addresses
    Opcodes,    ///< dedicated 4-byte opcodes (read 0x13, program 0x12, erase types' own)
    EnterExit,  ///< 4-byte mode entered (0xB7) for the operation and left (0xE9) before return
    Always,     ///< the flash takes 4-byte addresses with every opcode
};

/// What a probe found.
struct SpiFlashInfo {
    std::array<std::uint8_t, 3> jedecId{};      ///< manufacturer, memory type, capacity
    const char* manufacturer = "";              ///< display name from a short table, "" if unknown
    std::uint64_t size = 0;                     ///< bytes
    std::uint32_t pageSize = 256;               ///< bytes a page program takes at most
    std::vector<SpiFlashEraseType> eraseTypes;  ///< by ascending size, at least one
    std::uint8_t addressBytes = 3;              ///< 3 or 4 (the address length of every command)
    SpiFlashFourByte fourByte = SpiFlashFourByte::None;  ///< how addresses above 16 MiB go
    std::uint8_t readOpcode = 0x03;                      ///< the read command the layer uses
    std::uint8_t programOpcode = 0x02;                   ///< the page program command it uses
    std::uint32_t programTypicalUs = 0;  ///< typical page program time from SFDP; 0: not given
    bool sfdp = false;                   ///< geometry from the flash's SFDP tables
    std::uint8_t status = 0;             ///< status register at the probe
    bool blockProtected = false;         ///< block-protection bits set in the status register
};

/// The phases that report progress.
enum class SpiFlashPhase {
    Read,     ///< reading to compare (or for the caller)
    Erase,    ///< erasing blocks
    Program,  ///< programming pages
    Verify,   ///< reading back to compare
};

/// The phase's name for progress output.
/// @param phase A phase.
/// @return "read", "erase", "program" or "verify"; "" for a value that is no phase.
TARVIK_API const char* SpiFlashPhaseName(SpiFlashPhase phase);

/// Progress of a phase: bytes done of bytes total, called after each transaction of the phase.
/// Return false to cancel (a callback that throws cancels too): the operation stops before its
/// next transaction with ERR_FLASH_CANCELLED, after programming back the kept bytes of a block it
/// had erased (at most the pages of two of the smallest erase blocks); the callback is not called
/// again by that operation.
using SpiFlashProgress =
    std::function<bool(SpiFlashPhase phase, std::uint64_t done, std::uint64_t total)>;

/// What a journal record holds: the kept bytes of one erase block, and the chip and flash they
/// belong to.
struct SpiFlashJournalEntry {
    std::u16string serial;                  ///< the chip's USB serial number
    std::array<std::uint8_t, 3> jedecId{};  ///< the flash's JEDEC ID
    std::uint64_t address = 0;              ///< the erase block's first address
    std::uint32_t length = 0;               ///< the erase block's size in bytes; 0: no record
    std::uint32_t keptBytes = 0;            ///< bytes of the block that the record keeps
};

/// Where the layer makes kept bytes durable before it erases them. The layer writes at most one
/// record at a time and encodes it itself (chip serial, flash JEDEC ID, block, kept bytes and a
/// CRC-32 checksum), so that a sink stores opaque bytes. Each member returns 0, or a non-zero
/// value of the sink's own (SpiFlashFileJournal's: the system's error number), which the layer
/// reports as ERR_FLASH_JOURNAL_IO. A journal with store, load or remove empty is none.
struct SpiFlashJournal {
    /// Replaces the journal's record with `record` and returns once it is durable.
    std::function<int(const std::vector<std::uint8_t>& record)> store;
    /// Fills `record` with the record held, or empties it when there is none.
    std::function<int(std::vector<std::uint8_t>& record)> load;
    /// Removes the record (also 0 when there is none) and returns once that is durable.
    std::function<int()> remove;
    /// Told when an operation found a record of its chip and flash and restored it; may be empty.
    std::function<void(const SpiFlashJournalEntry& entry)> restored;
};

/// A journal in one file at `path` (UTF-8; its folder must exist). A record is written to a
/// temporary file beside it (".NAME.<random>.tmp", the owner's only), flushed, renamed into
/// place, and the folder flushed, before store returns; remove deletes the file and flushes the
/// folder. Temporary files that a killed store left behind are removed by the next store. A
/// path that is a symbolic link is not followed.
/// @param path The file.
/// @return The journal; its `restored` is empty.
TARVIK_API SpiFlashJournal SpiFlashFileJournal(const std::string& path);

/// Describes the record a journal holds, without touching any chip.
/// @param journal The journal.
/// @param entry Filled with the record's chip, flash and block; its length is 0 when the journal
///        holds none.
/// @return 0; ERR_PARAM_1 for a null `entry` or a journal that is none; ERR_FLASH_JOURNAL_IO;
///         ERR_FLASH_JOURNAL_CRC when the record's layout or checksum is wrong.
TARVIK_API int SpiFlashReadJournal(const SpiFlashJournal& journal, SpiFlashJournalEntry* entry);

/// Choices of the caller; the defaults suit a flash with SFDP tables.
struct SpiFlashOptions {
    /// The flash's size in bytes when the caller knows it; 0: from the SFDP tables or, for a
    /// flash without them, from a short table of well-known IDs (else ERR_FLASH_UNKNOWN_SIZE).
    /// A size given must be the one the tables or the ID name (ERR_FLASH_SIZE otherwise, unless
    /// smallerSize allows less). For a flash that names none, a size given is refused with
    /// ERR_FLASH_SIZE when the flash reads the same at address 0 and at half the size (addresses
    /// wrapping round, as on a flash of half the size or less) and that content is not all one
    /// value; where it is (an erased flash), the size cannot be checked and is believed.
    std::uint64_t size = 0;
    /// Allows a `size` smaller than the flash's own: the operations then use the first `size`
    /// bytes only. Never a larger one.
    bool smallerSize = false;
    /// A change of a range that the flash's block protection covers (or may cover: its layout
    /// unknown and bits 2 to 5 of SR1 set, or individual block locks in force) is refused with
    /// ERR_FLASH_PROTECTED before anything changes; with clearProtection the block protection
    /// is cleared for the change instead (BP, TB, SEC, CMP and WPS of the common layout, SR1's
    /// bits 2 to 5 otherwise; the registers' lock and QE as they are). A change that the
    /// protection does not cover goes ahead either way.
    bool clearProtection = false;
    /// With clearProtection: the status registers are set back as they were found once the
    /// change is over (also when it failed or was cancelled, as long as the link answers), and
    /// read back. False leaves the protection cleared.
    bool restoreProtection = true;
    /// Write and erase: read back what was changed and compare (ERR_FLASH_VERIFY on a
    /// difference).
    bool verify = true;
    /// Called after each transaction of a phase; empty: no progress reports.
    SpiFlashProgress progress;
    /// Which protection layout the flash's status bits follow
    /// (<tarvik/flash/SpiFlashProtection.h>): by its JEDEC ID by default.
    SpiFlashLayoutChoice protectLayout = SpiFlashLayoutChoice::Auto;
    /// Where kept bytes are made durable before an erase, and found again by the next change;
    /// none by default (kept bytes in memory only).
    SpiFlashJournal journal;
    /// Poll each SPI chunk 4 ms after the previous answer, as TxferSpiData does by default
    /// (Ext::SpiPollPolicy::Described). By default (false) the operation polls each chunk as soon
    /// as its bus time can have passed, then after 1, 2, 4 ms (Ext::SpiPollPolicy::Fast): the
    /// chip's answers tell when a chunk is done, so polling sooner loses nothing and moves the
    /// same bytes, on a 1 ms-frame USB link about three times as fast. The link's own poll policy
    /// (Ext::SetSpiPollPolicy, Bridge::SetSpiPollPolicy) does not change the flash layer's.
    bool paced = false;
};

/// The first byte where the flash does not hold what it should.
struct SpiFlashDifference {
    std::uint64_t address = 0;  ///< its flash address
    std::uint8_t expected = 0;  ///< the byte the flash should hold there
    std::uint8_t found = 0;     ///< the byte read back
};

/// What a write or a range erase did.
struct SpiFlashWriteResult {
    std::uint64_t bytesErased = 0;      ///< sum of the erase blocks erased
    std::uint64_t bytesProgrammed = 0;  ///< sum of the pages programmed
    std::uint64_t bytesSkipped = 0;     ///< bytes of the range that lie in pages not programmed
    bool verified = false;              ///< the range was proven by compare or read-back
    /// With ERR_FLASH_VERIFY: where the read-back first differed, as Verify names it.
    SpiFlashDifference difference;
    /// The erase blocks erased, by address, neighbours joined (also what a failed or cancelled
    /// operation did before it stopped).
    std::vector<SpiFlashRange> erased;
    /// The pages programmed, by address, neighbours joined.
    std::vector<SpiFlashRange> programmed;
};

/// What a write or a range erase did, in the form of a plan (its erase commands and page runs;
/// nothing compared or unchanged), so that SpiFlashChangeMap and SpiFlashChangeRanges map it.
/// @param info The flash it ran on (its size, erase types and page size).
/// @param result What it did.
/// @param plan Filled with the plan.
/// @return 0; ERR_PARAM_1 for a null `plan`; ERR_PARAM_2 for a flash without erase types.
TARVIK_API int SpiFlashPlanOf(const SpiFlashInfo& info, const SpiFlashWriteResult& result,
                              SpiFlashPlan* plan);

/// The SPI NOR flash on a chip's bus. It holds nothing but which chip: every call probes.
class TARVIK_API SpiFlash {
public:
    /// The flash on the bus of the chip that the process-wide link selects.
    SpiFlash() = default;
    /// The flash on the bus of a Bridge's chip; the operations run on the Bridge alone, and
    /// flashes on different Bridges can be driven from different threads at once.
    /// @param bridge The Bridge; it must outlive this object.
    explicit SpiFlash(Bridge& bridge) : bridge_(&bridge) {}

    /// Reads the JEDEC ID (0x9F), the SFDP tables (0x5A) and the status register.
    /// @param info Filled with what was found.
    /// @param options options.size (and smallerSize) for a flash without SFDP tables.
    /// @return 0; ERR_PARAM_1 for a null `info`; ERR_FLASH_NOT_FOUND when the ID is all 0x00 or
    ///         all 0xFF; ERR_FLASH_UNKNOWN_SIZE without SFDP, an unknown ID and no size given;
    ///         ERR_FLASH_SIZE for a size given that the flash contradicts; ERR_FLASH_UNSUPPORTED
    ///         for tables the layer cannot use; ERR_FLASH_TIMEOUT when the flash stays busy; or a
    ///         transfer's failure.
    int Probe(SpiFlashInfo* info, const SpiFlashOptions& options = {});

    /// Reads `length` bytes from `offset`, in transactions of up to 65535 bytes.
    /// @param offset First flash address.
    /// @param data Receives `length` bytes.
    /// @param length Bytes to read.
    /// @param options Size and progress (phase Read).
    /// @return 0; ERR_PARAM_1 for a null `data` with a length; ERR_FLASH_RANGE past the end of
    ///         the flash; ERR_FLASH_CANCELLED; or a probe's or transfer's failure.
    int Read(std::uint64_t offset, std::uint8_t* data, std::size_t length,
             const SpiFlashOptions& options = {});

    /// Reads the ranges (joined as SpiFlashJoinRanges joins them) into an image by flash
    /// address; its other bytes are left as they are. Progress goes over all the ranges.
    /// @param ranges The ranges.
    /// @param image Receives the bytes of address a at image[a].
    /// @param imageLength Bytes of `image`: at least the end of the last range.
    /// @param options Size and progress (phase Read).
    /// @return 0; ERR_PARAM_1 for a null `image` with ranges; ERR_PARAM_2 for an image that ends
    ///         before a range does; ERR_FLASH_RANGE (nothing read) for a range outside the
    ///         flash; ERR_FLASH_CANCELLED; or a probe's or transfer's failure.
    int Read(const std::vector<SpiFlashRange>& ranges, std::uint8_t* image, std::size_t imageLength,
             const SpiFlashOptions& options = {});

    /// Makes [offset, offset + length) read 0xFF. Blocks holding a byte that is not 0xFF are
    /// erased with the largest erase type that fits each aligned piece; data of an erased block
    /// outside the range is kept as Write keeps it (journal first, programmed back after). A
    /// journal record found is restored first.
    /// @param offset First flash address.
    /// @param length Bytes.
    /// @param options Protection, verify, progress and journal.
    /// @param result Filled with what was done, when given.
    /// @return 0; ERR_FLASH_RANGE (before anything is erased) when the range does not fit;
    ///         ERR_FLASH_PROTECTED; ERR_FLASH_TIMEOUT; ERR_FLASH_VERIFY; ERR_FLASH_CANCELLED; a
    ///         journal's failure (ERR_FLASH_JOURNAL_IO, _CHIP, _CRC; before anything is
    ///         erased without it); or a probe's or transfer's failure.
    int Erase(std::uint64_t offset, std::uint64_t length, const SpiFlashOptions& options = {},
              SpiFlashWriteResult* result = nullptr);

    /// Erases the ranges (joined as SpiFlashJoinRanges joins them) in one operation, each as
    /// the range erase does, in address order; every byte outside them is kept. Every range is
    /// checked against the flash and its protection before anything changes. Progress goes
    /// range by range: each range's phases report its own bytes.
    /// @param ranges The ranges.
    /// @param options Protection, verify, progress and journal.
    /// @param result Filled with what was done, added up over the ranges, when given.
    /// @return As the range erase; ERR_FLASH_RANGE or ERR_FLASH_PROTECTED (nothing changed)
    ///         for any one range.
    int Erase(const std::vector<SpiFlashRange>& ranges, const SpiFlashOptions& options = {},
              SpiFlashWriteResult* result = nullptr);

    /// Page programs `data` at `offset` without erasing (each bit can only go from 1 to 0), with
    /// write enable before each page and busy polling after it. A journal record found is
    /// restored first.
    /// @param offset First flash address.
    /// @param data `length` bytes.
    /// @param length Bytes.
    /// @param options Protection, progress (phase Program) and journal.
    /// @return 0; ERR_PARAM_1; ERR_FLASH_RANGE; ERR_FLASH_PROTECTED; ERR_FLASH_TIMEOUT when the
    ///         flash stays busy; ERR_FLASH_CANCELLED; a journal's failure; or a probe's or
    ///         transfer's failure.
    int Program(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                const SpiFlashOptions& options = {});

    /// Page programs the ranges (joined as SpiFlashJoinRanges joins them) with an image by
    /// flash address (image[a] for address a) as Program does, in one operation, progress over
    /// all of them; every range is checked against the flash and its protection first.
    /// @param ranges The ranges.
    /// @param image The image.
    /// @param imageLength Bytes of `image`: at least the end of the last range.
    /// @param options Protection, progress (phase Program) and journal.
    /// @return As Program; ERR_PARAM_2 for an image that ends before a range does.
    int Program(const std::vector<SpiFlashRange>& ranges, const std::uint8_t* image,
                std::size_t imageLength, const SpiFlashOptions& options = {});

    /// Makes [offset, offset + length) hold `data`, keeping every other byte: restores a journal
    /// record found, reads and compares, erases only the blocks that cannot be programmed into
    /// the image (never one already erased; the bytes outside the image of each such block are
    /// handed to the journal first), programs only the pages that differ and are not all 0xFF,
    /// each erase block right after its erase (then reads back the kept bytes and removes them
    /// from the journal), then verifies by read-back (unless options.verify is false). Running it
    /// again after an interruption completes the image and touches only the blocks that the
    /// interrupted run had not completed.
    /// @param offset First flash address.
    /// @param data `length` bytes.
    /// @param length Bytes.
    /// @param options Protection, verify, progress and journal.
    /// @param result Filled with what was done, when given; with ERR_FLASH_VERIFY its difference
    ///        names the first differing address and the bytes expected and found.
    /// @return 0; ERR_PARAM_1; ERR_FLASH_RANGE (before anything is erased) when it does not fit;
    ///         ERR_FLASH_PROTECTED; ERR_FLASH_TIMEOUT; ERR_FLASH_VERIFY; ERR_FLASH_CANCELLED; a
    ///         journal's failure (before anything is erased without it); or a probe's or
    ///         transfer's failure.
    int Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
              const SpiFlashOptions& options = {}, SpiFlashWriteResult* result = nullptr);

    /// Makes the ranges (joined as SpiFlashJoinRanges joins them) hold an image by flash
    /// address (image[a] for address a) in one operation, each range as Write does, in address
    /// order (a block two ranges share is compared again after the first changed it); every
    /// byte outside the ranges is kept, however the image differs there. Every range is checked
    /// against the flash and its protection before anything changes. Progress goes range by
    /// range: each range's phases report its own bytes.
    /// @param ranges The ranges.
    /// @param image The image.
    /// @param imageLength Bytes of `image`: at least the end of the last range.
    /// @param options Protection, verify, progress and journal.
    /// @param result Filled with what was done, added up over the ranges, when given.
    /// @return As Write; ERR_PARAM_1 for a null `image` with ranges; ERR_PARAM_2 for an image
    ///         that ends before a range does; ERR_FLASH_RANGE or ERR_FLASH_PROTECTED (nothing
    ///         changed) for any one range.
    int Write(const std::vector<SpiFlashRange>& ranges, const std::uint8_t* image,
              std::size_t imageLength, const SpiFlashOptions& options = {},
              SpiFlashWriteResult* result = nullptr);

    /// Compares [offset, offset + length) with `data`.
    /// @param offset First flash address.
    /// @param data `length` bytes.
    /// @param length Bytes.
    /// @param options Size and progress (phase Verify).
    /// @param firstDifference The address of the first difference, when given and one is found.
    /// @return 0 when equal; ERR_FLASH_VERIFY otherwise; ERR_PARAM_1; ERR_FLASH_RANGE;
    ///         ERR_FLASH_CANCELLED; or a probe's or transfer's failure.
    int Verify(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
               const SpiFlashOptions& options = {}, std::uint64_t* firstDifference = nullptr);

    /// Compares the ranges with an image by flash address (image[a] for address a), in address
    /// order; bytes outside the ranges are not compared.
    /// @param ranges The ranges (joined as SpiFlashJoinRanges joins them).
    /// @param image The image.
    /// @param imageLength Bytes of `image`: at least the end of the last range.
    /// @param options Size and progress (phase Verify, over all the ranges).
    /// @param firstDifference The address of the first difference, when given and one is found.
    /// @return 0 when equal; ERR_FLASH_VERIFY otherwise; ERR_PARAM_1; ERR_PARAM_2 for an image
    ///         that ends before a range does; ERR_FLASH_RANGE; ERR_FLASH_CANCELLED; or a probe's
    ///         or transfer's failure.
    int Verify(const std::vector<SpiFlashRange>& ranges, const std::uint8_t* image,
               std::size_t imageLength, const SpiFlashOptions& options = {},
               std::uint64_t* firstDifference = nullptr);

    /// Erases the whole flash (0xC7) and, with options.verify, checks that it reads 0xFF. A
    /// journal record found is restored first.
    /// @param options Protection, verify, progress and journal.
    /// @return 0; ERR_FLASH_PROTECTED; ERR_FLASH_TIMEOUT; ERR_FLASH_VERIFY;
    ///         ERR_FLASH_CANCELLED; a journal's failure; or a probe's or transfer's failure.
    int EraseChip(const SpiFlashOptions& options = {});

    /// Reads the status registers (SR1; SR2 and SR3 where the layout or the SFDP tables give the
    /// part them, with the opcodes the tables give, else 0x35 and 0x15; one that reads 0xFF, as
    /// a register nothing drives, is taken as absent) and decodes them by the layout of
    /// options.protectLayout.
    /// @param protection Filled with the registers, the named bits and the protected range.
    /// @param options Size, and the layout.
    /// @return 0; ERR_PARAM_1 for a null `protection`; or a probe's or transfer's failure.
    int ReadProtection(SpiFlashProtection* protection, const SpiFlashOptions& options = {});

    /// Makes the block protection cover exactly `range` (length 0: nothing), with BP, TB, SEC
    /// and CMP of the common layout (WPS cleared); every other status bit, QE among them, keeps
    /// its value. Each register changed is written with write enable, and all are read back.
    /// @param range The range to protect.
    /// @param options Size, and the layout.
    /// @param after Filled with the protection read back, when given.
    /// @return 0; ERR_FLASH_PROTECT_UNKNOWN (nothing changed) for a flash whose layout is unknown;
    ///         ERR_FLASH_RANGE; ERR_FLASH_PROTECT_RANGE (nothing changed) for a range the layout
    ///         cannot express (SpiFlashEncodeProtection names the nearest ones);
    ///         ERR_FLASH_STATUS_LOCKED when the read-back differs; ERR_FLASH_TIMEOUT; or a
    ///         probe's or transfer's failure.
    int SetProtection(const SpiFlashRange& range, const SpiFlashOptions& options = {},
                      SpiFlashProtection* after = nullptr);

    /// Clears all protection: with the common layout BP, TB, SEC, CMP, WPS, and SRP0 where SRP1
    /// is clear (the registers' own lock until power-up cannot be cleared); with an unknown
    /// layout SR1's bits 2 to 5, where most parts keep their BP bits. QE and the security
    /// register locks keep their values. Read back as SetProtection does.
    /// @param options Size, and the layout.
    /// @param after Filled with the protection read back, when given.
    /// @return 0; ERR_FLASH_STATUS_LOCKED; ERR_FLASH_TIMEOUT; or a probe's or transfer's failure.
    int ClearProtection(const SpiFlashOptions& options = {}, SpiFlashProtection* after = nullptr);

    /// Sets SRP0 (common layout): from then on the status registers cannot be written while the
    /// WP# pin is low, so that with WP# tied low the protection is permanent. Read back as
    /// SetProtection does.
    /// @param options Size, and the layout.
    /// @param after Filled with the protection read back, when given.
    /// @return 0; ERR_FLASH_PROTECT_UNKNOWN (nothing changed); ERR_FLASH_STATUS_LOCKED;
    ///         ERR_FLASH_TIMEOUT; or a probe's or transfer's failure.
    int LockStatusRegister(const SpiFlashOptions& options = {},
                           SpiFlashProtection* after = nullptr);

    /// Reads and compares what a Write of `image` into `ranges` (with a null `image`, an Erase
    /// of them) would change, by the same rules, and changes nothing: the blocks it would erase
    /// and with which erase type, the pages it would program, the bytes it would leave as they
    /// are (<tarvik/flash/SpiFlashPlan.h>).
    /// @param ranges The ranges (joined as SpiFlashJoinRanges joins them).
    /// @param image What the ranges are to hold, by flash address: image[a] for address a;
    ///        null for an erase.
    /// @param imageLength Bytes of `image`: at least the end of the last range.
    /// @param options Size and progress (phase Read).
    /// @param plan Filled with the plan.
    /// @return 0; ERR_PARAM_1 for a null `plan`; ERR_PARAM_2 for an image that ends before a
    ///         range does; ERR_FLASH_RANGE for a range outside the flash (nothing read);
    ///         ERR_FLASH_CANCELLED; or a probe's or transfer's failure.
    int Plan(const std::vector<SpiFlashRange>& ranges, const std::uint8_t* image,
             std::size_t imageLength, const SpiFlashOptions& options, SpiFlashPlan* plan);

    /// Measures what the link costs the layer (SpiFlashEstimateTime takes it), with a few dozen
    /// transactions that change nothing (status reads, write disables and page-sized reads), and
    /// what its own session costs (the checks, settings and probe every operation makes).
    /// @param cost Filled with the cost.
    /// @param clockUs The clock to time them by, in microseconds (a simulator's virtual clock,
    ///        say); empty: the system's steady clock.
    /// @param options Size.
    /// @return 0; ERR_PARAM_1 for a null `cost`; or a probe's or transfer's failure.
    int MeasureLink(SpiFlashLinkCost* cost, const std::function<std::uint64_t()>& clockUs = {},
                    const SpiFlashOptions& options = {});
    /// Restores the record of options.journal, when it holds one, and removes it: the block's
    /// kept bytes are programmed back (the block erased first where they cannot be programmed
    /// into it; its other bytes, the image of the interrupted write, may then read 0xFF) and read
    /// back. Restoring a record twice is harmless: kept bytes already in place change nothing.
    /// @param options Protection and journal.
    /// @param restored Filled with the record restored, when given; its length is 0 when the
    ///        journal held none.
    /// @return 0 (also when there was nothing to restore); ERR_PARAM_1 when options.journal is
    ///         none; ERR_FLASH_JOURNAL_CHIP when the record is of another chip (serial
    ///         number) or flash (JEDEC ID, or a block it does not have), nothing changed;
    ///         ERR_FLASH_JOURNAL_CRC (nothing changed); ERR_FLASH_JOURNAL_IO;
    ///         ERR_FLASH_PROTECTED; ERR_FLASH_VERIFY; or a probe's or transfer's failure.
    int Recover(const SpiFlashOptions& options, SpiFlashJournalEntry* restored = nullptr);

private:
    Bridge* bridge_ = nullptr;  ///< The Bridge whose chip it is; null: the process-wide link's.
};

}  // namespace Tarvik
