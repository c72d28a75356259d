#include "link/DevCom.h"

#include "base/SecureWipe.h"
#include "base/Utf.h"
#include "link/HostSelection.h"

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
// Each row's narrow form as the comparisons of one pass see it, made once at registration.
char acNarrowDevName[kMaxDevices][kPathCompareBytes + 1] = {};
bool aubStatusDevice[kMaxDevices] = {};
Handle hWrtHandleLst[kMaxDevices];
Handle hRdHandleLst[kMaxDevices];
int iNumDevices = 0;
int iSelectedDevice = 0;
Handle hWriteHandle = kInvalid;
Handle hReadHandle = kInvalid;
// The slot whose pair hWriteHandle and hReadHandle copy, or -1 when they are invalid.
int iCurrentSlot = -1;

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
        CurrentHidHost().Close(handle);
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
}

// True when the transfer completed. A time-out or a vanished device drops the connection; any
// other failure leaves the link state as it is.
bool Settle(HidHost::Outcome outcome) {
    switch (outcome) {
    case HidHost::Outcome::Completed:
        return true;
    case HidHost::Outcome::TimedOut:
    case HidHost::Outcome::Gone:
        DropConnection();
        return false;
    case HidHost::Outcome::Failed:
        break;
    }
    return false;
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

// The text that a matching hardware ID contains: "vid_vvvv&pid_pppp", lower case. False when
// an ID does not fit four hexadecimal digits, so that nothing can match.
bool BuildMatchString(char (&match)[18]) {
    if (VID > 0xFFFF || PID > 0xFFFF) {
        return false;
    }
    std::snprintf(match, sizeof match, "vid_%04x&pid_%04x", static_cast<unsigned>(VID),
                  static_cast<unsigned>(PID));
    return true;
}

bool HardwareIdMatches(const std::u16string& hardwareId, const char (&match)[18]) {
    if (hardwareId.empty()) {
        return false;
    }
    char narrow[kHardwareIdBytes + 1];
    if (!ToNarrow(hardwareId.c_str(), narrow, kHardwareIdBytes) || narrow[0] == '\0') {
        return false;
    }
    for (char* p = narrow; *p != '\0'; ++p) {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return std::strstr(narrow, match) != nullptr;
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

// Closes the handles of the system's own host at process exit; a caller's host may already be
// gone by then, and its handles are the caller's business.
struct ExitCleanup {
    ~ExitCleanup();
} exitCleanup;

}  // namespace

ExitCleanup::~ExitCleanup() {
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
}

std::uint8_t DevCom::WriteReport(const Report64& request) {
    if (!DeviceDetected) {
        DiscoverDevices();
    }
    if (!DeviceDetected) {
        return 0;
    }
    if (hWriteHandle == kInvalid) {
        return 0;  // the device could not be opened; the link state stays as it is
    }
    HidHost::Report wire;
    wire[0] = 0;  // report ID
    std::memcpy(wire.data() + 1, request.data(), kReportLength);
    const bool sent = Settle(CurrentHidHost().Write(hWriteHandle, wire, kTransferTimeoutMs));
    // The request may carry a password: the wire copy does not outlive the write.
    SecureWipe(wire.data(), wire.size());
    return sent ? 1 : 0;
}

std::uint8_t DevCom::ReadReport(Report64& answer) {
    if (!DeviceDetected) {
        DiscoverDevices();
    }
    if (!DeviceDetected || hReadHandle == kInvalid) {
        return 0;
    }
    HidHost::Report wire{};
    if (!Settle(CurrentHidHost().Read(hReadHandle, wire, kTransferTimeoutMs))) {
        return 0;
    }
    // Byte 0, the report ID, is dropped whatever its value.
    std::memcpy(answer.data(), wire.data() + 1, kReportLength);
    return 1;
}

int DevCom::RegisterDevPath(const char16_t* path, int* slot) {
    char narrow[kPathCompareBytes + 1];
    ToNarrow(path, narrow, kPathCompareBytes);
    for (int j = 0; j < iNumDevices; ++j) {
        if (std::strcmp(acNarrowDevName[j], narrow) == 0) {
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
    std::memcpy(acNarrowDevName[iNumDevices], narrow, sizeof narrow);
    pwcDevName[iNumDevices] = wcDevName[iNumDevices];
    *slot = iNumDevices;
    aubStatusDevice[iNumDevices] = true;
    ++iNumDevices;
    return 1;
}

bool DevCom::DiscoverDevices() {
    char match[18] = {};
    const bool canMatch = BuildMatchString(match);
    DeviceDetected = false;
    HidHost& host = CurrentHidHost();
    const auto interfaces = ListInterfaces(host);

    CloseAllHandles();
    for (int i = 0; i < kMaxDevices; ++i) {
        aubStatusDevice[i] = false;
        wcDevName[i][0] = 0;
        acNarrowDevName[i][0] = '\0';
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
        hWrtHandleLst[slot] = host.Open(iface.path, HidHost::Access::Write);
        hRdHandleLst[slot] = host.Open(iface.path, HidHost::Access::Read);
        if (iSelectedDevice < iNumDevices) {
            hWriteHandle = hWrtHandleLst[iSelectedDevice];
            hReadHandle = hRdHandleLst[iSelectedDevice];
            iCurrentSlot = iSelectedDevice;
            if (aubStatusDevice[iSelectedDevice]) {
                DeviceDetected = WideEqual(wcDevName[iSelectedDevice], wcSelectedDevicePath);
            }
        }
    }
    return DeviceDetected;
}

int DevCom::GetDevCount() { return iNumDevices; }

int DevCom::GetSelectedDevNum() { return iSelectedDevice; }

void DevCom::GetSelectedDevPath(char* out) {
    ToNarrow(wcSelectedDevicePath, out, kPathCompareBytes);
}

int DevCom::SelectDev(int devNum) {
    if (static_cast<unsigned>(devNum) >= static_cast<unsigned>(iNumDevices)) {
        return ERR_DEV_INDEX;
    }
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
}

}  // namespace Tarvik::detail
