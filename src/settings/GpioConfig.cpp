// GPIO configuration in the chip settings block: pin designations, default output and
// direction words, remote wake-up, interrupt pin mode and SPI bus release. Each accessor names
// the fields it owns; the selector and the read-modify-write are SelectorReadModifyWrite.h's.
#include "link/LinkLock.h"
#include "settings/SelectorReadModifyWrite.h"

#include <tarvik/DevSettings.h>

#include <algorithm>

namespace Tarvik {

namespace {
using detail::chipSettings;

// SetAllChipSettings does not apply this limit, so modes 5 to 7 can be stored through it but are
// refused by SetInterruptPinMode.
constexpr int kMaxSetIntPinMd = 4;            // SetInterruptPinMode admits modes 0 to 4
constexpr std::uint8_t kIntPinMdMask = 0x07;  // the modes that fit the option byte's three bits

// Gives the option constant itself or 0, not 1 or 0, so the getters compare the field with 0
// instead of returning it as it stands.
std::uint8_t RmtWkupBit(bool on) { return on ? detail::kOptRmtWkup : 0; }
std::uint8_t SpiBusRelBit(bool on) { return on ? detail::kOptSpiBusRel : 0; }
// Mode 0 to 7, held as mode times 2 in bits 1 to 3.
std::uint8_t IntPinMdBits(int mode) {
    // The mask comes before the doubling, so the result never exceeds 14 and cannot spill into
    // other bits of the option byte: mode 4 gives 8, mode 9 is cut to 1 and gives 2.
    return static_cast<std::uint8_t>((mode & kIntPinMdMask) * 2);
}
// Undoes the doubling, so a stored 8 reads back as mode 4.
int IntPinMd(const chipSettings& s) { return s.intPinMdBits / 2; }
// A default word is stored by its low 16 bits.
std::uint16_t Word(int value) { return static_cast<std::uint16_t>(value); }

// Takes exactly kPinCount bytes. No length is passed, so the caller's array must hold that many.
void CopyPinDes(const std::uint8_t* from, chipSettings& s) {
    std::copy_n(from, detail::kPinCount, s.pinDes.begin());
}
// The argument order alone selects this direction, from the record to the caller's array.
void CopyPinDes(const chipSettings& s, std::uint8_t* to) {
    std::copy(s.pinDes.begin(), s.pinDes.end(), to);
}

// Fixes the record type to the chip settings block and leaves only the lambda type to be deduced.
template <typename Decode>
int Get(int whichToGet, Decode decode, int argError = SUCCESS) {
    return detail::GetFields<chipSettings>(whichToGet, decode, argError);
}
// `change` runs once for each copy the selector names, so with BOTH it runs twice on separately
// read records and must give the same edit each time.
template <typename Change>
int Set(int whichToSet, Change change, int argError = SUCCESS) {
    return detail::SetFields<chipSettings>(whichToSet, change, argError);
}
}  // namespace

int DevSettings::GetAllChipSettings(int whichToGet, std::uint8_t* gpioPinDes, int* gpioDfltOutput,
                                    int* gpioDfltDir, bool* rmtWkupEn, std::uint8_t* intPinMd,
                                    bool* spiBusRelEn) {
    const detail::LinkLock lock;
    return Get(
        whichToGet,
        [=](const chipSettings& s) {
            // Runs only after the selector, the pointers and the read have passed, so the pointers
            // are non-null here and a failed call leaves the outputs untouched.
            CopyPinDes(s, gpioPinDes);
            *gpioDfltOutput = s.dfltOutput;
            *gpioDfltDir = s.dfltDir;
            *rmtWkupEn = s.rmtWkupBit != 0;
            *intPinMd = static_cast<std::uint8_t>(IntPinMd(s));
            *spiBusRelEn = s.spiBusRelBit != 0;
            // The lambda's value becomes the method's result, hence the explicit SUCCESS once the
            // outputs are filled.
            return SUCCESS;
        },
        detail::NeedAll(gpioPinDes, gpioDfltOutput, gpioDfltDir, rmtWkupEn, intPinMd, spiBusRelEn));
}

int DevSettings::SetAllChipSettings(int whichToSet, const std::uint8_t* gpioPinDes,
                                    int gpioDfltOutput, int gpioDfltDir, bool rmtWkupEn,
                                    std::uint8_t intPinMd, bool spiBusRelEn) {
    // Held across the read and the write of each copy, so no other holder of the lock can change
    // the block between them.
    const detail::LinkLock lock;
    return Set(
        whichToSet,
        [=](chipSettings& s) {
            CopyPinDes(gpioPinDes, s);
            // Bits above the low 16 are dropped without an error: 0x12345 is stored as 0x2345, and
            // -1 as 0xFFFF.
            s.dfltOutput = Word(gpioDfltOutput);
            s.dfltDir = Word(gpioDfltDir);
            s.rmtWkupBit = RmtWkupBit(rmtWkupEn);
            s.intPinMdBits = IntPinMdBits(intPinMd);  // 8 or more: reduced to its low three bits
            s.spiBusRelBit = SpiBusRelBit(spiBusRelEn);
        },
        detail::NeedAll(gpioPinDes));
}

int DevSettings::GetGpioPinDesignations(int whichToGet, std::uint8_t* gpioPinDes) {
    const detail::LinkLock lock;
    return Get(
        whichToGet,
        [=](const chipSettings& s) {
            CopyPinDes(s, gpioPinDes);
            return SUCCESS;
        },
        detail::NeedAll(gpioPinDes));
}

int DevSettings::GetGpioDfltOutput(int whichToGet) {
    const detail::LinkLock lock;
    // The word and a failed read's code come back through the same int.
    return detail::GetField(whichToGet, &chipSettings::dfltOutput);
}

int DevSettings::GetGpioDfltDirection(int whichToGet) {
    const detail::LinkLock lock;
    return detail::GetField(whichToGet, &chipSettings::dfltDir);
}

int DevSettings::GetGpioConfig(int whichToGet, std::uint8_t* gpioPinDes, int* gpioOutputDflt,
                               int* gpioDir) {
    const detail::LinkLock lock;
    // The selector is checked before the pointers, but both failures give ERR_PARAM_1, so the
    // caller cannot tell them apart.
    return Get(
        whichToGet,
        [=](const chipSettings& s) {
            CopyPinDes(s, gpioPinDes);
            *gpioOutputDflt = s.dfltOutput;
            *gpioDir = s.dfltDir;
            return SUCCESS;
        },
        detail::NeedAll(gpioPinDes, gpioOutputDflt, gpioDir));
}

int DevSettings::SetGpioConfig(int whichToSet, const std::uint8_t* gpioPinDes, int gpioOutputDflt,
                               int gpioDir) {
    const detail::LinkLock lock;
    return Set(
        whichToSet,
        [=](chipSettings& s) {
            // The remote wake-up, interrupt mode and bus release fields are not assigned, so each
            // copy keeps its own values for them.
            CopyPinDes(gpioPinDes, s);
            s.dfltOutput = Word(gpioOutputDflt);
            s.dfltDir = Word(gpioDir);
        },
        detail::NeedAll(gpioPinDes));
}

int DevSettings::GetRmtWkupEnStatus(int whichToGet) {
    const detail::LinkLock lock;
    // GetFields casts the bool to int, so a successful read gives exactly 0 or 1.
    return Get(whichToGet, [](const chipSettings& s) { return s.rmtWkupBit != 0; });
}

int DevSettings::SetRmtWkupEnStatus(int whichToSet, bool enStatus) {
    const detail::LinkLock lock;
    return Set(whichToSet, [=](chipSettings& s) { s.rmtWkupBit = RmtWkupBit(enStatus); });
}

int DevSettings::GetInterruptPinMode(int whichToGet) {
    const detail::LinkLock lock;
    // The helper itself serves as the decoder, so modes 5 to 7 are reported as stored although the
    // single setter refuses them.
    return Get(whichToGet, IntPinMd);
}

int DevSettings::SetInterruptPinMode(int whichToSet, int intPinMd) {
    const detail::LinkLock lock;
    // The range result is computed first but acted on after the selector check: mode 5 with a
    // valid selector gives ERR_PARAM_2 before any read. Without it, mode 8 would be masked to 0
    // and silently stored.
    return Set(
        whichToSet, [=](chipSettings& s) { s.intPinMdBits = IntPinMdBits(intPinMd); },
        intPinMd < 0 || intPinMd > kMaxSetIntPinMd ? ERR_PARAM_2 : SUCCESS);
}

int DevSettings::GetSpiBusReleaseEnStatus(int whichToGet) {
    const detail::LinkLock lock;
    return Get(whichToGet, [](const chipSettings& s) { return s.spiBusRelBit != 0; });
}

int DevSettings::SetSpiBusReleaseEnStatus(int whichToSet, bool spiBusRelEn) {
    const detail::LinkLock lock;
    // The new bit is worked out from the argument alone, so both copies end up equal in this field
    // whatever they held before.
    return Set(whichToSet, [=](chipSettings& s) { s.spiBusRelBit = SpiBusRelBit(spiBusRelEn); });
}

}  // namespace Tarvik
