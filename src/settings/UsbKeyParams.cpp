// USB key parameters (NVRAM_USB_KEY_PARAMS, power-up block only): vendor and product ID, power
// options and requested bus current. Every change reads the block first and writes it back
// whole, so that the fields it does not change go back as the chip holds them.
#include "chip/ConfigExchange.h"
#include "settings/SettingsState.h"

#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

namespace detail {

namespace {
// The fields stand at other offsets in the read's answer than in the write's request.
constexpr std::size_t kAnsVid = 12;
constexpr std::size_t kAnsPid = 14;
constexpr std::size_t kAnsPwrOptions = 29;
constexpr std::size_t kAnsReqCurrent = 30;
constexpr std::size_t kReqVid = 4;
constexpr std::size_t kReqPid = 6;
constexpr std::size_t kReqPwrOptions = 8;
constexpr std::size_t kReqReqCurrent = 9;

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

// The two IDs of the block; its power options and current live in chipPwrSetting and
// chipCurReqAmnt.
struct UsbIds {
    std::uint32_t vid = 0;
    std::uint32_t pid = 0;
};

int ReadUsbKeyParams(std::uint32_t& vid, std::uint32_t& pid, std::uint8_t& pwrOptions,
                     std::uint8_t& reqCurrent) {
    Report64 answer{};
    const int result =
        ConfigExchange(MakeRequest(CMD_GET_NVRAM_PARAM, NVRAM_USB_KEY_PARAMS), answer);
    if (result == SUCCESS) {
        vid = GetU16(answer, kAnsVid);
        pid = GetU16(answer, kAnsPid);
        pwrOptions = answer[kAnsPwrOptions];
        reqCurrent = answer[kAnsReqCurrent];
    }
    return result;
}

int WriteUsbKeyParams(std::uint32_t vid, std::uint32_t pid, std::uint8_t pwrOptions,
                      std::uint8_t reqCurrent) {
    Report64 request = MakeRequest(CMD_SET_NVRAM_PARAM, NVRAM_USB_KEY_PARAMS);
    PutU16(request, kReqVid, static_cast<std::uint16_t>(vid));  // higher bits are dropped
    PutU16(request, kReqPid, static_cast<std::uint16_t>(pid));
    request[kReqPwrOptions] = pwrOptions;
    request[kReqReqCurrent] = reqCurrent;
    Report64 answer{};
    return ConfigExchange(request, answer);
}

// Reads the block; the power options and current land in the process-wide bytes.
int ReadKeyParams(UsbIds& ids) {
    return ReadUsbKeyParams(ids.vid, ids.pid, chipPwrSetting, chipCurReqAmnt);
}

// Writes the block with the process-wide power options and current.
int WriteKeyParams(const UsbIds& ids) {
    return WriteUsbKeyParams(ids.vid, ids.pid, chipPwrSetting, chipCurReqAmnt);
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
template <std::uint32_t UsbIds::*Id>
std::int64_t GetId() {
    UsbIds ids;
    const int read = ReadKeyParams(ids);
    return read != SUCCESS ? read : static_cast<std::int64_t>(ids.*Id);
}
}  // namespace

}  // namespace detail

using detail::UsbIds;

std::int64_t DevSettings::GetVid() { return detail::GetId<&UsbIds::vid>(); }

std::int64_t DevSettings::GetPid() { return detail::GetId<&UsbIds::pid>(); }

void DevSettings::GetVidPid(std::uint32_t* vid, std::uint32_t* pid) {
    if (vid == nullptr || pid == nullptr) {
        return;  // nothing to report into: nothing is sent
    }
    UsbIds ids;  // 0 and 0 when the read fails
    detail::ReadKeyParams(ids);
    *vid = ids.vid;
    *pid = ids.pid;
}

int DevSettings::SetVidPid(std::uint32_t vid, std::uint32_t pid) {
    UsbIds ids;
    const int read = detail::ReadKeyParams(ids);
    if (read != SUCCESS) {
        return read;
    }
    return detail::WriteKeyParams(UsbIds{vid, pid});
}

int DevSettings::GetPwrConfigSrc() {
    UsbIds ids;
    const int read = detail::ReadKeyParams(ids);
    return read != SUCCESS ? read : detail::PwrSrcOf(detail::chipPwrSetting);
}

int DevSettings::GetPwrConfigRmtWkupCpbl() {
    UsbIds ids;
    const int read = detail::ReadKeyParams(ids);
    return read != SUCCESS ? read : (detail::chipPwrSetting & detail::kPwrRmtWkupCpbl) != 0;
}

int DevSettings::GetPwrConfig(int* pwrSrc, bool* isRmtWkupCpble) {
    if (pwrSrc == nullptr || isRmtWkupCpble == nullptr) {
        return ERR_PARAM_1;
    }
    UsbIds ids;
    const int read = detail::ReadKeyParams(ids);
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
    if (pwrSrc != detail::kPwrSrcBus && pwrSrc != detail::kPwrSrcSelf) {
        return ERR_PARAM_1;
    }
    UsbIds ids;
    const int read = detail::ReadKeyParams(ids);
    if (read != SUCCESS) {
        return read;
    }
    // The whole byte is replaced: bits 0 to 4 become 0.
    detail::chipPwrSetting = static_cast<std::uint8_t>(
        (pwrSrc == detail::kPwrSrcBus ? detail::kPwrBusPowered : detail::kPwrSelfPowered) |
        (isRmtWkupCpble ? detail::kPwrRmtWkupCpbl : 0));
    return detail::WriteKeyParams(ids);
}

int DevSettings::GetReqdCurrentLd() {
    UsbIds ids;
    const int read = detail::ReadKeyParams(ids);
    return read != SUCCESS ? read : detail::kMaPerUnit * detail::chipCurReqAmnt;
}

int DevSettings::SetReqdCurrentLd(int current) {
    if (current < detail::kMinReqCurrentMa || current > detail::kMaxReqCurrentMa ||
        current % detail::kMaPerUnit != 0) {
        return ERR_PARAM_1;
    }
    UsbIds ids;
    const int read = detail::ReadKeyParams(ids);
    if (read != SUCCESS) {
        return read;
    }
    detail::chipCurReqAmnt = static_cast<std::uint8_t>(current / detail::kMaPerUnit);
    return detail::WriteKeyParams(ids);
}

}  // namespace Tarvik
