// The flash layer's inside: one operation's session with the chip (the transactions, the
// settings it borrows and gives back, the flash it probed) and the writer of a range. Built on
// the public operations and the link's own transaction below them; every use of the link goes
// through the session's own few calls.
#pragma once

#include "link/SpiSettings.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/ext/SpiPacing.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/flash/SpiFlashPlan.h>
#include <tarvik/flash/SpiFlashProtection.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tarvik::detail {
class DevCom;
}  // namespace Tarvik::detail

namespace Tarvik::detail::flash {

// Flash opcodes.
inline constexpr std::uint8_t kOpReadId = 0x9F;
inline constexpr std::uint8_t kOpReadSfdp = 0x5A;
inline constexpr std::uint8_t kOpReadStatus = 0x05;
inline constexpr std::uint8_t kOpWriteStatus = 0x01;
inline constexpr std::uint8_t kOpWriteEnable = 0x06;
inline constexpr std::uint8_t kOpChipErase = 0xC7;
inline constexpr std::uint8_t kOpEnter4 = 0xB7;
inline constexpr std::uint8_t kOpExit4 = 0xE9;
inline constexpr std::uint8_t kOpRead4 = 0x13;
inline constexpr std::uint8_t kOpProgram4 = 0x12;
inline constexpr std::uint8_t kOpErase4K = 0x20;
inline constexpr std::uint8_t kOpErase64K = 0xD8;

inline constexpr std::uint8_t kStatusWip = 0x01;
inline constexpr std::uint8_t kStatusWel = 0x02;
inline constexpr std::uint8_t kStatusBp = 0x3C;    // BP0 to BP3, where most parts keep them
inline constexpr std::uint8_t kStatusSrp0 = 0x80;  // the common layout's register lock

inline constexpr std::size_t kMaxTransaction = 0xFFFF;  // the largest transfer size
inline constexpr std::uint64_t kThreeByteLimit = std::uint64_t{16} << 20;

// Time allowed and pause between status polls, in milliseconds of the host's sleep.
struct Wait {
    unsigned timeoutMs;
    unsigned pollMs;
};
// How long a program, a status write and an erase of `bytes` may keep the flash busy; at the
// start of a run, how long an erase or program an earlier run left going may take to end (the
// largest block erase a flash is known to have).
Wait StartWait();
Wait ProgramWait();
Wait StatusWriteWait();
Wait EraseWait(std::uint64_t bytes);
Wait ChipEraseWait(std::uint64_t bytes);

// What the layer needs to know of the flash beyond SpiFlashInfo.
struct Geometry {
    SpiFlashInfo info;
    bool enterNeedsWriteEnable = false;
    bool exitNeedsWriteEnable = false;
    // A flash with 4-byte opcodes that may have been left in 4-byte mode by someone else: left
    // (0xE9) at the end of every operation, since boot ROMs read with 3-byte addresses.
    bool exitAtEnd = false;
    // The SFDP basic table's quad-enable requirement (how SR2 is read and written), or
    // kNoQuadEnableRequirement without it.
    std::uint8_t quadEnableRequirement = kNoQuadEnableRequirement;
    static constexpr std::uint8_t kNoQuadEnableRequirement = 0xFF;
};

// The chip a session talks to: a Bridge's, or (without one) the chip that the process-wide link
// selects. The public operations the session uses, by their names, and the link's own
// transaction and settings calls below them, each under the link's lock.
class Target {
public:
    explicit Target(Bridge* bridge);
    bool GetConnectionStatus();
    int CancelSpiTxfer();
    int GetSerialNumber(char16_t* serial);
    void SleepMs(unsigned ms);
    // The chip's current SPI settings, read (the link knows them from then on).
    int ReadSettings(spiSettings& settings);
    // The current copy made `settings`, written unless the link knows the chip holds them.
    int PutSettings(const spiSettings& settings);
    // One transaction of `n` bytes, the transfer size written first only where it differs.
    int Transaction(const std::uint8_t* tx, std::uint8_t* rx, std::size_t n,
                    Ext::SpiPollPolicy policy);

private:
    // `call(settings, functions)` on the Bridge, or on the described classes.
    template <typename Call>
    auto On(Call call) {
        return bridge_ != nullptr ? call(*bridge_, *bridge_) : call(settings_, functions_);
    }

    Bridge* bridge_;
    DevCom* link_;  // null for a Bridge that is not open
    DevSettings settings_;
    DevFunctions functions_;
};

// One operation: the settings it found, the transfer size in force, the flash it probed.
class Session {
public:
    Session(const SpiFlashOptions& options, Bridge* bridge)
        : options_(options),
          chip_(bridge),
          policy_(options.paced ? Ext::SpiPollPolicy::Described : Ext::SpiPollPolicy::Fast),
          tx_(kMaxTransaction),
          rx_(kMaxTransaction) {}

    // The connection check (which makes a SelectDev take effect), a transaction that an earlier
    // run left half done cancelled, the current SPI settings read (the only settings read of the
    // operation) and mode 0 set where the chip is in mode 1 or 2.
    int Begin();
    // Before the probe: waits while the flash is busy with an earlier run's work. A status that
    // reads 0xFF is nothing driving the bus (left to the probe to report).
    int WaitIdle();
    // Leaves 4-byte mode, gives back the settings found (one write, none when the chip holds them
    // still); the first failure wins.
    int Finish(int result);

