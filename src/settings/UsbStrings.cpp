// The USB strings (NVRAM_MANUFACTURER_NAME, NVRAM_PRODUCT_NAME, NVRAM_SERIAL_NUMBER), carried
// in the report as a USB string descriptor: length byte, type 0x03, then UTF-16 code units.
#include "base/Utf.h"
#include "chip/ConfigExchange.h"
#include "link/OnLink.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>
#include <tarvik/ext/ChipLimits.h>

#include <algorithm>
#include <array>
#include <new>

namespace Tarvik {

namespace detail {

namespace {
// String descriptor inside the data area, the same in the read's answer and the write's request.
constexpr std::size_t kDescLength = 4;  // bytes, counting the two header bytes
constexpr std::size_t kDescType = 5;
constexpr std::size_t kDescUnits = 6;  // code units, two bytes each
constexpr std::size_t kDescHeader = 2;
constexpr std::uint8_t kStringDescriptorType = 0x03;
// Code units that fit the report after the descriptor header.
constexpr std::size_t kMaxStringUnits = Ext::kUsbStringUnits;

using DecodedString = std::array<char16_t, kMaxStringUnits + 1>;

// Copies the answer's descriptor into `out` (all zero beforehand): (L - 1) / 2 units for a
// length byte L, never more than 29. A zero unit inside ends the host string there.
void DescriptorToWString(const Report64& answer, DecodedString& out) {
    const std::size_t end = answer[kDescLength] + kDescLength;
    std::size_t unit = 0;
    for (std::size_t offset = kDescUnits; offset < end && offset + 1 < kReportLength; offset += 2) {
        out[unit++] = static_cast<char16_t>(GetU16(answer, offset));
    }
}

std::size_t Length(const char16_t* text) { return WideLength(text, kMaxStringUnits + 1); }

// A heap copy for the cache, or null when none could be had (the caller still gets its copy).
char16_t* HeapCopy(const DecodedString& text) {
    const std::size_t length = Length(text.data());
    auto* copy = new (std::nothrow) char16_t[length + 1];
    if (copy != nullptr) {
        std::copy_n(text.data(), length + 1, copy);
    }
    return copy;
}

void CopyOut(const char16_t* text, char16_t* to) { std::copy_n(text, Length(text) + 1, to); }

// One string read: the echo is checked and a non-zero status goes through MapStatus
// (ConfigExchange).
int ReadString(DevCom& link, std::uint8_t subcode, DecodedString& text) {
    Report64 answer{};
    const int result = ConfigExchange(link, MakeRequest(CMD_GET_NVRAM_PARAM, subcode), answer);
    if (result == SUCCESS) {
        DescriptorToWString(answer, text);
    }
    return result;
}

// A manufacturer or product read: the host copy exists only while the call runs.
template <std::uint8_t Subcode, char16_t* SettingsCache::*Cached>
int ReadTransientString(DevCom& link, char16_t* out) {
    if (out == nullptr) {
        return ERR_PARAM_1;
    }
    DecodedString text{};
    const int read = ReadString(link, Subcode, text);
    if (read != SUCCESS) {
        return read;
    }
    char16_t*& cached = link.strings.*Cached;
    SettingsCache::Release(cached);
    cached = HeapCopy(text);
    CopyOut(cached != nullptr ? cached : text.data(), out);
    SettingsCache::Release(cached);
    return SUCCESS;
}

template <std::uint8_t Subcode>
int WriteString(DevCom& link, const char16_t* text) {
    if (text == nullptr) {
        return ERR_PARAM_1;
    }
    const std::size_t units = Length(text);
    if (units > kMaxStringUnits) {
        return ERR_PARAM_1;  // would not fit the report
    }
    Report64 request = MakeRequest(CMD_SET_NVRAM_PARAM, Subcode);
    request[kDescLength] = static_cast<std::uint8_t>(kDescHeader + 2 * units);
    request[kDescType] = kStringDescriptorType;
    for (std::size_t k = 0; k < units; ++k) {
        PutU16(request, kDescUnits + 2 * k, text[k]);
    }
    Report64 answer{};
    return ConfigExchange(link, request, answer);
}

int GetSerialNumberOp(DevCom& link, char16_t* serialStr) {
    if (serialStr == nullptr) {
        return ERR_PARAM_1;
    }
    DecodedString text{};
    const int read = ReadString(link, NVRAM_SERIAL_NUMBER, text);
    if (read != SUCCESS) {
        return read;
    }
    // The serial number's copy stays cached until the next read or a release.
    char16_t*& cached = link.strings.serialNumber;
    SettingsCache::Release(cached);
    cached = HeapCopy(text);
    CopyOut(cached != nullptr ? cached : text.data(), serialStr);
    return SUCCESS;
}

constexpr auto GetStringManufacturerOp =
    ReadTransientString<NVRAM_MANUFACTURER_NAME, &SettingsCache::stringManufacturer>;
constexpr auto GetStringDescriptorOp =
    ReadTransientString<NVRAM_PRODUCT_NAME, &SettingsCache::stringDescriptor>;
constexpr auto SetStringManufacturerOp = WriteString<NVRAM_MANUFACTURER_NAME>;
constexpr auto SetStringDescriptorOp = WriteString<NVRAM_PRODUCT_NAME>;
}  // namespace

}  // namespace detail

#define USB_STRINGS_OPERATIONS(OP)                                                 \
    OP(int, GetSerialNumber, (char16_t* serialStr), (serialStr))                   \
    OP(int, GetStringManufacturer, (char16_t* manufacturerStr), (manufacturerStr)) \
    OP(int, GetStringDescriptor, (char16_t* productStr), (productStr))             \
    OP(int, SetStringManufacturer, (const char16_t* newString), (newString))       \
    OP(int, SetStringDescriptor, (const char16_t* newString), (newString))

USB_STRINGS_OPERATIONS(TARVIK_ON_DEV_SETTINGS)
USB_STRINGS_OPERATIONS(TARVIK_ON_BRIDGE)

}  // namespace Tarvik
