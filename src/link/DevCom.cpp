#include "link/DevCom.h"

#include "base/HostText.h"
#include "base/SecureWipe.h"
#include "link/HostSelection.h"
#include "link/LinkLock.h"

#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Tarvik::detail {

DevCom LowLvlCom;

namespace {

using Handle = HidHost::Handle;
constexpr Handle kInvalid = HidHost::kInvalidHandle;

// Link state: zero, false or null at load time until InitLink runs.
std::uint32_t VID = 0;
std::uint32_t PID = 0;
bool DeviceDetected = false;
bool bFirstRun = false;
char16_t wcSelectedDevicePath[kPathUnits] = {};
char16_t wcDevName[kMaxDevices][kPathUnits] = {};
const char16_t* pwcDevName[kMaxDevices] = {};
bool aubStatusDevice[kMaxDevices] = {};
Handle hWrtHandleLst[kMaxDevices];
Handle hRdHandleLst[kMaxDevices];
int iNumDevices = 0;
int iSelectedDevice = 0;
Handle hWriteHandle = kInvalid;
Handle hReadHandle = kInvalid;
// The slot whose pair hWriteHandle and hReadHandle copy, or -1 when they are invalid.
int iCurrentSlot = -1;
// True while the read handle can hold nothing but answers to the link's own requests. False
// from the moment the link connects (the claim is new: reports of the device's previous user
// may still arrive) and after any transfer that failed or met an answer that was not its own;
// until it is true again, every request is preceded by a drain and every answer is followed by
// a look for reports queued behind it.
bool bInStep = false;
// True once the link has waited for stray reports since it last was in step (or connected): a
// chip that keeps answering out of step costs that wait once, not at every call.
bool bStraysAwaited = false;
// The command code of the request sent while out of step: only an answer that echoes it puts
// the link back in step.
std::uint8_t ubStepCommand = 0;
// See LinkGeneration().
std::uint64_t linkGeneration = 0;

// Every slot handle starts invalid; a handle is closed exactly once, then forgotten.
struct HandleListsInit {
    HandleListsInit() {
        for (int i = 0; i < kMaxDevices; ++i) {
            hWrtHandleLst[i] = kInvalid;
            hRdHandleLst[i] = kInvalid;
        }
    }
} handleListsInit;

void CloseHandle(Handle& handle) {
    if (handle != kInvalid) {
        LinkHost().Close(handle);
        handle = kInvalid;
    }
}

// Closes the two handles of one slot. The current pair is always a copy of one slot's pair
// (iCurrentSlot) or invalid; when it is this slot's, it goes too. Handles are closed by entry,
// not by value, so that a host that hands out equal values still sees one close per open.
void CloseSlot(int slot) {
    CloseHandle(hWrtHandleLst[slot]);
    CloseHandle(hRdHandleLst[slot]);
    if (iCurrentSlot == slot) {
        hWriteHandle = kInvalid;
        hReadHandle = kInvalid;
        iCurrentSlot = -1;
    }
}

// The selected device stopped answering or went away: close the current pair and disconnect.
void DropConnection() {
    if (iCurrentSlot >= 0) {
        CloseSlot(iCurrentSlot);
    }
    DeviceDetected = false;
    ++linkGeneration;
}

// The link no longer knows what is queued on the read handle: it drains what is there and what
// is still on its way, and stays out of step until an exchange ends with nothing behind it.
void GetBackInStep() {
    bInStep = false;
    if (DeviceDetected) {
        LinkHost().Drain(hReadHandle, bStraysAwaited ? 0 : kStraySettleMs);
        bStraysAwaited = true;
    }
}

// True when the transfer completed. A time-out or a vanished device drops the connection; any
// other failure keeps it, but the link no longer knows what is queued on the read handle (a
// refused read, for one, leaves its answer there).
bool Settle(HidHost::Outcome outcome) {
    switch (outcome) {
    case HidHost::Outcome::Completed:
        return true;
    case HidHost::Outcome::TimedOut:
    case HidHost::Outcome::Gone:
        DropConnection();
        return false;
    case HidHost::Outcome::Failed:
        GetBackInStep();
        break;
    }
    return false;
}

// Opens the write and the read handle of a slot on the slot's path.
void OpenSlot(HidHost& host, int slot) {
    const std::u16string path(wcDevName[slot]);
    hWrtHandleLst[slot] = host.Open(path, HidHost::Access::Write);
    hRdHandleLst[slot] = host.Open(path, HidHost::Access::Read);
}

// True when both handles of the current pair are open and the device is claimed for this
// process. A refused claim leaves the pair open and unclaimed.
bool ClaimCurrent(HidHost& host) {
    if (hWriteHandle == kInvalid || hReadHandle == kInvalid ||
        !host.Claim(hWriteHandle, std::u16string(wcDevName[iCurrentSlot]))) {
        return false;
    }
    bInStep = false;
    bStraysAwaited = false;
    return true;
}

// Closes every handle an earlier pass opened (the current pair is always among them).
void CloseAllHandles() {
    for (int i = 0; i < kMaxDevices; ++i) {
        CloseSlot(i);
    }
}

void ForgetAllHandles() {
    for (int i = 0; i < kMaxDevices; ++i) {
        hWrtHandleLst[i] = kInvalid;
        hRdHandleLst[i] = kInvalid;
    }
    hWriteHandle = kInvalid;
    hReadHandle = kInvalid;
    iCurrentSlot = -1;
}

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

// Closes the handles of the system's own host at process exit; a caller's host may already be
// gone by then, and its handles are the caller's business.
struct ExitCleanup {
    ~ExitCleanup();
} exitCleanup;

}  // namespace

