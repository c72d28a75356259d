// USB strings: decoding of the descriptor in a read's answer, the checks of a read's answer,
// and the write layout with its 29-unit limit.
#include "SettingsTest.h"

#include <functional>

namespace Tarvik::Test {
namespace {

// Covers the three string reads and the two string writes at the level of single bytes. A string
// travels as a descriptor in the report: its length at offset 4, its type 0x03 at offset 5 and
// UTF-16 units, low byte first, from offset 6. Reads are fed edited answers and must cope with any
// length byte; writes are compared with a report built here and with the text the chip stores
// afterwards.
class UsbStrings : public SettingsTest {
protected:
    void SetUp() override { Connect(); }
};

using Buffer = std::array<char16_t, 65>;
using Read = std::function<int(DevSettings&, char16_t*)>;

// One row per string getter; the subcode is what the getter's request must carry in its second
// byte.
struct ReadCase {
    const char* name;
    std::uint8_t subcode;
    Read read;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase kReads[] = {
    {"Serial", NVRAM_SERIAL_NUMBER,
     [](DevSettings& s, char16_t* b) { return s.GetSerialNumber(b); }},
    {"Manufacturer", NVRAM_MANUFACTURER_NAME,
     [](DevSettings& s, char16_t* b) { return s.GetStringManufacturer(b); }},
    {"Product", NVRAM_PRODUCT_NAME,
     [](DevSettings& s, char16_t* b) { return s.GetStringDescriptor(b); }},
};

class UsbStringRead : public UsbStrings, public ::testing::WithParamInterface<ReadCase> {
protected:
    // Answers with descriptor length `length` and code units 0x0100 + k at every position.
    void AnswerDescriptor(std::uint8_t length) {
        EditAnswer([length](Report64& a) {
            a[4] = length;
            a[5] = 0x03;
            // The bound stops at the last whole unit in the report: k = 28 fills offsets 62 and
            // 63, which makes 29 units.
            for (std::size_t k = 0; 6 + 2 * k + 1 < a.size(); ++k) {
                a[6 + 2 * k] = static_cast<std::uint8_t>(k + 1);
                a[7 + 2 * k] = 0x01;
            }
        });
    }
    std::u16string ReadString(int* result = nullptr) {
        Buffer buffer;
        // Filling with '#' means that a missing terminator shows up as trailing '#' characters
        // instead of an accidental zero.
        buffer.fill(u'#');
        const int r = GetParam().read(settings, buffer.data());
        if (result != nullptr) {
            *result = r;
        }
        return std::u16string(buffer.data(), std::find(buffer.begin(), buffer.end(), u'\0'));
    }
};

std::u16string Units(std::size_t n) {
    std::u16string s;
    for (std::size_t k = 0; k < n; ++k) {
        // Every unit has a different low byte and a non-zero high byte, so shifted or swapped
        // bytes do not compare equal.
        s.push_back(static_cast<char16_t>(0x0101 + k));
    }
    return s;
}

TEST_P(UsbStringRead, DescriptorLengthDecidesTheUnitsTaken) {
    // Two bytes of the length are the header, and an odd rest counts as one more unit: 5 leaves 3
    // bytes and gives 2 units. From 60 on the report's capacity of 29 units is the limit.
    const std::pair<std::uint8_t, std::size_t> cases[] = {
        {0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {60, 29}, {61, 29}, {0xFF, 29}};
    for (const auto& [length, units] : cases) {
        AnswerDescriptor(length);
        int result = -1;
        EXPECT_EQ(ReadString(&result), Units(units)) << int(length);
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(Sent(), std::vector<Report64>(std::size(cases),
                                            Bytes({CMD_GET_NVRAM_PARAM, GetParam().subcode})));
}

TEST_P(UsbStringRead, ZeroUnitEndsTheString) {
    EditAnswer([](Report64& a) {
        // A length of 10 announces four units, but the zero in the second one ends the text before
        // 'b'.
        a[4] = 10;
        a[6] = 'a';
        a[8] = 0;
        a[10] = 'b';
    });
    EXPECT_EQ(ReadString(), u"a");
}

TEST_P(UsbStringRead, AnswerWithWrongEchoOrStatusIsNotDecoded) {
    Buffer buffer;
    buffer.fill(u'#');
    EditAnswer([](Report64& a) { a[0] = CMD_SET_NVRAM_PARAM; });
    EXPECT_EQ(GetParam().read(settings, buffer.data()), ERR_CMD_ECHO);
    StatusAt(0, 0x07);
    EXPECT_EQ(GetParam().read(settings, buffer.data()), 7);
    Protect(ACCESS_LOCKED);
    StatusAt(0, STATUS_ACCESS_REFUSED);
    EXPECT_EQ(GetParam().read(settings, buffer.data()), ERR_DEV_LOCKED);
    sim.FailNext(chip, Access::Write, Outcome::Failed);
    EXPECT_EQ(GetParam().read(settings, buffer.data()), ERR_REPORT_WRITE);
    // None of the four failures may have touched the buffer, so the first '#' is still there.
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(GetParam().read(settings, nullptr), ERR_PARAM_1);
}

TEST_P(UsbStringRead, RepeatedReadsAndReleasesKeepWorking) {
    EXPECT_FALSE(ReadString().empty());
    const std::u16string first = ReadString();
    // The release drops what the link holds, and the next read must get it back by itself. The
    // short-lived object shows that destroying one instance does not take the string away from
    // another.
    settings.DllCleanUp();
    { DevSettings shortLived; }
    EXPECT_EQ(ReadString(), first);
    settings.DllCleanUp();
    settings.DllCleanUp();
    EXPECT_EQ(ReadString(), first);
}

INSTANTIATE_TEST_SUITE_P(Strings, UsbStringRead, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

// The pointer to member names the field of the simulated chip where the text must arrive, so one
// test body serves both strings.
struct WriteCase {
    const char* name;
    std::uint8_t subcode;
    std::function<int(DevSettings&, const char16_t*)> write;
    std::u16string Sim::ChipState::*stored;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

const WriteCase kWrites[] = {
    {"Manufacturer", NVRAM_MANUFACTURER_NAME,
     [](DevSettings& s, const char16_t* t) { return s.SetStringManufacturer(t); },
     &Sim::ChipState::manufacturer},
    {"Product", NVRAM_PRODUCT_NAME,
     [](DevSettings& s, const char16_t* t) { return s.SetStringDescriptor(t); },
     &Sim::ChipState::product},
};

class UsbStringWrite : public UsbStrings, public ::testing::WithParamInterface<WriteCase> {
protected:
    Report64 Expected(const std::u16string& text) const {
        Report64 r = Bytes({CMD_SET_NVRAM_PARAM, GetParam().subcode, 0, 0,
                            static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03});
        for (std::size_t k = 0; k < text.size(); ++k) {
            // The cast keeps the low byte of the unit; the high byte follows in the next position.
            r[6 + 2 * k] = static_cast<std::uint8_t>(text[k]);
            r[7 + 2 * k] = static_cast<std::uint8_t>(text[k] >> 8);
        }
        return r;
    }
};

TEST_P(UsbStringWrite, SendsTheDescriptorAndTheChipKeepsIt) {
    const WriteCase& c = GetParam();
    // A character outside the basic plane is two code units.
    const std::u16string texts[] = {u"", u"A", Units(29), std::u16string(27, u'x') + u"\U0001F600"};
    for (const std::u16string& text : texts) {
        sim.ClearEvents();
        ASSERT_EQ(c.write(settings, text.c_str()), 0);
        EXPECT_EQ(Sent(), std::vector<Report64>{Expected(text)});
        EXPECT_EQ(State().*c.stored, text);
    }
    // The events were cleared before each text, so this looks at the last one only.
    EXPECT_EQ(Sent()[0][4], 60);
    EXPECT_EQ(Sent()[0][62], 0x00);  // the low surrogate 0xDE00 in the last position
    EXPECT_EQ(Sent()[0][63], 0xDE);
}

TEST_P(UsbStringWrite, MoreThan29UnitsOrNoStringIsRefusedBeforeSending) {
    const WriteCase& c = GetParam();
    const std::u16string before = State().*c.stored;
    EXPECT_EQ(c.write(settings, Units(30).c_str()), ERR_PARAM_1);
    // Twenty-eight characters and a pair look like 29 characters but are 30 units; the limit
    // counts units.
    EXPECT_EQ(c.write(settings, (std::u16string(28, u'x') + u"\U0001F600").c_str()), ERR_PARAM_1);
    EXPECT_EQ(c.write(settings, std::u16string(300, u'x').c_str()), ERR_PARAM_1);
    EXPECT_EQ(c.write(settings, nullptr), ERR_PARAM_1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(State().*c.stored, before);
}

TEST_P(UsbStringWrite, AnswerChecks) {
    const WriteCase& c = GetParam();
    EditAnswer([](Report64& a) { a[0] = CMD_GET_NVRAM_PARAM; });
    EXPECT_EQ(c.write(settings, u"abc"), ERR_CMD_ECHO);
    StatusAt(0, 0xF7);
    // 0xF7 is passed on as a positive 247, so a caller cannot test only for negative results.
    EXPECT_EQ(c.write(settings, u"abc"), 247);
    Protect(ACCESS_PASSWD);  // the chip refuses
    EXPECT_EQ(c.write(settings, u"abc"), ERR_PASSWD_REQUIRED);
}

INSTANTIATE_TEST_SUITE_P(Strings, UsbStringWrite, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tarvik::Test
