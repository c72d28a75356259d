// GPIO configuration in the chip settings block: pin designations, default output and
// direction words, remote wake-up, interrupt pin mode and SPI bus release. Each accessor names
// the fields it owns; the selector and the read-modify-write are SelectorReadModifyWrite.h's.
#include "link/OnLink.h"
#include "settings/SelectorReadModifyWrite.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevSettings.h>

#include <algorithm>

namespace Tarvik {

namespace detail {

namespace {

// SetAllChipSettings does not apply this limit, so modes 5 to 7 can be stored through it but are
// refused by SetInterruptPinMode.
constexpr int kMaxSetIntPinMd = 4;            // SetInterruptPinMode admits modes 0 to 4
constexpr std::uint8_t kIntPinMdMask = 0x07;  // the modes that fit the option byte's three bits

std::uint8_t RmtWkupBit(bool on) { return on ? kOptRmtWkup : 0; }
std::uint8_t SpiBusRelBit(bool on) { return on ? kOptSpiBusRel : 0; }
// Mode 0 to 7, held as mode times 2 in bits 1 to 3.
std::uint8_t IntPinMdBits(int mode) {
    return static_cast<std::uint8_t>((mode & kIntPinMdMask) * 2);
}
int IntPinMd(const chipSettings& s) { return s.intPinMdBits / 2; }
// A default word is stored by its low 16 bits.
std::uint16_t Word(int value) { return static_cast<std::uint16_t>(value); }

void CopyPinDes(const std::uint8_t* from, chipSettings& s) {
    std::copy_n(from, kPinCount, s.pinDes.begin());
}
void CopyPinDes(const chipSettings& s, std::uint8_t* to) {
    std::copy(s.pinDes.begin(), s.pinDes.end(), to);
}

template <typename Decode>
int Get(DevCom& link, int whichToGet, Decode decode, int argError = SUCCESS) {
    return GetFields<chipSettings>(link, whichToGet, decode, argError);
}
template <typename Change>
int Set(DevCom& link, int whichToSet, Change change, int argError = SUCCESS) {
    return SetFields<chipSettings>(link, whichToSet, change, argError);
}

int GetAllChipSettingsOp(DevCom& link, int whichToGet, std::uint8_t* gpioPinDes,
                         int* gpioDfltOutput, int* gpioDfltDir, bool* rmtWkupEn,
                         std::uint8_t* intPinMd, bool* spiBusRelEn) {
    return Get(
        link, whichToGet,
        [=](const chipSettings& s) {
            CopyPinDes(s, gpioPinDes);
            *gpioDfltOutput = s.dfltOutput;
            *gpioDfltDir = s.dfltDir;
            *rmtWkupEn = s.rmtWkupBit != 0;
            *intPinMd = static_cast<std::uint8_t>(IntPinMd(s));
            *spiBusRelEn = s.spiBusRelBit != 0;
            return SUCCESS;
        },
        NeedAll(gpioPinDes, gpioDfltOutput, gpioDfltDir, rmtWkupEn, intPinMd, spiBusRelEn));
}

int SetAllChipSettingsOp(DevCom& link, int whichToSet, const std::uint8_t* gpioPinDes,
                         int gpioDfltOutput, int gpioDfltDir, bool rmtWkupEn, std::uint8_t intPinMd,
                         bool spiBusRelEn) {
    return Set(
        link, whichToSet,
        [=](chipSettings& s) {
            CopyPinDes(gpioPinDes, s);
            s.dfltOutput = Word(gpioDfltOutput);
            s.dfltDir = Word(gpioDfltDir);
            s.rmtWkupBit = RmtWkupBit(rmtWkupEn);
            s.intPinMdBits = IntPinMdBits(intPinMd);  // 8 or more: reduced to its low three bits
            s.spiBusRelBit = SpiBusRelBit(spiBusRelEn);
        },
        NeedAll(gpioPinDes));
}

int GetGpioPinDesignationsOp(DevCom& link, int whichToGet, std::uint8_t* gpioPinDes) {
    return Get(
        link, whichToGet,
        [=](const chipSettings& s) {
            CopyPinDes(s, gpioPinDes);
            return SUCCESS;
        },
        NeedAll(gpioPinDes));
}

int GetGpioDfltOutputOp(DevCom& link, int whichToGet) {
    return GetField(link, whichToGet, &chipSettings::dfltOutput);
}

int GetGpioDfltDirectionOp(DevCom& link, int whichToGet) {
    return GetField(link, whichToGet, &chipSettings::dfltDir);
}

int GetGpioConfigOp(DevCom& link, int whichToGet, std::uint8_t* gpioPinDes, int* gpioOutputDflt,
                    int* gpioDir) {
    return Get(
        link, whichToGet,
        [=](const chipSettings& s) {
            CopyPinDes(s, gpioPinDes);
            *gpioOutputDflt = s.dfltOutput;
            *gpioDir = s.dfltDir;
            return SUCCESS;
        },
        NeedAll(gpioPinDes, gpioOutputDflt, gpioDir));
}

int SetGpioConfigOp(DevCom& link, int whichToSet, const std::uint8_t* gpioPinDes,
                    int gpioOutputDflt, int gpioDir) {
    return Set(
        link, whichToSet,
        [=](chipSettings& s) {
            CopyPinDes(gpioPinDes, s);
            s.dfltOutput = Word(gpioOutputDflt);
            s.dfltDir = Word(gpioDir);
        },
        NeedAll(gpioPinDes));
}

int GetRmtWkupEnStatusOp(DevCom& link, int whichToGet) {
    return Get(link, whichToGet, [](const chipSettings& s) { return s.rmtWkupBit != 0; });
}

int SetRmtWkupEnStatusOp(DevCom& link, int whichToSet, bool enStatus) {
    return Set(link, whichToSet, [=](chipSettings& s) { s.rmtWkupBit = RmtWkupBit(enStatus); });
}

int GetInterruptPinModeOp(DevCom& link, int whichToGet) { return Get(link, whichToGet, IntPinMd); }

int SetInterruptPinModeOp(DevCom& link, int whichToSet, int intPinMd) {
    return Set(
        link, whichToSet, [=](chipSettings& s) { s.intPinMdBits = IntPinMdBits(intPinMd); },
        intPinMd < 0 || intPinMd > kMaxSetIntPinMd ? ERR_PARAM_2 : SUCCESS);
}

int GetSpiBusReleaseEnStatusOp(DevCom& link, int whichToGet) {
    return Get(link, whichToGet, [](const chipSettings& s) { return s.spiBusRelBit != 0; });
}

int SetSpiBusReleaseEnStatusOp(DevCom& link, int whichToSet, bool spiBusRelEn) {
    return Set(link, whichToSet,
               [=](chipSettings& s) { s.spiBusRelBit = SpiBusRelBit(spiBusRelEn); });
}

}  // namespace

}  // namespace detail

// The operations, each with its parameters and the arguments it hands its body.
#define GPIO_CONFIG_OPERATIONS(OP)                                                              \
    OP(int, GetAllChipSettings,                                                                 \
       (int whichToGet, std::uint8_t* gpioPinDes, int* gpioDfltOutput, int* gpioDfltDir,        \
        bool* rmtWkupEn, std::uint8_t* intPinMd, bool* spiBusRelEn),                            \
       (whichToGet, gpioPinDes, gpioDfltOutput, gpioDfltDir, rmtWkupEn, intPinMd, spiBusRelEn)) \
    OP(int, SetAllChipSettings,                                                                 \
       (int whichToSet, const std::uint8_t* gpioPinDes, int gpioDfltOutput, int gpioDfltDir,    \
        bool rmtWkupEn, std::uint8_t intPinMd, bool spiBusRelEn),                               \
       (whichToSet, gpioPinDes, gpioDfltOutput, gpioDfltDir, rmtWkupEn, intPinMd, spiBusRelEn)) \
    OP(int, GetGpioPinDesignations, (int whichToGet, std::uint8_t* gpioPinDes),                 \
       (whichToGet, gpioPinDes))                                                                \
    OP(int, GetGpioDfltOutput, (int whichToGet), (whichToGet))                                  \
    OP(int, GetGpioDfltDirection, (int whichToGet), (whichToGet))                               \
    OP(int, GetGpioConfig,                                                                      \
       (int whichToGet, std::uint8_t* gpioPinDes, int* gpioOutputDflt, int* gpioDir),           \
       (whichToGet, gpioPinDes, gpioOutputDflt, gpioDir))                                       \
    OP(int, SetGpioConfig,                                                                      \
       (int whichToSet, const std::uint8_t* gpioPinDes, int gpioOutputDflt, int gpioDir),       \
       (whichToSet, gpioPinDes, gpioOutputDflt, gpioDir))                                       \
    OP(int, GetRmtWkupEnStatus, (int whichToGet), (whichToGet))                                 \
    OP(int, SetRmtWkupEnStatus, (int whichToSet, bool enStatus), (whichToSet, enStatus))        \
    OP(int, GetInterruptPinMode, (int whichToGet), (whichToGet))                                \
    OP(int, SetInterruptPinMode, (int whichToSet, int intPinMd), (whichToSet, intPinMd))        \
    OP(int, GetSpiBusReleaseEnStatus, (int whichToGet), (whichToGet))                           \
    OP(int, SetSpiBusReleaseEnStatus, (int whichToSet, bool spiBusRelEn), (whichToSet, spiBusRelEn))

GPIO_CONFIG_OPERATIONS(TARVIK_ON_DEV_SETTINGS)
GPIO_CONFIG_OPERATIONS(TARVIK_ON_BRIDGE)

}  // namespace Tarvik