ExitCleanup::~ExitCleanup() {
    const LinkLock lock;
    if (IsSystemHostCurrent()) {
        CloseAllHandles();
    }
}

void DevCom::InitLink(std::uint32_t vendorID, std::uint32_t productID) {
    CloseAllHandles();
    VID = vendorID;
    PID = productID;
    iNumDevices = 0;
    iSelectedDevice = 0;
    for (int i = 0; i < kMaxDevices; ++i) {
        aubStatusDevice[i] = false;
        pwcDevName[i] = nullptr;
    }
    bFirstRun = true;
    wcSelectedDevicePath[0] = 0;
    DeviceDetected = false;
    ++linkGeneration;
}

std::uint8_t DevCom::WriteReport(const Report64& request) {
    if (!DeviceDetected) {
        DiscoverDevices();
    }
    if (!DeviceDetected) {
        return 0;
    }
    if (!bInStep) {
        // Whatever is queued now answers no request of this exchange.
        LinkHost().Drain(hReadHandle, 0);
        ubStepCommand = request[kReqCommand];
    }
    HidHost::Report wire;
    wire[0] = 0;  // report ID
    std::memcpy(wire.data() + 1, request.data(), kReportLength);
    const bool sent = Settle(LinkHost().Write(hWriteHandle, wire, kTransferTimeoutMs));
    if (CarriesPassword(request)) {
        SecureWipe(wire.data(), wire.size());  // the wire copy does not outlive the write
    }
    return sent ? 1 : 0;
}

std::uint8_t DevCom::ReadReport(Report64& answer) {
    if (!DeviceDetected) {
        DiscoverDevices();
    }
    if (!DeviceDetected) {
        return 0;
    }
    HidHost::Report wire{};
    HidHost& host = LinkHost();
    if (!Settle(host.Read(hReadHandle, wire, kTransferTimeoutMs))) {
        return 0;
    }
    if (!bInStep) {
        // A report queued behind this one means that this one may be a late answer to an
        // earlier request: neither can be trusted as this exchange's answer.
        if (host.Drain(hReadHandle, 0) > 0) {
            GetBackInStep();
            return 0;
        }
        // Another echo stays out of step: the exchange reports it, and the wait for strays is
        // not repeated for a chip that keeps answering so.
        if (wire[1 + kAnsEcho] == ubStepCommand) {
            bInStep = true;
            bStraysAwaited = false;
        }
    }
    // Byte 0, the report ID, is dropped whatever its value.
    std::memcpy(answer.data(), wire.data() + 1, kReportLength);
    return 1;
}

