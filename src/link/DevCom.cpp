#include "link/DevCom.h"

#include "base/HostText.h"
#include "base/SecureWipe.h"
#include "link/HostSelection.h"

#include <tarvik/HidHost.h>
#include <tarvik/HostDiagnostics.h>
#include <tarvik/Protocol.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace Tarvik::detail {

namespace {

constexpr HidHost::Handle kInvalid = HidHost::kInvalidHandle;

bool WideEqual(const char16_t* a, const char16_t* b) {
    std::size_t i = 0;
    for (; a[i] != 0 && a[i] == b[i]; ++i) {
    }
    return a[i] == b[i];
}

void WideCopy(char16_t* to, const char16_t* from, std::size_t units) {
    std::size_t i = 0;
    for (; i + 1 < units && from[i] != 0; ++i) {
        to[i] = from[i];
    }
    to[i] = 0;
}

}  // namespace

bool BuildMatchString(std::uint32_t vid, std::uint32_t pid, char (&match)[18]) {
    if (vid > 0xFFFF || pid > 0xFFFF) {
        return false;
    }
    std::snprintf(match, sizeof match, "vid_%04x&pid_%04x", static_cast<unsigned>(vid),
                  static_cast<unsigned>(pid));
    return true;
}

bool HardwareIdMatches(const std::u16string& hardwareId, const char (&match)[18]) {
    if (hardwareId.empty()) {
        return false;
    }
    char narrow[kHardwareIdBytes + 1];
    if (!ToHostNarrow(hardwareId.c_str(), narrow, kHardwareIdBytes) || narrow[0] == '\0') {
        return false;
    }
    for (char* p = narrow; *p != '\0'; ++p) {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return std::strstr(narrow, match) != nullptr;
}

namespace {

// Whether discovery takes an interface: a matching ID and a path that fits a table row.
bool Discovered(const HidHost::Interface& iface, bool canMatch, const char (&match)[18]) {
    return canMatch && HardwareIdMatches(iface.hardwareId, match) && !iface.path.empty() &&
           iface.path.size() < kPathUnits;
}

// The host's interfaces. A host that cannot list them (it throws, for instance when memory for
// the list runs out) counts as one without interfaces: no exception leaves the library.
std::vector<HidHost::Interface> ListInterfaces(HidHost& host) {
    try {
        return host.ListHidInterfaces();
    } catch (...) {
        return {};
    }
}

// The requests that carry a password: the access password entry and the power-up chip-settings
// write (its password field). Only their wire copies are wiped; the others hold nothing secret.
bool CarriesPassword(const Report64& request) {
    return request[kReqCommand] == CMD_SEND_PASSWD ||
           (request[kReqCommand] == CMD_SET_NVRAM_PARAM &&
            request[kReqParam] == NVRAM_CHIP_SETTINGS);
}

// The devices that links of this process hold, by host and path: a second link on one of them
// is refused as another process would be, whatever the host can tell. Taken only when a link
// connects or lets go, never on the exchange path; made on first use and never destroyed.
struct ClaimEntry {
    const HidHost* host;
    std::u16string path;
    const DevCom* owner;
};
struct ClaimTable {
    std::mutex mutex;
    std::vector<ClaimEntry> entries;
};
ClaimTable& Claims() {
    static auto* table = new ClaimTable;
    return *table;
}

// Reserves the device for `owner`; false when another link holds it (or no memory is left).
bool ReserveClaim(const HidHost* host, const char16_t* path, const DevCom* owner) {
    ClaimTable& table = Claims();
    const std::lock_guard<std::mutex> hold(table.mutex);
    for (const ClaimEntry& entry : table.entries) {
        if (entry.host == host && WideEqual(entry.path.c_str(), path)) {
            return entry.owner == owner;
        }
    }
    try {
        table.entries.push_back({host, path, owner});
    } catch (...) {
        return false;
    }
    return true;
}

void ReleaseClaims(const DevCom* owner) {
    ClaimTable& table = Claims();
    const std::lock_guard<std::mutex> hold(table.mutex);
    std::erase_if(table.entries, [owner](const ClaimEntry& entry) { return entry.owner == owner; });
}

// Closes the handles of the system's own host at process exit; a caller's host may already be
// gone by then, and its handles are the caller's business.
struct ExitCleanup {
    ~ExitCleanup();
} exitCleanup;

}  // namespace

ExitCleanup::~ExitCleanup() {
    DevCom& link = DefaultLink();
    const LinkLock lock(link);
    if (IsSystemHostCurrent()) {
        link.CloseAll();
    }
}

DevCom& DefaultLink() {
    static auto* link = new DevCom;
    return *link;
}

void SettingsCache::Release(char16_t*& cached) {
    if (cached != nullptr) {
        delete[] cached;
        cached = nullptr;
    }
}

void SettingsCache::ReleaseStrings() {
    Release(stringManufacturer);
    Release(stringDescriptor);
    Release(serialNumber);
}

// Every slot handle starts invalid; a handle is closed exactly once, then forgotten.
DevCom::DevCom(HidHost* host) : host_(host), writeHandle_(kInvalid), readHandle_(kInvalid) {
    std::fill(std::begin(writeHandles_), std::end(writeHandles_), kInvalid);
    std::fill(std::begin(readHandles_), std::end(readHandles_), kInvalid);
}

DevCom::~DevCom() {
    CloseAll();
    strings.ReleaseStrings();
}

HidHost& DevCom::Host() { return host_ != nullptr ? *host_ : LinkHost(); }

void DevCom::CloseHandle(Handle& handle) {
    if (handle != kInvalid) {
        Host().Close(handle);
        handle = kInvalid;
    }
}

void DevCom::ReleaseClaim() {
    if (claimedSlot_ >= 0) {
        ReleaseClaims(this);
        claimedSlot_ = -1;
        claimHost_ = nullptr;
    }
}

// Closes the two handles of one slot. The current pair is always a copy of one slot's pair
// (currentSlot_) or invalid; when it is this slot's, it goes too, and with it the claim. Handles
// are closed by entry, not by value, so that a host that hands out equal values still sees one
// close per open.
void DevCom::CloseSlot(int slot) {
    CloseHandle(writeHandles_[slot]);
    CloseHandle(readHandles_[slot]);
    if (claimedSlot_ == slot) {
        ReleaseClaim();
    }
    if (currentSlot_ == slot) {
        writeHandle_ = kInvalid;
        readHandle_ = kInvalid;
        currentSlot_ = -1;
    }
}

// The selected device stopped answering or went away: close the current pair and disconnect.
// A link on one path whose device went away stays disconnected.
void DevCom::DropConnection(bool gone) {
    if (currentSlot_ >= 0) {
        CloseSlot(currentSlot_);
    }
    deviceDetected_ = false;
    gone_ = gone_ || (gone && onePath_);
    ++generation_;
}

// The link no longer knows what is queued on the read handle: it drains what is there and what
// is still on its way, and stays out of step until an exchange ends with nothing behind it.
void DevCom::GetBackInStep() {
    inStep_ = false;
    if (deviceDetected_) {
        Host().Drain(readHandle_, straysAwaited_ ? 0 : kStraySettleMs);
        straysAwaited_ = true;
    }
}

// True when the transfer completed. A time-out or a vanished device drops the connection; any
// other failure keeps it, but the link no longer knows what is queued on the read handle (a
// refused read, for one, leaves its answer there).
bool DevCom::Settle(HidHost::Outcome outcome) {
    switch (outcome) {
    case HidHost::Outcome::Completed:
        return true;
    case HidHost::Outcome::TimedOut:
        DropConnection(false);
        return false;
    case HidHost::Outcome::Gone:
        DropConnection(true);
        return false;
    case HidHost::Outcome::Failed:
        GetBackInStep();
        break;
    }
    return false;
}

// Opens the write and the read handle of a slot on the slot's path.
void DevCom::OpenSlot(HidHost& host, int slot) {
    const std::u16string path(devName_[slot]);
    writeHandles_[slot] = host.Open(path, HidHost::Access::Write);
    readHandles_[slot] = host.Open(path, HidHost::Access::Read);
    lastOpenError_ = host.LastOpenError();
}

// True when both handles of the current pair are open and the device is claimed for this link:
// first against the other links of this process, then by the host against other processes. A
// refused claim leaves the pair open and unclaimed.
bool DevCom::ClaimCurrent(HidHost& host) {
    refusedInProcess_ = false;
    if (writeHandle_ == kInvalid || readHandle_ == kInvalid) {
        return false;
    }
    const char16_t* path = devName_[currentSlot_];
    if (!ReserveClaim(&host, path, this)) {
        refusedInProcess_ = true;
        lastOpenError_ = kDeviceInUse;
        return false;
    }
    if (!host.Claim(writeHandle_, std::u16string(path))) {
        lastOpenError_ = host.LastOpenError();
        ReleaseClaims(this);
        return false;
    }
    lastOpenError_ = 0;
    claimedSlot_ = currentSlot_;
    claimHost_ = &host;
    inStep_ = false;
    straysAwaited_ = false;
    return true;
}

// A link on one path waits a short, bounded time for a device that is held elsewhere: a claim
// held for discovery alone ends within it.
bool DevCom::ClaimWithWait(HidHost& host) {
    for (unsigned waited = 0;; waited += kClaimRetryMs) {
        if (ClaimCurrent(host)) {
            return true;
        }
        if (lastOpenError_ != kDeviceInUse || waited >= kClaimWaitMs) {
            return false;
        }
        host.SleepMs(kClaimRetryMs);
    }
}

void DevCom::CloseAll() {
    for (int i = 0; i < kMaxDevices; ++i) {
        CloseSlot(i);
    }
    deviceDetected_ = false;
}

void DevCom::ForgetAllHandles() {
    for (int i = 0; i < kMaxDevices; ++i) {
        writeHandles_[i] = kInvalid;
        readHandles_[i] = kInvalid;
    }
    writeHandle_ = kInvalid;
    readHandle_ = kInvalid;
    currentSlot_ = -1;
    ReleaseClaim();
}

void DevCom::InitLink(std::uint32_t vendorID, std::uint32_t productID) {
    CloseAll();
    onePath_ = false;
    gone_ = false;
    vid_ = vendorID;
    pid_ = productID;
    numDevices_ = 0;
    selectedDevice_ = 0;
    for (int i = 0; i < kMaxDevices; ++i) {
        statusDevice_[i] = false;
        devNamePtr_[i] = nullptr;
    }
    firstRun_ = true;
    selectedPath_[0] = 0;
    deviceDetected_ = false;
    ++generation_;
}

void DevCom::InitPath(const std::u16string& path) {
    InitLink(0x10000, 0x10000);  // IDs that match nothing: this link never lists
    onePath_ = true;
    firstRun_ = false;
    WideCopy(devName_[0], path.c_str(), kPathUnits);
    devNamePtr_[0] = devName_[0];
    WideCopy(selectedPath_, path.c_str(), kPathUnits);
    statusDevice_[0] = true;
    numDevices_ = 1;
}

std::uint8_t DevCom::WriteReport(const Report64& request) {
    if (!deviceDetected_) {
        DiscoverDevices();
    }
    if (!deviceDetected_) {
        return 0;
    }
    HidHost& host = Host();
    if (!inStep_) {
        // Whatever is queued now answers no request of this exchange.
        host.Drain(readHandle_, 0);
        stepCommand_ = request[kReqCommand];
    }
    HidHost::Report wire;
    wire[0] = 0;  // report ID
    std::memcpy(wire.data() + 1, request.data(), kReportLength);
    const bool sent = Settle(host.Write(writeHandle_, wire, kTransferTimeoutMs));
    if (CarriesPassword(request)) {
        SecureWipe(wire.data(), wire.size());  // the wire copy does not outlive the write
    }
    return sent ? 1 : 0;
}

std::uint8_t DevCom::ReadReport(Report64& answer) {
    if (!deviceDetected_) {
        DiscoverDevices();
    }
    if (!deviceDetected_) {
        return 0;
    }
    HidHost::Report wire{};
    HidHost& host = Host();
    if (!Settle(host.Read(readHandle_, wire, kTransferTimeoutMs))) {
        return 0;
    }
    if (!inStep_) {
        // A report queued behind this one means that this one may be a late answer to an
        // earlier request: neither can be trusted as this exchange's answer.
        if (host.Drain(readHandle_, 0) > 0) {
            GetBackInStep();
            return 0;
        }
        // Another echo stays out of step: the exchange reports it, and the wait for strays is
        // not repeated for a chip that keeps answering so.
        if (wire[1 + kAnsEcho] == stepCommand_) {
            inStep_ = true;
            straysAwaited_ = false;
        }
    }
    // Byte 0, the report ID, is dropped whatever its value.
    std::memcpy(answer.data(), wire.data() + 1, kReportLength);
    return 1;
}

void DevCom::LoseStep() { GetBackInStep(); }

int DevCom::RegisterDevPath(const char16_t* path, int* slot) {
    // Whole paths are compared: two long paths that share a beginning are two devices.
    for (int j = 0; j < numDevices_; ++j) {
        if (WideEqual(devName_[j], path)) {
            *slot = j;
            statusDevice_[j] = true;
            return 0;
        }
    }
    if (numDevices_ >= kMaxDevices) {
        *slot = -1;
        return 0;
    }
    WideCopy(devName_[numDevices_], path, kPathUnits);
    devNamePtr_[numDevices_] = devName_[numDevices_];
    *slot = numDevices_;
    statusDevice_[numDevices_] = true;
    ++numDevices_;
    return 1;
}

// A link on one path: its device is opened and claimed, nothing else is listed or opened.
bool DevCom::DiscoverPath() {
    deviceDetected_ = false;
    ++generation_;
    CloseSlot(0);
    if (gone_) {
        return false;
    }
    HidHost& host = Host();
    OpenSlot(host, 0);
    writeHandle_ = writeHandles_[0];
    readHandle_ = readHandles_[0];
    currentSlot_ = 0;
    deviceDetected_ = ClaimWithWait(host);
    return deviceDetected_;
}

bool DevCom::DiscoverDevices() {
    if (onePath_) {
        return DiscoverPath();
    }
    char match[18] = {};
    const bool canMatch = BuildMatchString(vid_, pid_, match);
    deviceDetected_ = false;
    ++generation_;
    HidHost& host = Host();
    const auto interfaces = ListInterfaces(host);

    CloseAll();
    for (int i = 0; i < kMaxDevices; ++i) {
        statusDevice_[i] = false;
        devName_[i][0] = 0;
    }
    numDevices_ = 0;

    for (const auto& iface : interfaces) {
        if (!Discovered(iface, canMatch, match)) {
            continue;
        }
        int slot = -1;
        RegisterDevPath(iface.path.c_str(), &slot);
        if (slot < 0) {
            continue;  // table full: ignored and not opened
        }
        if (firstRun_) {
            firstRun_ = false;
            WideCopy(selectedPath_, iface.path.c_str(), kPathUnits);
        }
        // A path seen twice in one pass reuses its slot; its first pair is closed first.
        CloseSlot(slot);
        if (slot != selectedDevice_) {
            OpenSlot(host, slot);
        }
    }
    // The selected slot is opened last, so that the host's LastOpenError tells why it could not
    // be used, and it alone is claimed: other processes keep working with the other devices.
    // Connected means present under the selected path, both handles open, and claimed.
    if (selectedDevice_ < numDevices_) {
        OpenSlot(host, selectedDevice_);
        writeHandle_ = writeHandles_[selectedDevice_];
        readHandle_ = readHandles_[selectedDevice_];
        currentSlot_ = selectedDevice_;
        deviceDetected_ = statusDevice_[selectedDevice_] &&
                          WideEqual(devName_[selectedDevice_], selectedPath_) && ClaimCurrent(host);
    }
    return deviceDetected_;
}

std::vector<std::u16string> MatchingPaths(HidHost& host, std::uint32_t vendorID,
                                          std::uint32_t productID) {
    char match[18] = {};
    const bool canMatch = BuildMatchString(vendorID, productID, match);
    std::vector<std::u16string> paths;
    if (!canMatch) {
        return paths;
    }
    try {
        for (const auto& iface : ListInterfaces(host)) {
            if (Discovered(iface, canMatch, match) && paths.size() < kMaxDevices &&
                std::find(paths.begin(), paths.end(), iface.path) == paths.end()) {
                paths.push_back(iface.path);
            }
        }
    } catch (...) {
        // Out of memory: the paths listed so far.
    }
    return paths;
}

int DevCom::GetDevCount() const { return numDevices_; }

int DevCom::GetSelectedDevNum() const { return selectedDevice_; }

void DevCom::GetSelectedDevPath(char* out) const {
    ToHostNarrow(selectedPath_, out, kPathCompareBytes);
}

int DevCom::SelectDev(int devNum) {
    if (static_cast<unsigned>(devNum) >= static_cast<unsigned>(numDevices_)) {
        return ERR_DEV_INDEX;
    }
    ++generation_;
    selectedDevice_ = devNum;
    if (!statusDevice_[devNum]) {
        return ERR_DEV_NOT_PRESENT;
    }
    WideCopy(selectedPath_, devNamePtr_[devNum], kPathUnits);
    return SUCCESS;
}

void DevCom::HostChanged(bool previousWasSystemHost) {
    if (previousWasSystemHost) {
        CloseAll();
    } else {
        ForgetAllHandles();
    }
    deviceDetected_ = false;
    ++generation_;
}

}  // namespace Tarvik::detail
