// The device link: one object holds all the state of one link to a chip (the device table, the
// selected device and its handles, the claim, the in-step flags, what the floors above keep of
// the chip, the SPI policy choices and the lock), and moves one report to or from the chip. The
// process-wide link that the described classes use is one instance (DefaultLink()); each Bridge
// holds one of its own. Every operation of the library is handed the link it works on.
#pragma once

#include "link/LinkLock.h"
#include "link/Report.h"
#include "link/SpiSettings.h"

#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>
#include <tarvik/ext/SpiPacing.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::detail {

inline constexpr int kMaxDevices = 64;
inline constexpr std::size_t kPathUnits = 256;         // a path row: 255 units and a zero
inline constexpr std::size_t kPathCompareBytes = 200;  // narrow text of GetSelectedDevInfo
inline constexpr std::size_t kHardwareIdBytes = 100;   // narrow hardware-ID text that is matched
// The bound of every report transfer: a chip answers within milliseconds, and one that stops
// answering costs an exchange at most about two seconds (write and read), which callers rely on.
inline constexpr unsigned kTransferTimeoutMs = 1000;
// After a transfer that failed or met an answer that was not its own, how long the link goes on
// taking reports until none comes: answers still on their way (the call's own, behind a late
// one) are gone before the next request. Waited once until the link is in step again. 100 ms is
// a hundred 1 ms USB frames, far more than an answer already on its way needs to arrive, and it
// is spent only after a failure.
inline constexpr unsigned kStraySettleMs = 100;
// How long a link on one path (a Bridge's) waits for a claim that another holder keeps: a
// discovery pass that reads serial numbers holds its claim this briefly at most, while a chip in
// use stays refused.
inline constexpr unsigned kClaimWaitMs = 300;
inline constexpr unsigned kClaimRetryMs = 10;

// What the settings floor keeps of the chip: the cached USB strings (each null or the sole owner
// of a zero-terminated heap copy, new[]) and the USB key parameter bytes as last read or written.
struct SettingsCache {
    char16_t* serialNumber = nullptr;
    char16_t* stringManufacturer = nullptr;
    char16_t* stringDescriptor = nullptr;
    std::uint8_t chipPwrSetting = 0;
    std::uint8_t chipCurReqAmnt = 0;

    // Releases `cached` when it owns a buffer and nulls it in the same step.
    static void Release(char16_t*& cached);
    // Releases the three strings.
    void ReleaseStrings();
};

// The chip's current SPI settings as this link last read or wrote them, and the link
// generation they were valid for (see DevCom::Generation).
struct KnownSpiSettings {
    bool known = false;
    std::uint64_t generation = 0;
    spiSettings settings;
};

// The application's SPI choices for this link (<tarvik/ext/SpiPacing.h>). Atomic so that setting
// them from one thread while another transfers is merely late, never a data race.
struct SpiChoices {
    std::atomic<int> pollPolicy{0};  // an Ext::SpiPollPolicy value
    std::atomic<bool> sizedTransfer{false};
};

// The rule by which discovery takes a HID interface for a chip: its hardware ID holds
// "vid_vvvv&pid_pppp" in any case. BuildMatchString writes that text for the IDs, false (nothing
// can match) when one does not fit four hexadecimal digits.
bool BuildMatchString(std::uint32_t vid, std::uint32_t pid, char (&match)[18]);
bool HardwareIdMatches(const std::u16string& hardwareId, const char (&match)[18]);

class DevCom {
public:
    // A link that discovers by vendor and product ID (InitLink). `host`: the host it talks
    // through, kept by the caller; null for the process's current host (UseHidHost).
    explicit DevCom(HidHost* host = nullptr);
    // Closes the handles it holds and releases the cached strings.
    ~DevCom();
    DevCom(const DevCom&) = delete;
    DevCom& operator=(const DevCom&) = delete;

    // Stores the IDs, closes every handle the link still holds, empties the device table and
    // marks the link not connected. No I/O.
    void InitLink(std::uint32_t vendorID, std::uint32_t productID);
    // Makes this a link to the one device under `path`: no listing, no table beyond that row.
    // Not connected until the next exchange or DiscoverDevices. No I/O.
    void InitPath(const std::u16string& path);
    // 1 when the request was sent, 0 otherwise. Runs a discovery pass when not connected; while
    // the link is out of step, drains the read handle first.
    std::uint8_t WriteReport(const Report64& request);
    // 1 when an answer was received into `answer`, 0 otherwise (then `answer` is untouched).
    // While the link is out of step, an answer with further reports queued behind it is not
    // trusted (0, the reports drained); one with none behind it puts the link back in step.
    std::uint8_t ReadReport(Report64& answer);
    // One discovery pass; returns the new connection flag: the selected device is present under
    // the selected path, both its handles are open and it is claimed for this link. A link on
    // one path opens that path alone and, once its device was reported gone, stays unconnected.
    bool DiscoverDevices();
    // The answer just read was not this exchange's (a wrong echo): whatever is queued or still
    // arrives within kStraySettleMs is drained now, and again before the next request.
    void LoseStep();
    // Enters `path` into the table; 1 when a slot was added, 0 when the path was already there.
    // `slot` receives the slot index, or -1 when the table is full.
    int RegisterDevPath(const char16_t* path, int* slot);

