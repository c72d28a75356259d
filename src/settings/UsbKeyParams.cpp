// USB key parameters (NVRAM_USB_KEY_PARAMS, power-up block only): vendor and product ID, power
// options and requested bus current. Every change reads the block first and writes it back
// whole, so that the fields it does not change go back as the chip holds them.
#include "chip/UsbKeyParamsRecord.h"
#include "link/LinkLock.h"
#include "settings/SettingsState.h"

#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

namespace detail {

namespace {
// Bits of the power options byte.
constexpr std::uint8_t kPwrBusPowered = 0x80;  // takes precedence over self-powered
constexpr std::uint8_t kPwrSelfPowered = 0x40;
constexpr std::uint8_t kPwrRmtWkupCpbl = 0x20;

constexpr int kPwrSrcBus = 0;
constexpr int kPwrSrcSelf = 1;

// Requested current in mA that SetReqdCurrentLd accepts; stored in units of 2 mA.
constexpr int kMinReqCurrentMa = 100;
constexpr int kMaxReqCurrentMa = 500;
constexpr int kMaPerUnit = 2;

// Reads the block; after a successful read its power options and current are also the
// process-wide chipPwrSetting and chipCurReqAmnt.
int ReadKeyParams(usbKeyParams& params) {
    const int result = ReadUsbKeyParams(params);
    if (result == SUCCESS) {
        chipPwrSetting = params.pwrOptions;
        chipCurReqAmnt = params.reqCurrent;
    }
    return result;
}

// Writes the block: the two IDs with the process-wide power options and current.
int WriteKeyParams(std::uint32_t vid, std::uint32_t pid) {
    return WriteUsbKeyParams(usbKeyParams{vid, pid, chipPwrSetting, chipCurReqAmnt});
}

// 0 bus-powered, 1 self-powered, or ERR_FIELD_VALUE when the byte says neither.
int PwrSrcOf(std::uint8_t pwrOptions) {
    if ((pwrOptions & kPwrBusPowered) != 0) {
        return kPwrSrcBus;
    }
    if ((pwrOptions & kPwrSelfPowered) != 0) {
        return kPwrSrcSelf;
    }
    return ERR_FIELD_VALUE;
}

// One ID of the block, or the read's code widened with its sign.
template <std::uint32_t usbKeyParams::*Id>
std::int64_t GetId() {
    usbKeyParams params;
    const int read = ReadKeyParams(params);
    return read != SUCCESS ? read : static_cast<std::int64_t>(params.*Id);
}
}  // namespace

}  // namespace detail

using detail::usbKeyParams;

std::int64_t DevSettings::GetVid() {
    const detail::LinkLock lock;
    return detail::GetId<&usbKeyParams::vid>();
}

std::int64_t DevSettings::GetPid() {
    const detail::LinkLock lock;
    return detail::GetId<&usbKeyParams::pid>();
}

void DevSettings::GetVidPid(std::uint32_t* vid, std::uint32_t* pid) {
    const detail::LinkLock lock;
    if (vid == nullptr || pid == nullptr) {
        return;  // nothing to report into: nothing is sent
    }
    usbKeyParams params;  // 0 and 0 when the read fails
    detail::ReadKeyParams(params);
    *vid = params.vid;
    *pid = params.pid;
}

int DevSettings::SetVidPid(std::uint32_t vid, std::uint32_t pid) {
    const detail::LinkLock lock;
    usbKeyParams params;
    const int read = detail::ReadKeyParams(params);
    if (read != SUCCESS) {
        return read;
    }
    return detail::WriteKeyParams(vid, pid);
}

int DevSettings::GetPwrConfigSrc() {
    const detail::LinkLock lock;
    usbKeyParams params;
    const int read = detail::ReadKeyParams(params);
    return read != SUCCESS ? read : detail::PwrSrcOf(detail::chipPwrSetting);
}

int DevSettings::GetPwrConfigRmtWkupCpbl() {
    const detail::LinkLock lock;
    usbKeyParams params;
    const int read = detail::ReadKeyParams(params);
    return read != SUCCESS ? read : (detail::chipPwrSetting & detail::kPwrRmtWkupCpbl) != 0;
}

int DevSettings::GetPwrConfig(int* pwrSrc, bool* isRmtWkupCpble) {
    const detail::LinkLock lock;
    if (pwrSrc == nullptr || isRmtWkupCpble == nullptr) {
        return ERR_PARAM_1;
    }
    usbKeyParams params;
    const int read = detail::ReadKeyParams(params);
    if (read != SUCCESS) {
        return read;
    }
    const int source = detail::PwrSrcOf(detail::chipPwrSetting);
    if (source < 0) {
        return source;
    }
    *pwrSrc = source;
    *isRmtWkupCpble = (detail::chipPwrSetting & detail::kPwrRmtWkupCpbl) != 0;
    return SUCCESS;
}

int DevSettings::SetPwrConfig(int pwrSrc, bool isRmtWkupCpble) {
    const detail::LinkLock lock;
    if (pwrSrc != detail::kPwrSrcBus && pwrSrc != detail::kPwrSrcSelf) {
        return ERR_PARAM_1;
    }
    usbKeyParams params;
    const int read = detail::ReadKeyParams(params);
    if (read != SUCCESS) {
        return read;
    }
    // The whole byte is replaced: bits 0 to 4 become 0.
    detail::chipPwrSetting = static_cast<std::uint8_t>(
        (pwrSrc == detail::kPwrSrcBus ? detail::kPwrBusPowered : detail::kPwrSelfPowered) |
        (isRmtWkupCpble ? detail::kPwrRmtWkupCpbl : 0));
    return detail::WriteKeyParams(params.vid, params.pid);
}

int DevSettings::GetReqdCurrentLd() {
    const detail::LinkLock lock;
    usbKeyParams params;
    const int read = detail::ReadKeyParams(params);
    return read != SUCCESS ? read : detail::kMaPerUnit * detail::chipCurReqAmnt;
}

int DevSettings::SetReqdCurrentLd(int current) {
    const detail::LinkLock lock;
    if (current < detail::kMinReqCurrentMa || current > detail::kMaxReqCurrentMa ||
        current % detail::kMaPerUnit != 0) {
        return ERR_PARAM_1;
    }
    usbKeyParams params;
    const int read = detail::ReadKeyParams(params);
    if (read != SUCCESS) {
        return read;
    }
    detail::chipCurReqAmnt = static_cast<std::uint8_t>(current / detail::kMaPerUnit);
    return detail::WriteKeyParams(params.vid, params.pid);
}

}  // namespace Tarvik
