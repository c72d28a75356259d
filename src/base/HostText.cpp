#include "base/HostText.h"

#include "base/SecureWipe.h"
#include "base/Utf.h"

#include <cstring>
#include <string_view>

#ifdef _WIN32
#include "base/WinApi.h"

#include <vector>
#endif

namespace Tarvik::detail {

namespace {

std::size_t NarrowLength(const char* narrow, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && narrow[length] != '\0') {
        ++length;
    }
    return length;
}

std::u16string FromUtf8(const char* narrow, std::size_t length) {
    return Utf8ToUtf16(std::string_view(narrow, length));
}

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

// A code page whose conversions take no default-character report (UTF-8 among them) is
// converted by the project's own codec.
bool AnsiIsUtf8() { return GetACP() == CP_UTF8; }

// The ANSI bytes of the first `units` code units of `wide`; -1 when they do not convert.
// `lossless` tells whether every one of them had an ANSI form.
int AnsiBytes(const char16_t* wide, int units, char* out, int room, bool& lossless) {
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(wide), units, out,
                                      room, nullptr, &usedDefault);
    lossless = usedDefault == FALSE;
    return units == 0 ? 0 : (n > 0 ? n : -1);
}
#endif

}  // namespace

bool ToHostNarrow(const char16_t* wide, char* out, std::size_t maxBytes) {
#ifdef _WIN32
    if (!AnsiIsUtf8()) {
        int units = static_cast<int>(WideLength(wide, 0x7FFFFFFF));
        bool lossless = true;
        std::vector<char> all(static_cast<std::size_t>(units) * 4 + 1);
        int bytes = AnsiBytes(wide, units, all.data(), static_cast<int>(all.size()), lossless);
        // Too long: fewer characters until the rest fits, never half a surrogate pair.
        while (bytes > static_cast<int>(maxBytes) && units > 0) {
            --units;
            if (units > 0 && wide[units] >= 0xDC00 && wide[units] <= 0xDFFF &&
                wide[units - 1] >= 0xD800 && wide[units - 1] <= 0xDBFF) {
                --units;
            }
            bytes = AnsiBytes(wide, units, all.data(), static_cast<int>(all.size()), lossless);
        }
        const std::size_t kept = bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
        std::memcpy(out, all.data(), kept);
        out[kept] = '\0';
        SecureWipe(all.data(), all.size());  // the text may be a password
        return lossless && bytes >= 0;
    }
#endif
    return ToNarrow(wide, out, maxBytes);
}

std::u16string FromHostNarrow(const char* narrow, std::size_t limit) {
    const std::size_t length = NarrowLength(narrow, limit);
#ifdef _WIN32
    if (!AnsiIsUtf8() && length > 0) {
        const int units =
            MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(length), nullptr, 0);
        std::u16string wide(units > 0 ? static_cast<std::size_t>(units) : 0, u'\0');
        if (units > 0) {
            MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(length),
                                reinterpret_cast<wchar_t*>(wide.data()), units);
        }
        return wide;
    }
#endif
    return FromUtf8(narrow, length);
}

}  // namespace Tarvik::detail