    // Selection, for DevSpecial.
    int GetDevCount() const;
    int GetSelectedDevNum() const;
    // The selected path as the host's narrow text (UTF-8, the ANSI code page on Windows), at
    // most kPathCompareBytes bytes plus a zero.
    void GetSelectedDevPath(char* out) const;
    // The selected path as it was entered.
    std::u16string SelectedPath() const { return selectedPath_; }
    int SelectDev(int devNum);

    // Forgets the handles opened on the previous host (which may no longer exist) and drops
    // the connection, so that the next exchange discovers on the host now in use.
    void HostChanged(bool previousWasSystemHost);
    // Closes every handle; the link connects anew at its next exchange.
    void CloseAll();

    // The host this link talks through now.
    HidHost& Host();
    // A count that moves on whenever the link may since reach another chip, or the same chip
    // anew: InitLink, every discovery pass, every selection, a change of host and a dropped
    // connection. What the library learnt from the chip under one value may be stale under the
    // next.
    std::uint64_t Generation() const { return generation_; }
    // Whether the connection is up now (no discovery).
    bool Connected() const { return deviceDetected_; }
    // Whether the device of a link on one path was reported gone.
    bool Gone() const { return gone_; }
    // Why the most recent open or claim of this link failed: the host's error, or kDeviceInUse
    // when another link of this process holds the device; 0 after a successful one.
    int LastOpenError() const { return lastOpenError_; }
    // True when the most recent claim was refused because another link of this process holds
    // the device.
    bool RefusedInProcess() const { return refusedInProcess_; }

    LinkMutexType& Mutex() { return mutex_; }

    // What the floors above keep for this link; used under the link's lock.
    SettingsCache strings;
    KnownSpiSettings knownSpi;
    SpiChoices spi;
    bool accessLookUpRunning = false;  // the access look-up's own exchanges start no other

private:
    using Handle = HidHost::Handle;

    void CloseHandle(Handle& handle);
    void CloseSlot(int slot);
    void DropConnection(bool gone);
    void GetBackInStep();
    bool Settle(HidHost::Outcome outcome);
    void OpenSlot(HidHost& host, int slot);
    bool ClaimCurrent(HidHost& host);
    bool ClaimWithWait(HidHost& host);
    void ForgetAllHandles();
    void ReleaseClaim();
    bool DiscoverPath();

    HidHost* host_;
    LinkMutexType mutex_;
    bool onePath_ = false;
    bool gone_ = false;
    std::uint32_t vid_ = 0;
    std::uint32_t pid_ = 0;
    bool deviceDetected_ = false;
    bool firstRun_ = false;
    char16_t selectedPath_[kPathUnits] = {};
    char16_t devName_[kMaxDevices][kPathUnits] = {};
    const char16_t* devNamePtr_[kMaxDevices] = {};
    bool statusDevice_[kMaxDevices] = {};
    Handle writeHandles_[kMaxDevices] = {};
    Handle readHandles_[kMaxDevices] = {};
    int numDevices_ = 0;
    int selectedDevice_ = 0;
    Handle writeHandle_;
    Handle readHandle_;
    // The slot whose pair writeHandle_ and readHandle_ copy, or -1 when they are invalid.
    int currentSlot_ = -1;
    // The slot whose claim this link holds, or -1.
    int claimedSlot_ = -1;
    HidHost* claimHost_ = nullptr;
    // True while the read handle can hold nothing but answers to the link's own requests. False
    // from the moment the link connects (the claim is new: reports of the device's previous user
    // may still arrive) and after any transfer that failed or met an answer that was not its
    // own; until it is true again, every request is preceded by a drain and every answer is
    // followed by a look for reports queued behind it.
    bool inStep_ = false;
    // True once the link has waited for stray reports since it last was in step (or
    // connected): a chip that keeps answering out of step costs that wait once, not at every
    // call.
    bool straysAwaited_ = false;
    // The command code of the request sent while out of step: only an answer that echoes it
    // puts the link back in step.
    std::uint8_t stepCommand_ = 0;
    std::uint64_t generation_ = 0;
    int lastOpenError_ = 0;
    bool refusedInProcess_ = false;
};

// The paths of the devices with the IDs that the host lists now, in the order in which a
// discovery pass numbers them (each path once, at most kMaxDevices). None for IDs above 0xFFFF
// or a host that cannot list.
std::vector<std::u16string> MatchingPaths(HidHost& host, std::uint32_t vendorID,
                                          std::uint32_t productID);

// The process-wide link: made on first use and never destroyed, so that objects destroyed at
// process exit can still use it.
DevCom& DefaultLink();

inline LinkLock::LinkLock(DevCom& link) : mutex_(link.Mutex()) { mutex_.lock(); }

// The poll policy of a link (<tarvik/ext/SpiPacing.h>): ERR_PARAM_1 for a value outside it.
inline int SetSpiPollPolicyOf(DevCom& link, Ext::SpiPollPolicy policy) {
    if (policy != Ext::SpiPollPolicy::Described && policy != Ext::SpiPollPolicy::Fast) {
        return ERR_PARAM_1;
    }
    link.spi.pollPolicy.store(static_cast<int>(policy), std::memory_order_relaxed);
    return SUCCESS;
}
inline Ext::SpiPollPolicy GetSpiPollPolicyOf(DevCom& link) {
    return static_cast<Ext::SpiPollPolicy>(link.spi.pollPolicy.load(std::memory_order_relaxed));
}

}  // namespace Tarvik::detail
