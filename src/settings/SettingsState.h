// Process-wide data of the settings unit: the cached USB strings and the USB key parameter
// bytes as last read or written.
#pragma once

#include <cstdint>

namespace Tarvik::detail {

// Each pointer is null or the sole owner of a zero-terminated heap copy (new[]).
extern char16_t* serialNumber;
extern char16_t* stringManufacturer;
extern char16_t* stringDescriptor;

extern std::uint8_t chipPwrSetting;
extern std::uint8_t chipCurReqAmnt;

// Releases `cached` when it owns a buffer and nulls it in the same step.
void ReleaseCachedString(char16_t*& cached);

// Releases the three cached strings (the destructor's and DllCleanUp's work).
void ReleaseCachedStrings();

}  // namespace Tarvik::detail