void DevCom::LoseStep() { GetBackInStep(); }

int DevCom::RegisterDevPath(const char16_t* path, int* slot) {
    // Whole paths are compared: two long paths that share a beginning are two devices.
    for (int j = 0; j < iNumDevices; ++j) {
        if (WideEqual(wcDevName[j], path)) {
            *slot = j;
            aubStatusDevice[j] = true;
            return 0;
        }
    }
    if (iNumDevices >= kMaxDevices) {
        *slot = -1;
        return 0;
    }
    WideCopy(wcDevName[iNumDevices], path, kPathUnits);
    pwcDevName[iNumDevices] = wcDevName[iNumDevices];
    *slot = iNumDevices;
    aubStatusDevice[iNumDevices] = true;
    ++iNumDevices;
    return 1;
}

bool DevCom::DiscoverDevices() {
    char match[18] = {};
    const bool canMatch = BuildMatchString(VID, PID, match);
    DeviceDetected = false;
    ++linkGeneration;
    HidHost& host = LinkHost();
    const auto interfaces = ListInterfaces(host);

    CloseAllHandles();
    for (int i = 0; i < kMaxDevices; ++i) {
        aubStatusDevice[i] = false;
        wcDevName[i][0] = 0;
    }
    iNumDevices = 0;

    for (const auto& iface : interfaces) {
        if (!canMatch || !HardwareIdMatches(iface.hardwareId, match)) {
            continue;
        }
        if (iface.path.empty() || iface.path.size() >= kPathUnits) {
            continue;  // does not fit a table row
        }
        int slot = -1;
        RegisterDevPath(iface.path.c_str(), &slot);
        if (slot < 0) {
            continue;  // table full: ignored and not opened
        }
        if (bFirstRun) {
            bFirstRun = false;
            WideCopy(wcSelectedDevicePath, iface.path.c_str(), kPathUnits);
        }
        // A path seen twice in one pass reuses its slot; its first pair is closed first.
        CloseSlot(slot);
        if (slot != iSelectedDevice) {
            OpenSlot(host, slot);
        }
    }
    // The selected slot is opened last, so that the host's LastOpenError tells why it could not
    // be used, and it alone is claimed: other processes keep working with the other devices.
    // Connected means present under the selected path, both handles open, and claimed.
    if (iSelectedDevice < iNumDevices) {
        OpenSlot(host, iSelectedDevice);
        hWriteHandle = hWrtHandleLst[iSelectedDevice];
        hReadHandle = hRdHandleLst[iSelectedDevice];
        iCurrentSlot = iSelectedDevice;
        DeviceDetected = aubStatusDevice[iSelectedDevice] &&
                         WideEqual(wcDevName[iSelectedDevice], wcSelectedDevicePath) &&
                         ClaimCurrent(host);
    }
    return DeviceDetected;
}

int DevCom::GetDevCount() { return iNumDevices; }

int DevCom::GetSelectedDevNum() { return iSelectedDevice; }

void DevCom::GetSelectedDevPath(char* out) {
    ToHostNarrow(wcSelectedDevicePath, out, kPathCompareBytes);
}

int DevCom::SelectDev(int devNum) {
    if (static_cast<unsigned>(devNum) >= static_cast<unsigned>(iNumDevices)) {
        return ERR_DEV_INDEX;
    }
    ++linkGeneration;
    iSelectedDevice = devNum;
    if (!aubStatusDevice[devNum]) {
        return ERR_DEV_NOT_PRESENT;
    }
    WideCopy(wcSelectedDevicePath, pwcDevName[devNum], kPathUnits);
    return SUCCESS;
}

void DevCom::HostChanged(bool previousWasSystemHost) {
    if (previousWasSystemHost) {
        CloseAllHandles();
    } else {
        ForgetAllHandles();
    }
    DeviceDetected = false;
    ++linkGeneration;
}

std::uint64_t LinkGeneration() { return linkGeneration; }

}  // namespace Tarvik::detail