    // JEDEC ID, SFDP tables or the well-known IDs, and the status register (Probe.cpp).
    int Probe();
    // The size given, where the flash names none of its own: refused when the flash reads the
    // same at 0 and at half the size (after Probe).
    int CheckSize();
    const SpiFlashInfo& Info() const { return flash_.info; }
    // The chip's USB serial number, read at the first call.
    int Serial(std::u16string& serial);

    // ERR_FLASH_RANGE unless [offset, offset + length) lies in the flash.
    int CheckRange(std::uint64_t offset, std::uint64_t length) const;
    // Before a change of `range`: protection that covers it refused, or cleared (and set back at
    // Finish unless the options say otherwise); 4-byte mode entered where needed, once.
    int PrepareChange(const SpiFlashRange& range);
    int EnterAddressMode();

    // Reads in transactions of up to 65535 bytes, reporting `phase` as done + bytes read of
    // `total` after each; the first form reports nothing (and cannot be cancelled).
    int Read(std::uint64_t offset, std::uint8_t* data, std::uint64_t length);
    int Read(std::uint64_t offset, std::uint8_t* data, std::uint64_t length, SpiFlashPhase phase,
             std::uint64_t done, std::uint64_t total);
    // Write enable, the command, then status polls until the flash is ready (or its time-out).
    int ProgramPage(std::uint64_t address, const std::uint8_t* data, std::size_t n);
    int EraseBlock(std::uint64_t address, const SpiFlashEraseType& type);
    int EraseChip();
    // Status polls until the flash is ready, ERR_FLASH_TIMEOUT after `wait`.
    int WaitReady(Wait wait);
    // The caller's progress callback: 0, or ERR_FLASH_CANCELLED when it says stop (or throws),
    // and at every later call without asking it again.
    int Report(SpiFlashPhase phase, std::uint64_t done, std::uint64_t total);

    // The status registers (StatusRegisters.cpp): the layout the flash follows, the registers it
    // has read (SR2 and SR3 with the SFDP-given or standard opcodes) and decoded, and a change
    // written (each register with write enable, waited for) and read back: ERR_FLASH_STATUS_LOCKED
    // when the flash did not take it.
    SpiFlashProtectLayout ProtectLayout(unsigned* registers = nullptr) const;
    int ReadProtection(SpiFlashProtection& protection);
    int WriteStatusRegisters(const SpiFlashStatusRegisters& from, const SpiFlashStatusRegisters& to,
                             SpiFlashProtection& after);
    // Protection that covers `range`: ERR_FLASH_PROTECTED, or with options.clearProtection the
    // block protection cleared, the registers kept to be set back by RestoreProtection (unless
    // options.restoreProtection is false).
    int ClearProtectionFor(const SpiFlashRange& range);
    int RestoreProtection();
    // The link's cost, timed by `clockUs` over transactions that change nothing (LinkCost.cpp).
    int MeasureLink(const std::function<std::uint64_t()>& clockUs, SpiFlashLinkCost& cost);

private:
    int Transfer(std::size_t n);
    int Simple(std::uint8_t opcode);
    int ReadStatus(std::uint8_t& status);
    int ReadRegister(std::uint8_t opcode, std::uint8_t& value);
    int WriteRegister(std::uint8_t opcode, const std::uint8_t* bytes, std::size_t n);
    int Poll(Wait wait, bool floatingIsIdle);
    int Read(std::uint64_t offset, std::uint8_t* data, std::uint64_t length, bool report,
             SpiFlashPhase phase, std::uint64_t done, std::uint64_t total);
    std::size_t Header(std::uint8_t opcode, std::uint64_t address);
    int ReadSfdp(std::uint32_t address, std::size_t n, std::vector<std::uint8_t>& out);
    int ParseSfdp(const std::vector<std::uint8_t>& area);
    // The size of the options over the one found (info.size, 0 for none), as far as it may.
    int TakeGivenSize();
    // One setting given back, once more when its answer was lost.
    template <typename Restore>
    static int GiveBack(Restore restore);

    const SpiFlashOptions& options_;
    Target chip_;
    Ext::SpiPollPolicy policy_;  // fast unless the options ask for the described pacing
    std::vector<std::uint8_t> tx_;
    std::vector<std::uint8_t> rx_;
    Geometry flash_;
    bool begun_ = false;
    spiSettings found_;  // the current copy as Begin found it, given back by Finish
    bool fourByteEntered_ = false;
    // The status registers as found and as cleared for a change, while they are to be set back.
    bool protectionToRestore_ = false;
    SpiFlashStatusRegisters protectionFound_;
    SpiFlashStatusRegisters protectionCleared_;
    bool prepared_ = false;
    bool sizeFound_ = false;  // the tables or the ID named the flash's size
    bool cancelled_ = false;
    bool serialRead_ = false;
    std::u16string serial_;
};

}  // namespace Tarvik::detail::flash
