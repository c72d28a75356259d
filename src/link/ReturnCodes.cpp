/*
 * Holds the library's result codes as one constant table of number, name, meaning and advice, and
 * offers it in two ways. ReturnCodes hands out the whole table as a view, and DescribeReturnCode
 * walks that same view to find the row for one number. Both give access to the table's own rows
 * and change no state, so they need no lock and can be called from several threads at once.
 */
#include <tarvik/Protocol.h>
#include <tarvik/ReturnCodes.h>

#include <array>

namespace Tarvik {

namespace {
// Rows are filled by position: code, name, what happened, what to do about it. An empty last
// string means there is no advice, as for ERR_CMD_ECHO. Long texts are neighbouring literals that
// the compiler joins, so a comma between two halves would start a new field. The size is written
// by hand: a 46th row does not compile until the 45 is raised, while removing a row without
// lowering it leaves a value-initialised one at the end, which ReturnCodes still hands out. The
// name string repeats the constant's spelling and has to change along with it.
constexpr std::array<ReturnCodeInfo, 45> kReturnCodes{{
    {SUCCESS, "SUCCESS", "the operation succeeded", ""},
    {ERR_PASSWD_STATUS_FD, "ERR_PASSWD_STATUS_FD",
     "the chip rejected the access password (status 0xFD)",
     "check the password; each failed attempt is counted"},
    {ERR_PASSWD_STATUS_FC, "ERR_PASSWD_STATUS_FC",
     "the chip answered the access password with status 0xFC", ""},
    {ERR_DEV_INDEX, "ERR_DEV_INDEX", "there is no device with that number in the device table",
     "list the devices to see the valid numbers"},
    {ERR_DEV_NOT_PRESENT, "ERR_DEV_NOT_PRESENT", "the chosen device slot is not marked present",
     "run discovery again (query the connection status) and select again"},
    {ERR_REPORT_WRITE, "ERR_REPORT_WRITE",
     "the command could not be sent: no chip is connected, or the write timed out",
     "check that the chip is plugged in, that the vendor and product ID are right and that you may "
     "open the device"},
    {ERR_REPORT_READ, "ERR_REPORT_READ", "the chip's answer did not arrive within the time-out",
     "the link rediscovers the chip at the next operation"},
    {ERR_CMD_ECHO, "ERR_CMD_ECHO", "the answer was not for the command that was sent", ""},
    {ERR_SUBCODE_ECHO, "ERR_SUBCODE_ECHO",
     "the answer was for another settings block than the one asked for", ""},
    {ERR_DEV_IN_USE, "ERR_DEV_IN_USE",
     "another process, another Bridge or the process-wide link holds the chip",
     "close the program or the object that holds it, or open another chip"},
    {ERR_DEV_OPEN, "ERR_DEV_OPEN", "the chip could not be opened",
     "LastOpenError tells why; check the permissions of the device node"},
    {ERR_DEV_AMBIGUOUS, "ERR_DEV_AMBIGUOUS", "several chips have the serial number asked for",
     "open the chip by its path or position in the listing"},
    {ERR_PARAM_1, "ERR_PARAM_1", "the first argument is invalid", ""},
    {ERR_PARAM_2, "ERR_PARAM_2", "the second argument is invalid", ""},
    {ERR_PARAM_9, "ERR_PARAM_9", "the ninth argument is invalid", ""},
    {ERR_FIELD_VALUE, "ERR_FIELD_VALUE",
     "a settings value read from the chip cannot be interpreted", ""},
    {ERR_SPI_STATUS_F7, "ERR_SPI_STATUS_F7", "the chip refused the SPI transfer (status 0xF7)", ""},
    {ERR_SPI_STATUS_F8, "ERR_SPI_STATUS_F8", "the chip refused the SPI transfer (status 0xF8)",
     "the SPI bus may be in use by another master; request its release or cancel the transfer"},
    {ERR_SPI_STOPPED, "ERR_SPI_STOPPED", "the caller's stop check stopped the SPI transfer",
     "the chip's transaction was cancelled, part of it clocked; run the operation again"},
    {ERR_DEV_LOCKED, "ERR_DEV_LOCKED", "the chip's settings are permanently locked",
     "the lock cannot be undone; the current settings can still be changed"},
    {ERR_PASSWD_REQUIRED, "ERR_PASSWD_REQUIRED",
     "the chip refuses access until the access password is entered",
     "enter the access password first"},
    {ERR_PASSWD_BLOCKED, "ERR_PASSWD_BLOCKED",
     "the chip refuses access because too many password attempts failed", "power-cycle the chip"},
    {ERR_EEPROM_WRITE, "ERR_EEPROM_WRITE", "the chip refused the EEPROM write", ""},
    {ERR_EEPROM_READ, "ERR_EEPROM_READ", "the chip refused the EEPROM read", ""},
    {ERR_EEPROM_ADDR_ECHO, "ERR_EEPROM_ADDR_ECHO", "the EEPROM answer was for another address", ""},
    {ERR_FLASH_NOT_FOUND, "ERR_FLASH_NOT_FOUND",
     "no SPI flash answered: its JEDEC ID read as all 0x00 or all 0xFF",
     "check the flash's wiring and power, the chip-select words and the SPI mode"},
    {ERR_FLASH_UNKNOWN_SIZE, "ERR_FLASH_UNKNOWN_SIZE",
     "the flash has no SFDP tables and its ID is not a well-known one, so its size is unknown",
     "give the flash's size"},
    {ERR_FLASH_RANGE, "ERR_FLASH_RANGE", "the range lies outside the flash",
     "check the offset and the length against the flash's size; nothing was changed"},
    {ERR_FLASH_PROTECTED, "ERR_FLASH_PROTECTED",
     "the change touches a range that the flash's block protection covers",
     "ask for the protection to be cleared for the change; if it stays, the flash's write-protect "
     "pin holds it"},
    {ERR_FLASH_TIMEOUT, "ERR_FLASH_TIMEOUT",
     "the flash stayed busy longer than the operation may take",
     "run the same command again: a write compares first and completes what is missing"},
    {ERR_FLASH_VERIFY, "ERR_FLASH_VERIFY", "the flash does not hold the expected data",
     "write the image again; if it keeps failing, check the protection and the wiring"},
    {ERR_FLASH_CANCELLED, "ERR_FLASH_CANCELLED", "the flash operation was cancelled",
     "run the same command again to complete it"},
    {ERR_FLASH_UNSUPPORTED, "ERR_FLASH_UNSUPPORTED",
     "the flash's parameter tables describe something the flash layer cannot drive", ""},
    {ERR_FLASH_SIZE, "ERR_FLASH_SIZE", "the size given contradicts the flash's own",
     "leave the size out to use the flash's own; a smaller one must be allowed explicitly"},
    {ERR_FLASH_JOURNAL_IO, "ERR_FLASH_JOURNAL_IO",
     "the journal of kept bytes could not be written, read or removed",
     "check that the journal's folder exists and may be written; no block was erased without "
     "its journal"},
    {ERR_FLASH_JOURNAL_CHIP, "ERR_FLASH_JOURNAL_CHIP",
     "the journal holds kept bytes of another chip or flash",
     "recover it on the chip and flash it names, or use another journal; nothing was changed"},
    {ERR_FLASH_JOURNAL_CRC, "ERR_FLASH_JOURNAL_CRC",
     "the journal's record is damaged: its layout or checksum is wrong",
     "its kept bytes cannot be trusted; move the journal away to go on; nothing was changed"},
    {ERR_FLASH_PROTECT_UNKNOWN, "ERR_FLASH_PROTECT_UNKNOWN",
     "the flash's protection bits follow no layout the flash layer knows",
     "if the part follows the common block-protection layout, say so; otherwise see its data "
     "sheet"},
    {ERR_FLASH_PROTECT_RANGE, "ERR_FLASH_PROTECT_RANGE",
     "the flash's protection bits cannot protect exactly that range",
     "choose a range the layout can express; nothing was changed"},
    {ERR_FLASH_STATUS_LOCKED, "ERR_FLASH_STATUS_LOCKED",
     "the flash's status registers did not take the change",
     "they are locked: SRP0 with the WP# pin low (drive WP# high), SRP1 until the next "
     "power-up, or both for good"},
    {ERR_FLASH_REGIONS, "ERR_FLASH_REGIONS",
     "the flash's layout of regions could not be read, or names no such region",
     "the reason given says where; fix the layout file or choose a region it has"},
    {ERR_WATCH_NOT_RUNNING, "ERR_WATCH_NOT_RUNNING",
     "the chip watch is not running, or it delivers its events to a callback",
     "start the watch without a callback to take its events one by one"},
    {ERR_WATCH_RUNNING, "ERR_WATCH_RUNNING", "the chip watch is running already",
     "stop it before starting it again"},
    {ERR_WATCH_UNAVAILABLE, "ERR_WATCH_UNAVAILABLE", "the chip watch could not be started",
     "the system refused what the watch needs (a thread, a descriptor); check the process's "
     "limits"},
    {ERR_WATCH_ENDED, "ERR_WATCH_ENDED",
     "the chip watch ended: the host can no longer tell of devices that come and go",
     "start a new watch; chips may have come or gone meanwhile"},
}};
}  // namespace

// The span covers the rows in table order, SUCCESS first, and owns nothing. It points into an
// array with static storage, so a caller may keep it for as long as the program runs. The array is
// initialised at compile time, which makes it usable even from static initialisers in other source
// files.
std::span<const ReturnCodeInfo> ReturnCodes() { return kReturnCodes; }

// Compares codes row by row, so the table needs no sorting and the numbers may have gaps. For -4,
// the rows for 0 and -3 do not match and the third, ERR_PASSWD_STATUS_FC, is returned. Exchange
// can also pass on a chip status unchanged (1 to 255); such a value is looked up like any other
// number and gives null when no row has it, so callers must check the result before reading
// through it.
const ReturnCodeInfo* DescribeReturnCode(int code) {
    for (const ReturnCodeInfo& info : ReturnCodes()) {
        // The first match wins: if two rows shared a code, the later one would show in ReturnCodes
        // but not be found here.
        if (info.code == code) {
            // The loop variable is a reference, so this is the address of the table's own row and
            // stays valid after the temporary span is gone. A by-value loop variable would leave
            // the caller with a dangling pointer.
            return &info;
        }
    }
    // SUCCESS has a row of its own, so null means an unknown code and not a successful operation.
    return nullptr;
}

}  // namespace Tarvik
