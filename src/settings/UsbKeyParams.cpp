// USB key parameters (NVRAM_USB_KEY_PARAMS, power-up block only): vendor and product ID, power
// options and requested bus current. Every change reads the block first and writes it back
// whole, so that the fields it does not change go back as the chip holds them.
#include "chip/UsbKeyParamsRecord.h"
#include "link/OnLink.h"

#include <tarvik/Bridge.h>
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

// Reads the block; after a successful read its power options and current are also the link's
// chipPwrSetting and chipCurReqAmnt.
int ReadKeyParams(DevCom& link, usbKeyParams& params) {
    const int result = ReadUsbKeyParams(link, params);
    if (result == SUCCESS) {
        link.strings.chipPwrSetting = params.pwrOptions;
        link.strings.chipCurReqAmnt = params.reqCurrent;
    }
    return result;
}

// Writes the block: the two IDs with the link's power options and current.
int WriteKeyParams(DevCom& link, std::uint32_t vid, std::uint32_t pid) {
    return WriteUsbKeyParams(
        link, usbKeyParams{vid, pid, link.strings.chipPwrSetting, link.strings.chipCurReqAmnt});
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
std::int64_t GetId(DevCom& link) {
    usbKeyParams params;
    const int read = ReadKeyParams(link, params);
    return read != SUCCESS ? read : static_cast<std::int64_t>(params.*Id);
}

constexpr auto GetVidOp = GetId<&usbKeyParams::vid>;
constexpr auto GetPidOp = GetId<&usbKeyParams::pid>;

void GetVidPidOp(DevCom& link, std::uint32_t* vid, std::uint32_t* pid) {
    if (vid == nullptr || pid == nullptr) {
        return;  // nothing to report into: nothing is sent
    }
    usbKeyParams params;  // 0 and 0 when the read fails
    ReadKeyParams(link, params);
    *vid = params.vid;
    *pid = params.pid;
}

int SetVidPidOp(DevCom& link, std::uint32_t vid, std::uint32_t pid) {
    usbKeyParams params;
    const int read = ReadKeyParams(link, params);
    if (read != SUCCESS) {
        return read;
    }
    return WriteKeyParams(link, vid, pid);
}

int GetPwrConfigSrcOp(DevCom& link) {
    usbKeyParams params;
    const int read = ReadKeyParams(link, params);
    return read != SUCCESS ? read : PwrSrcOf(link.strings.chipPwrSetting);
}

int GetPwrConfigRmtWkupCpblOp(DevCom& link) {
    usbKeyParams params;
    const int read = ReadKeyParams(link, params);
    return read != SUCCESS ? read : (link.strings.chipPwrSetting & kPwrRmtWkupCpbl) != 0;
}

int GetPwrConfigOp(DevCom& link, int* pwrSrc, bool* isRmtWkupCpble) {
    if (pwrSrc == nullptr || isRmtWkupCpble == nullptr) {
        return ERR_PARAM_1;
    }
    usbKeyParams params;
    const int read = ReadKeyParams(link, params);
    if (read != SUCCESS) {
        return read;
    }
    const int source = PwrSrcOf(link.strings.chipPwrSetting);
    if (source < 0) {
        return source;
    }
    *pwrSrc = source;
    *isRmtWkupCpble = (link.strings.chipPwrSetting & kPwrRmtWkupCpbl) != 0;
    return SUCCESS;
}

int SetPwrConfigOp(DevCom& link, int pwrSrc, bool isRmtWkupCpble) {
    if (pwrSrc != kPwrSrcBus && pwrSrc != kPwrSrcSelf) {
        return ERR_PARAM_1;
    }
    usbKeyParams params;
    const int read = ReadKeyParams(link, params);
    if (read != SUCCESS) {
        return read;
    }
    // The whole byte is replaced: bits 0 to 4 become 0.
    link.strings.chipPwrSetting =
        static_cast<std::uint8_t>((pwrSrc == kPwrSrcBus ? kPwrBusPowered : kPwrSelfPowered) |
                                  (isRmtWkupCpble ? kPwrRmtWkupCpbl : 0));
    return WriteKeyParams(link, params.vid, params.pid);
}

int GetReqdCurrentLdOp(DevCom& link) {
    usbKeyParams params;
    const int read = ReadKeyParams(link, params);
    return read != SUCCESS ? read : kMaPerUnit * link.strings.chipCurReqAmnt;
}

int SetReqdCurrentLdOp(DevCom& link, int current) {
    if (current < kMinReqCurrentMa || current > kMaxReqCurrentMa || current % kMaPerUnit != 0) {
        return ERR_PARAM_1;
    }
    usbKeyParams params;
    const int read = ReadKeyParams(link, params);
    if (read != SUCCESS) {
        return read;
    }
    link.strings.chipCurReqAmnt = static_cast<std::uint8_t>(current / kMaPerUnit);
    return WriteKeyParams(link, params.vid, params.pid);
}
}  // namespace

}  // namespace detail

#define USB_KEY_PARAMS_OPERATIONS(OP)                                                    \
    OP(std::int64_t, GetVid, (), ())                                                     \
    OP(std::int64_t, GetPid, (), ())                                                     \
    OP(void, GetVidPid, (std::uint32_t * vid, std::uint32_t * pid), (vid, pid))          \
    OP(int, SetVidPid, (std::uint32_t vid, std::uint32_t pid), (vid, pid))               \
    OP(int, GetPwrConfigSrc, (), ())                                                     \
    OP(int, GetPwrConfigRmtWkupCpbl, (), ())                                             \
    OP(int, GetPwrConfig, (int* pwrSrc, bool* isRmtWkupCpble), (pwrSrc, isRmtWkupCpble)) \
    OP(int, SetPwrConfig, (int pwrSrc, bool isRmtWkupCpble), (pwrSrc, isRmtWkupCpble))   \
    OP(int, GetReqdCurrentLd, (), ())                                                    \
    OP(int, SetReqdCurrentLd, (int current), (current))

USB_KEY_PARAMS_OPERATIONS(TARVIK_ON_DEV_SETTINGS)
USB_KEY_PARAMS_OPERATIONS(TARVIK_ON_BRIDGE)

}  // namespace Tarvik
