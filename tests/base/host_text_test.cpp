// The host's narrow text: UTF-8, or on Windows the ANSI code page (known here as code page
// 1252), bounded without splitting a character, and back.
#include "base/HostText.h"

#include "NarrowText.h"

#include <gtest/gtest.h>

#include <string>

namespace Tarvik::Test {
namespace {

using detail::FromHostNarrow;
using detail::ToHostNarrow;

// Checks narrowing and widening of host text from a table, with separate expectations for Windows
// and other platforms. Narrow fills its buffer with '#', one byte more than the bound, so a
// missing terminator would show up as stray '#' in the result. Each row is narrowed at its bound,
// and then the expected bytes, not the ones just produced, are widened back, so the two directions
// are tested independently.
std::string Narrow(const std::u16string& wide, std::size_t maxBytes, bool* lossless = nullptr) {
    std::string out(maxBytes + 1, '#');
    const bool ok = ToHostNarrow(wide.c_str(), out.data(), maxBytes);
    if (lossless != nullptr) {
        *lossless = ok;
    }
    return out.c_str();
}

struct HostTextCase {
    const char* name;
    std::u16string wide;
    // Does not count the terminator, for which Narrow adds a byte.
    std::size_t maxBytes;
    std::string narrow;  // the host's bytes
    // Concerns replaced characters only: a text that is merely cut at the bound still counts as
    // lossless.
    bool lossless;
    std::u16string back;  // FromHostNarrow of those bytes
};
// Lets GoogleTest name the row in a failure message.
void PrintTo(const HostTextCase& row, std::ostream* os) { *os << row.name; }

// In UTF-8, CutAtTheBound has three characters of two bytes: two fill 4 of the 5 bytes, and the
// third would need 6, so it is left out whole.
const HostTextCase kCases[] = {
    {"Ascii", u"pass", 8, "pass", true, u"pass"},
#ifdef _WIN32
    {"Latin", u"p\u00e4ss", 8, "p\xE4ss", true, u"p\u00e4ss"},
    {"CutAtTheBound", u"\u00e4\u00f6\u00fc", 2, "\xE4\xF6", true, u"\u00e4\u00f6"},
    {"NoAnsiForm", u"a\u6a4b", 8, "a?", false, u"a?"},
    {"PairIsNeverSplit", u"a\U0001F50C", 1, "a", true, u"a"},
#else
    {"Latin", u"p\u00e4ss", 8, "p\xC3\xA4ss", true, u"p\u00e4ss"},
    {"CutAtTheBound", u"\u00e4\u00f6\u00fc", 5, "\xC3\xA4\xC3\xB6", true, u"\u00e4\u00f6"},
    {"LoneSurrogate", u"a\xD800", 8, "a\xEF\xBF\xBD", false, u"a\uFFFD"},
    {"PairIsNeverSplit", u"a\U0001F50C", 4, "a", true, u"a"},
#endif
};

class HostText : public ::testing::TestWithParam<HostTextCase> {};

TEST_P(HostText, NarrowsWithinTheBoundAndWidensBack) {
    TARVIK_SKIP_UNLESS_KNOWN_NARROW_TEXT();
    const HostTextCase& c = GetParam();
    bool lossless = false;
    EXPECT_EQ(Narrow(c.wide, c.maxBytes, &lossless), c.narrow);
    EXPECT_EQ(lossless, c.lossless);
    // 256 exceeds the length of each row, so the terminator ends the text here, not the limit.
    EXPECT_EQ(FromHostNarrow(c.narrow.c_str(), 256), c.back);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostText, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostTextOut, StopsAtTheLimitOrTheFirstZero) {
    EXPECT_EQ(FromHostNarrow("abcdef", 3), u"abc");
    // The limit of 5 spans the whole literal, so it is the embedded zero that stops the text after
    // "ab".
    EXPECT_EQ(FromHostNarrow("ab\0cd", 5), u"ab");
    EXPECT_EQ(FromHostNarrow("", 5), u"");
}

}  // namespace
}  // namespace Tarvik::Test
