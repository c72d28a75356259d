// The one text codec: every ill-formed UTF-8 input gives one U+FFFD per maximal ill-formed
// subsequence, every lone surrogate one U+FFFD on the way to UTF-8, and the bounded forms never
// split a character.
#include "base/Utf.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace Tarvik::Test {
namespace {

using detail::ToNarrow;
using detail::ToWide;
using detail::Utf16ToUtf8;
using detail::Utf8ToUtf16;

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::u16string units;
    bool wellFormed;
};
void PrintTo(const Utf8Case& row, std::ostream* os) { *os << row.name; }

const Utf8Case kUtf8Cases[] = {
    {"Empty", "", u"", true},
    {"Ascii", "abc", u"abc", true},
    {"TwoBytes", "\xC3\xA4", u"\u00E4", true},
    {"ThreeBytes", "\xE2\x82\xAC", u"\u20AC", true},
    {"FourBytesIsASurrogatePair", "\xF0\x9F\x94\x8C", u"\U0001F50C", true},
    {"LargestCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
    {"LastBeforeSurrogates", "\xED\x9F\xBF", u"\uD7FF", true},
    {"FirstAfterSurrogates", "\xEE\x80\x80", u"\uE000", true},
    {"EmbeddedZeroIsAscii", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
    // A truncated sequence is one maximal subpart: one U+FFFD, and the next byte starts afresh.
    {"TruncatedThreeByteBeforeAscii", "\xE2\x82\x41", u"\uFFFDA", false},
    {"TruncatedThreeByteAtEnd", "\xE2\x82", u"\uFFFD", false},
    {"TruncatedFourByteAtEnd", "\xF0\x9F\x94", u"\uFFFD", false},
    {"LeadOnlyBeforeAscii",
     "\xC3"
     "A",
     u"\uFFFDA", false},
    {"TwoTruncatedSequences", "\xE2\x82\xE2\x82", u"\uFFFD\uFFFD", false},
    // Bytes that start no sequence, and lone continuation bytes: one U+FFFD each.
    {"LoneContinuation", "\x80", u"\uFFFD", false},
    {"TwoLoneContinuations", "\x80\xBF", u"\uFFFD\uFFFD", false},
    {"OverlongLeadsC0C1", "\xC0\xAF\xC1\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"LeadsF5ToFF", "\xF5\xF8\xFC\xFE\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},
    // The second byte's range excludes overlong forms, surrogates and code points above
    // U+10FFFF: the lead alone is the maximal subpart, each later byte is lone.
    {"OverlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
    {"OverlongFourByte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"AboveLargestCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    // The example of the Unicode standard's chapter 3 (U+FFFD substitution of maximal subparts).
    {"StandardExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", false},
};

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, GivesTheCodeUnitsAndTellsIllFormedInput) {
    bool wellFormed = !GetParam().wellFormed;
    EXPECT_EQ(Utf8ToUtf16(GetParam().bytes, &wellFormed), GetParam().units);
    EXPECT_EQ(wellFormed, GetParam().wellFormed);
}

// The bounded form gives the same units for the same bytes (up to an embedded zero).
TEST_P(Utf8Decoding, BoundedFormAgrees) {
    const std::string text(GetParam().bytes.c_str());
    std::array<char16_t, 64> out{};
    const bool wellFormed = ToWide(text.c_str(), out.data(), out.size() - 1);
    EXPECT_EQ(std::u16string(out.data()), Utf8ToUtf16(text));
    EXPECT_EQ(wellFormed, text == GetParam().bytes ? GetParam().wellFormed : true);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8Decoding, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Utf16Case {
    const char* name;
    std::u16string units;
    std::string bytes;
    bool wellFormed;
};
void PrintTo(const Utf16Case& row, std::ostream* os) { *os << row.name; }

const Utf16Case kUtf16Cases[] = {
    {"Ascii", u"abc", "abc", true},
    {"Bmp", u"\u00E4\u20AC", "\xC3\xA4\xE2\x82\xAC", true},
    {"SurrogatePair", u"\U0001F50C", "\xF0\x9F\x94\x8C", true},
    {"LoneHigh", std::u16string{u'x', 0xD800, u'y'}, "x\xEF\xBF\xBDy", false},
    {"LoneLow", std::u16string{0xDC00}, "\xEF\xBF\xBD", false},
    {"HighAtEnd", std::u16string{u'x', 0xDBFF}, "x\xEF\xBF\xBD", false},
    {"ReversedPair", std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
};

class Utf16Encoding : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Encoding, GivesTheBytesAndTellsLoneSurrogates) {
    bool wellFormed = !GetParam().wellFormed;
    EXPECT_EQ(Utf16ToUtf8(GetParam().units, &wellFormed), GetParam().bytes);
    EXPECT_EQ(wellFormed, GetParam().wellFormed);
}

TEST_P(Utf16Encoding, BoundedFormAgrees) {
    std::array<char, 64> out{};
    EXPECT_EQ(ToNarrow(GetParam().units.c_str(), out.data(), out.size() - 1),
              GetParam().wellFormed);
    EXPECT_EQ(std::string(out.data()), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf16Encoding, ::testing::ValuesIn(kUtf16Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Code units that pass through UTF-16 decoding and encoding unchanged, lone surrogates too:
// what the Python binding relies on to hand every code unit over as it is.
TEST(Utf16CodePoints, RoundTripEveryCodeUnit) {
    const std::u16string units{u'a', 0xD800, 0xD83D, 0xDD0C, 0xDFFF, 0xFFFF};
    std::u16string back;
    for (std::size_t i = 0; i < units.size();) {
        const detail::DecodedCodePoint decoded = detail::DecodeUtf16(&units[i], units.size() - i);
        char16_t out[2];
        back.append(out, detail::EncodeUtf16(decoded.codePoint, out));
        i += decoded.length;
    }
    EXPECT_EQ(back, units);
}

// The bounded forms stop before a character that does not fit, and always terminate.
TEST(BoundedCodec, NeverSplitsACharacter) {
    std::array<char, 8> narrow{};
    narrow.fill('#');
    EXPECT_TRUE(ToNarrow(u"ab\u20AC", narrow.data(), 4));  // the euro sign needs 3 more bytes
    EXPECT_EQ(std::string(narrow.data()), "ab");

    std::array<char16_t, 8> wide{};
    wide.fill(u'#');
    EXPECT_TRUE(ToWide("a\xF0\x9F\x94\x8C", wide.data(), 2));  // the pair needs 2 more units
    EXPECT_EQ(std::u16string(wide.data()), u"a");
}

}  // namespace
}  // namespace Tarvik::Test
