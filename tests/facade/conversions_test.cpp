// The facade's conversions: narrow and wide text in and out, nine bytes in and out, the SPI
// transfer arrays and the 64-to-32-bit ID getters.
#include "FacadeFixture.h"
#include "NarrowText.h"

#include <functional>

namespace Tarvik::Test {
namespace {

using C = DllConstants;

// Shared by the tests that need no parameters. They either spell out the expected reports or run
// the native call first and compare records; the second way counts on Connect starting an empty
// record of what was sent.
class Conversions : public FacadeTest {};

// Narrow text in: the host's narrow text on the wire (UTF-8; on Windows the ANSI code page, as
// other Windows programs set passwords); absent text reaches the native method as a null pointer.

TEST_F(Conversions, PasswordGoesOutAsUtf8) {
    // The bytes expected below hold for code page 1252 on Windows and UTF-8 elsewhere, so the
    // comparison means nothing under another narrow encoding.
    TARVIK_SKIP_UNLESS_KNOWN_NARROW_TEXT();
    Connect();
    EXPECT_EQ(Functions().EnterAccessPasswd(u"p\u00e455w\u00f6rd"), 0);
#ifdef _WIN32
    // "pä55wörd" is eight bytes of code page 1252.
    EXPECT_EQ(Sent(), std::vector<Report64>{Bytes(
                          {CMD_SEND_PASSWD, 0, 0, 0, 'p', 0xE4, '5', '5', 'w', 0xF6, 'r', 'd'})});
#else
    // "pä55wörd" is ten UTF-8 bytes; the chip takes the first eight.
    EXPECT_EQ(Sent(), std::vector<Report64>{Bytes(
                          {CMD_SEND_PASSWD, 0, 0, 0, 'p', 0xC3, 0xA4, '5', '5', 'w', 0xC3, 0xB6})});
#endif
}

TEST_F(Conversions, AbsentPasswordIsANullPointer) {
    Connect();
    EXPECT_EQ(Functions().EnterAccessPasswd(std::nullopt), ERR_PARAM_1);
    EXPECT_TRUE(Sent().empty());
}

// Absent passwords of a change reach the native method as null pointers: the same exchanges
// and result as the native call with nulls (which disables protection).
TEST_F(Conversions, AbsentPasswordsOfAChangeActAsTheNativeCall) {
    State().chipPowerUp.accessCtrl = ACCESS_PASSWD;
    State().accessGranted = true;
    // The native call may change the chip, so its state is saved here and put back before the
    // facade's turn. Without that the two runs would start differently and their reports could not
    // be compared.
    const Sim::ChipState start = State();
    Connect();
    const int native = settings.SetNewPasswd(nullptr, nullptr);
    const std::vector<Report64> nativeSent = Sent();
    // Two empty records would compare equal and prove nothing, so the native call must have sent
    // something.
    ASSERT_FALSE(nativeSent.empty());
    State() = start;
    Connect();
    EXPECT_EQ(Settings().SetNewPasswd(std::nullopt, std::nullopt), native);
    EXPECT_EQ(Sent(), nativeSent);
}

// Unlike the test above, access is not marked as granted here. The result itself is not spelled
// out; what counts is that facade and native call agree on it and on every report.
TEST_F(Conversions, DisablingProtectionWithAbsentPasswordActsAsTheNativeCall) {
    State().chipPowerUp.accessCtrl = ACCESS_PASSWD;
    const Sim::ChipState start = State();
    Connect();
    const int native = settings.SetPasswdEnStatus(false, nullptr);
    const std::vector<Report64> nativeSent = Sent();
    State() = start;
    Connect();
    EXPECT_EQ(Settings().SetPasswdEnStatus(false, std::nullopt), native);
    EXPECT_EQ(Sent(), nativeSent);
}

// The old password is chosen to fill exactly eight bytes in either encoding, so the chip's whole
// password field can be compared without any padding or cut. The umlaut takes one byte in code
// page 1252 and two in UTF-8, hence the extra character in the Windows text.
TEST_F(Conversions, BothPasswordsOfAChangeGoOutAsUtf8) {
    TARVIK_SKIP_UNLESS_KNOWN_NARROW_TEXT();
    Connect();
#ifdef _WIN32
    const std::u16string old = u"\u00e4ltesPW!";  // eight bytes of code page 1252
    const std::array<std::uint8_t, 8> oldBytes{0xE4, 'l', 't', 'e', 's', 'P', 'W', '!'};
#else
    const std::u16string old = u"\u00e4ltesPW";  // eight UTF-8 bytes
    const std::array<std::uint8_t, 8> oldBytes{0xC3, 0xA4, 'l', 't', 'e', 's', 'P', 'W'};
#endif
    EXPECT_EQ(Settings().SetPasswdEnStatus(true, old), 0);
    EXPECT_EQ(State().password, oldBytes);
    // Access is withdrawn so that the change starts without it, whatever the first call left
    // behind. The old password then has to be converted to the same bytes again.
    State().accessGranted = false;
    EXPECT_EQ(Settings().SetNewPasswd(old, u"neues-PW"), 0);
    EXPECT_EQ(State().password,
              (std::array<std::uint8_t, 8>{'n', 'e', 'u', 'e', 's', '-', 'P', 'W'}));
}

// Wide text: UTF-16 code units both ways; a failed read gives absent text.

const std::u16string kNonBmp = u"Br\u00fccke \U0001F50C \u6a4b";

// One row per USB string. The member pointer lets a test plant or inspect the text in the
// simulated chip directly, without relying on the facade call under test.
struct WideString {
    const char* name;
    std::u16string Sim::ChipState::*field;
    std::function<Text(DevSettings_M&)> get;
    std::function<int(DevSettings_M&, const Text&)> set;  // null for the read-only serial number
};
// GoogleTest finds this by argument-dependent lookup; without it a failure would print the row as
// raw bytes.
void PrintTo(const WideString& row, std::ostream* os) { *os << row.name; }

// A new writable string belongs before Serial. The write suite takes every row but the last, and
// calling the empty setter of a read-only row would throw std::bad_function_call.
const WideString kWideStrings[] = {
    {"Manufacturer", &Sim::ChipState::manufacturer,
     [](DevSettings_M& s) { return s.GetStringManufacturer(); },
     [](DevSettings_M& s, const Text& t) { return s.SetStringManufacturer(t); }},
    {"Product", &Sim::ChipState::product, [](DevSettings_M& s) { return s.GetStringDescriptor(); },
     [](DevSettings_M& s, const Text& t) { return s.SetStringDescriptor(t); }},
    {"Serial", &Sim::ChipState::serial, [](DevSettings_M& s) { return s.GetSerialNumber(); },
     nullptr},
};

class WideText : public FacadeTest, public ::testing::WithParamInterface<WideString> {};

// The sample text holds U+1F50C, which is the surrogate pair D83D DD0C in UTF-16. Its 10
// characters are thus 11 code units, and a conversion that drops or merges one of them fails here.
TEST_P(WideText, ReadGivesTheChipsCodeUnits) {
    State().*GetParam().field = kNonBmp;
    EXPECT_EQ(GetParam().get(Settings()), Text(kNonBmp));
}

// Covers two ways to fail: no chip to reach, then a reachable chip whose answer times out. Both
// must give absent text, which a caller can tell from an empty string.
TEST_P(WideText, FailedReadGivesAbsentText) {
    sim.Unplug(chip);
    EXPECT_EQ(GetParam().get(Settings()), std::nullopt);
    sim.Plug(chip);
    Connect();
    // Set after Connect so that the fault is still pending when the getter reads.
    sim.FailNext(chip, Access::Read, Outcome::TimedOut);
    EXPECT_EQ(GetParam().get(Settings()), std::nullopt);
}

// A fixture of its own, because GoogleTest instantiates by fixture: the write tests can then run
// over the shorter list, and the read tests are not repeated for it.
class WideTextWrite : public WideText {};

TEST_P(WideTextWrite, RoundTripsCodeUnits) {
    EXPECT_EQ(GetParam().set(Settings(), kNonBmp), 0);
    // Looks at the chip itself before reading back. An error made alike in setter and getter, such
    // as swapped bytes, would otherwise cancel out.
    EXPECT_EQ(State().*GetParam().field, kNonBmp);
    EXPECT_EQ(GetParam().get(Settings()), Text(kNonBmp));
}

TEST_P(WideTextWrite, AbsentTextIsRefusedUnsent) {
    Connect();
    EXPECT_EQ(GetParam().set(Settings(), std::nullopt), ERR_PARAM_1);
    EXPECT_TRUE(Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryString, WideText, ::testing::ValuesIn(kWideStrings),
                         [](const auto& info) { return std::string(info.param.name); });
// The serial number, last in the table, is read only.
INSTANTIATE_TEST_SUITE_P(EveryWritableString, WideTextWrite,
                         ::testing::ValuesIn(std::begin(kWideStrings), std::end(kWideStrings) - 1),
                         [](const auto& info) { return std::string(info.param.name); });

// Narrow text out: the selected path decoded from the host's narrow text (a character that code
// page 1252 has not would not come back on Windows).

TEST(SelectedDevInfo, IsThePathAsText) {
    TARVIK_SKIP_UNLESS_KNOWN_NARROW_TEXT();
    Sim::SimHost sim;
#ifdef _WIN32
    const std::u16string path = u"sim://tarvik/Br\u00fccke-\u00e9";
#else
    const std::u16string path = u"sim://tarvik/Br\u00fccke-\U0001F50C";
#endif
    sim.AddChip(kVid, kPid, path, u"HID\\VID_1234&PID_0042");
    // Declared after the host and before the DevIO, so that destruction runs in reverse: the DevIO
    // goes first, then the host's installation, then the host.
    Sim::ScopedHost use(sim);
    DevIO io(kVid, kPid);
    // Before a connection the path is empty but present text, not absent text.
    EXPECT_EQ(io.Special->GetSelectedDevInfo(), Text(u""));
    ASSERT_TRUE(io.Settings->GetConnectionStatus());
    EXPECT_EQ(io.Special->GetSelectedDevInfo(), Text(path));
}

// Nine bytes in: only elements 0 to 8 are used; an absent or short array is refused unsent.

struct NineBytesIn {
    // Both calls of a row use the same fixed arguments apart from the pins, so a difference in the
    // reports can come only from how the facade hands the array over.
    const char* name;
    std::function<int(DevSettings_M&, const ByteArray&)> facade;
    std::function<int(DevSettings&, const std::uint8_t*)> native;
};
void PrintTo(const NineBytesIn& row, std::ostream* os) { *os << row.name; }

const NineBytesIn kNineBytesIn[] = {
    {"SetAllChipSettings",
     [](DevSettings_M& s, const ByteArray& pins) {
         return s.SetAllChipSettings(C::BOTH, pins, 0x0101, 0x00F0, true, 2, true);
     },
     [](DevSettings& s, const std::uint8_t* pins) {
         return s.SetAllChipSettings(C::BOTH, pins, 0x0101, 0x00F0, true, 2, true);
     }},
    {"SetGpioConfig",
     [](DevSettings_M& s, const ByteArray& pins) {
         return s.SetGpioConfig(C::PWRUP_DEFAULTS_ONLY, pins, 0x0003, 0x01F0);
     },
     [](DevSettings& s, const std::uint8_t* pins) {
         return s.SetGpioConfig(C::PWRUP_DEFAULTS_ONLY, pins, 0x0003, 0x01F0);
     }},
};

class NineIn : public FacadeTest, public ::testing::WithParamInterface<NineBytesIn> {};

TEST_P(NineIn, SendsTheFirstNineElements) {
    // Elements 9 to 11 carry 0xEE, a marker that is no pin value used here; it would show up in
    // the reports if the facade took its nine bytes from the wrong place.
    const std::vector<std::uint8_t> twelve{1, 2, 0, 1, 2, 0, 1, 2, 1, 0xEE, 0xEE, 0xEE};
    const Sim::ChipState start = State();
    Connect();
    const int native = GetParam().native(settings, twelve.data());
    const std::vector<Report64> nativeSent = Sent();
    ASSERT_FALSE(nativeSent.empty());

    State() = start;
    Connect();
    EXPECT_EQ(GetParam().facade(Settings(), twelve), native);
    EXPECT_EQ(Sent(), nativeSent);
}

TEST_P(NineIn, AbsentOrShortArrayIsRefusedUnsent) {
    Connect();
    // Absent, empty, and eight elements, which is one short of the nine needed.
    for (const ByteArray& pins : {ByteArray{}, ByteArray{std::vector<std::uint8_t>{}},
                                  ByteArray{std::vector<std::uint8_t>(8, 1)}}) {
        EXPECT_EQ(GetParam().facade(Settings(), pins), ERR_PARAM_1);
    }
    EXPECT_TRUE(Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, NineIn, ::testing::ValuesIn(kNineBytesIn),
                         [](const auto& info) { return std::string(info.param.name); });

// Nine bytes out: copied into elements 0 to 8 on success only.

TEST_F(Conversions, PinDesignationsFillTheFirstNineElements) {
    State().chipPowerUp.pinDes = {2, 1, 0, 2, 1, 0, 2, 1, 1};
    ByteArray pins{std::vector<std::uint8_t>(12, 0xEE)};
    EXPECT_EQ(Settings().GetGpioPinDesignations(C::PWRUP_DEFAULTS_ONLY, pins), 0);
    // The three trailing markers survive: the facade neither resizes the caller's array nor clears
    // what lies beyond the nine pins.
    EXPECT_EQ(*pins, (std::vector<std::uint8_t>{2, 1, 0, 2, 1, 0, 2, 1, 1, 0xEE, 0xEE, 0xEE}));
}

TEST_F(Conversions, PinDesignationsStayOnFailure) {
    // Nine different values, so that even a partial or shifted copy would be noticed.
    const std::vector<std::uint8_t> before{9, 8, 7, 6, 5, 4, 3, 2, 1};
    ByteArray pins{before};
    Connect();
    sim.FailNext(chip, Access::Read, Outcome::TimedOut);
    EXPECT_EQ(Settings().GetGpioPinDesignations(C::CURRENT_SETTINGS_ONLY, pins), ERR_REPORT_READ);
    // BOTH is meant for setters; a getter has to read one particular copy and refuses it.
    EXPECT_EQ(Settings().GetGpioPinDesignations(C::BOTH, pins), ERR_PARAM_1);
    EXPECT_EQ(*pins, before);
}

TEST_F(Conversions, PinDesignationsIntoAbsentOrShortArrayAreNotRead) {
    Connect();
    ByteArray absent;
    ByteArray shortArray{std::vector<std::uint8_t>(8, 0xEE)};
    EXPECT_EQ(Settings().GetGpioPinDesignations(C::CURRENT_SETTINGS_ONLY, absent), ERR_PARAM_1);
    EXPECT_EQ(Settings().GetGpioPinDesignations(C::CURRENT_SETTINGS_ONLY, shortArray), ERR_PARAM_1);
    EXPECT_EQ(absent, std::nullopt);
    // A short array is neither grown to nine elements nor partly filled.
    EXPECT_EQ(*shortArray, std::vector<std::uint8_t>(8, 0xEE));
    EXPECT_TRUE(Sent().empty());
}

// Transfer arrays: the receive copy is zero-filled and copied back whatever the result.

class Transfer : public FacadeTest {
protected:
    void SetUp() override {
        // The number of bytes moved comes from this chip setting, not from the length of the
        // arrays. The tests below all build on a transfer of 4 bytes.
        State().spiCurrent.txferSize = 4;
        sim.Chip(chip).Attach(std::make_shared<InvertingPeripheral>());
        Connect();
    }
    // The SPI chunk requests sent so far.
    int Chunks() const {
        int chunks = 0;
        for (const Report64& r : Sent()) {
            // A poll is the same command with zero in byte 1, so it must not be counted as a
            // chunk.
            chunks += r[0] == CMD_SPI_TXFER && r[1] != 0 ? 1 : 0;
        }
        return chunks;
    }
};

TEST_F(Transfer, ArraysLongerThanTheTransferKeepZerosBeyondIt) {
    const ByteArray dataTx{std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
    ByteArray dataRx{std::vector<std::uint8_t>(6, 0xEE)};
    EXPECT_EQ(Functions().TxferSpiData(dataTx, dataRx), 0);
    // The first four are the inverted bytes, 0x01 giving 0xFE. The last two were 0xEE and become 0
    // because the whole zero-filled copy is written back, not just the part transferred.
    EXPECT_EQ(*dataRx, (std::vector<std::uint8_t>{0xFE, 0xFD, 0xFC, 0xFB, 0, 0}));
    EXPECT_EQ(*dataTx, (std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
}

TEST_F(Transfer, OneArrayForBothDirectionsSendsWhatItHeld) {
    ByteArray data{std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40}};
    EXPECT_EQ(Functions().TxferSpiData(data, data), 0);
    // 0x10 comes back as 0xEF. If the caller's array were zeroed before sending, zeros would go
    // out and four 0xFF would return.
    EXPECT_EQ(*data, (std::vector<std::uint8_t>{0xEF, 0xDF, 0xCF, 0xBF}));
}

TEST_F(Transfer, ShortArrayIsRefusedAfterTheSettingsReadWithZerosBack) {
    const ByteArray four{std::vector<std::uint8_t>(4, 0x55)};
    const ByteArray three{std::vector<std::uint8_t>(3, 0x55)};
    const ByteArray none{std::vector<std::uint8_t>{}};
    for (const auto& [tx, rxLength] :
         {std::pair{three, 4}, std::pair{four, 3}, std::pair{none, 4}, std::pair{four, 0}}) {
        // Each round checks the complete list of its own commands, so the previous round's must be
        // gone.
        sim.ClearEvents();
        ByteArray dataRx{std::vector<std::uint8_t>(rxLength, 0xEE)};
        EXPECT_EQ(Functions().TxferSpiData(tx, dataRx), ERR_PARAM_1);
        EXPECT_EQ(*dataRx, std::vector<std::uint8_t>(rxLength, 0));
        // The required length is known only once the transfer size has been read, so this refusal
        // costs one command, unlike that of an absent array.
        EXPECT_EQ(Commands(Sent()), std::vector<int>{CMD_GET_SPI_SETTINGS});
    }
}

TEST_F(Transfer, AbsentArrayIsRefusedUnsentAndUntouched) {
    const ByteArray four{std::vector<std::uint8_t>(4, 0x55)};
    ByteArray dataRx{std::vector<std::uint8_t>(4, 0xEE)};
    ByteArray absent;
    EXPECT_EQ(Functions().TxferSpiData(std::nullopt, dataRx), ERR_PARAM_1);
    EXPECT_EQ(Functions().TxferSpiData(four, absent), ERR_PARAM_1);
    // An absent partner is noticed before the receive copy exists, so the array keeps its 0xEE
    // instead of turning to zeros.
    EXPECT_EQ(*dataRx, std::vector<std::uint8_t>(4, 0xEE));
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Transfer, FailureBeforeTheFirstChunkGivesZeros) {
    const ByteArray dataTx{std::vector<std::uint8_t>(4, 0x55)};
    ByteArray dataRx{std::vector<std::uint8_t>(4, 0xEE)};
    // The first read is the answer to the settings query, which precedes every chunk.
    sim.FailNext(chip, Access::Read, Outcome::TimedOut);
    EXPECT_EQ(Functions().TxferSpiData(dataTx, dataRx), ERR_REPORT_READ);
    EXPECT_EQ(*dataRx, std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(Chunks(), 0);
}

// 64 to 32 bits: an ID stays the ID, a failure the same return code.

TEST_F(Conversions, IdGettersNarrowToTheSameIdOrCode) {
    // Both IDs have bit 15 set. Narrowed through a signed 16-bit type, 0xFEDC would become -292
    // and look like an error code instead of 65244.
    State().usb.vid = 0xFEDC;
    State().usb.pid = 0x8001;
    EXPECT_EQ(Settings().GetVid(), 0xFEDC);
    EXPECT_EQ(Settings().GetPid(), 0x8001);
    sim.FailNext(chip, Access::Read, Outcome::TimedOut);
    EXPECT_EQ(Settings().GetVid(), ERR_REPORT_READ);
    sim.Unplug(chip);
    // With the chip gone the request itself cannot be written, hence a different code from the
    // timed-out read above.
    EXPECT_EQ(Settings().GetPid(), ERR_REPORT_WRITE);
}

}  // namespace
}  // namespace Tarvik::Test
