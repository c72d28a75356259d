// The status mapping of the configuration exchanges and the extra exchanges of its access
// look-up for 0xFB.
#include "SettingsTest.h"

#include <functional>

namespace Tarvik::Test {
namespace {

class MapStatus : public SettingsTest {};

using Edit = std::function<void(Report64&)>;

struct LookUpCase {
    const char* name;
    std::uint8_t access;    // power-up access byte
    std::uint8_t attempts;  // password attempt count
    int editAt;             // the look-up exchange whose answer `edit` changes (0: power-up read,
    Edit edit;              // 1: chip status read), or -1 for none
    int result;
    Codes lookUp;  // the exchanges after the refused one
};

void PrintTo(const LookUpCase& c, std::ostream* os) { *os << c.name; }

Edit SetByte(std::size_t offset, std::uint8_t value) {
    return [=](Report64& a) { a[offset] = value; };
}

class MapStatusLookUp : public MapStatus, public ::testing::WithParamInterface<LookUpCase> {};

const LookUpCase kLookUps[] = {
    {"Locked", ACCESS_LOCKED, 9, -1, {}, ERR_DEV_LOCKED, {kReadPwrUpChip}},
    {"ProtectedSixAttempts",
     ACCESS_PASSWD,
     6,
     -1,
     {},
     ERR_PASSWD_BLOCKED,
     {kReadPwrUpChip, kChipStatus}},
    {"ProtectedFiveAttempts",
     ACCESS_PASSWD,
     5,
     -1,
     {},
     ERR_PASSWD_REQUIRED,
     {kReadPwrUpChip, kChipStatus}},
    {"ProtectedNoAttempts",
     ACCESS_PASSWD,
     0,
     -1,
     {},
     ERR_PASSWD_REQUIRED,
     {kReadPwrUpChip, kChipStatus}},
    {"Open", ACCESS_OPEN, 9, -1, {}, STATUS_ACCESS_REFUSED, {kReadPwrUpChip}},
    {"OtherAccessValue", 0x41, 9, -1, {}, STATUS_ACCESS_REFUSED, {kReadPwrUpChip}},
    {"LockedAndProtectedBits", 0xC0, 9, -1, {}, STATUS_ACCESS_REFUSED, {kReadPwrUpChip}},
    {"LookUpReadWrongSubcode",
     ACCESS_LOCKED,
     0,
     0,
     SetByte(2, 0x30),
     ERR_SUBCODE_ECHO,
     {kReadPwrUpChip}},
    {"LookUpReadWrongEcho", ACCESS_LOCKED, 0, 0, SetByte(0, 0x20), ERR_CMD_ECHO, {kReadPwrUpChip}},
    // A 0xFB met while the look-up runs is passed on and starts no second look-up.
    {"LookUpReadRefused",
     ACCESS_LOCKED,
     0,
     0,
     SetByte(1, STATUS_ACCESS_REFUSED),
     STATUS_ACCESS_REFUSED,
     {kReadPwrUpChip}},
    {"LookUpReadOtherStatus", ACCESS_LOCKED, 0, 0, SetByte(1, 0x09), 9, {kReadPwrUpChip}},
    {"StatusReadWrongEcho",
     ACCESS_PASSWD,
     0,
     1,
     SetByte(0, 0x11),
     ERR_CMD_ECHO,
     {kReadPwrUpChip, kChipStatus}},
    // The chip status read passes its status on unmapped.
    {"StatusReadRefused",
     ACCESS_PASSWD,
     0,
     1,
     SetByte(1, STATUS_ACCESS_REFUSED),
     STATUS_ACCESS_REFUSED,
     {kReadPwrUpChip, kChipStatus}},
};

// A refused current SPI read (one exchange), then what the look-up sends and decides.
TEST_P(MapStatusLookUp, RefusalIsExplainedByTheAccessByte) {
    const LookUpCase& c = GetParam();
    Protect(c.access, false, c.attempts);
    Connect();
    StatusAt(0, STATUS_ACCESS_REFUSED);
    if (c.editAt >= 0) {
        EditAnswerAt(c.editAt, c.edit);  // counted from the answer after the refused one
    }
    EXPECT_EQ(settings.GetSpiMode(CURRENT_SETTINGS_ONLY), c.result);
    Codes expected{kReadCurSpi};
    expected.insert(expected.end(), c.lookUp.begin(), c.lookUp.end());
    EXPECT_EQ(SentCodes(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MapStatusLookUp, ::testing::ValuesIn(kLookUps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MapStatus, OtherStatusBytesArePassedOnWithoutExtraExchanges) {
    Connect();
    for (std::uint8_t status : {0x01, 0xF7, 0xF8, 0xFC, 0xFD, 0xFF}) {
        sim.ClearEvents();
        StatusAt(0, status);
        EXPECT_EQ(settings.GetGpioDfltDirection(PWRUP_DEFAULTS_ONLY), status);
        EXPECT_EQ(SentCodes(), Codes{kReadPwrUpChip});
    }
}

TEST_F(MapStatus, SubcodeEchoIsCheckedBeforeTheStatus) {
    Protect(ACCESS_LOCKED);
    Connect();
    EditAnswer([](Report64& a) {
        a[1] = STATUS_ACCESS_REFUSED;
        a[2] = 0x10;
    });
    EXPECT_EQ(settings.GetGpioDfltOutput(PWRUP_DEFAULTS_ONLY), ERR_SUBCODE_ECHO);
    EXPECT_EQ(SentCodes(), Codes{kReadPwrUpChip});
}

TEST_F(MapStatus, CodesHandedOnAreNotMappedAgain) {
    Connect();
    sim.FailNext(chip, Access::Write, Outcome::Failed);
    EXPECT_EQ(settings.GetSpiBitRate(CURRENT_SETTINGS_ONLY), ERR_REPORT_WRITE);
    EditAnswer([](Report64& a) {
        a[0] = 0x40;
        a[1] = STATUS_ACCESS_REFUSED;
    });
    EXPECT_EQ(settings.GetSpiBitRate(CURRENT_SETTINGS_ONLY), ERR_CMD_ECHO);
    EXPECT_EQ(SentCodes(), Codes{kReadCurSpi});
}

// The chip's own refusals of power-up writes reach every configuration write the same way.
TEST_F(MapStatus, RefusedPowerUpWritesOfEveryBlock) {
    struct Write {
        const char* name;
        std::function<int(DevSettings&)> call;
        Codes before;  // what the call sends up to the refused write
    };
    const std::uint8_t pins[9] = {};
    const Write writes[] = {
        {"Spi",
         [](DevSettings& s) { return s.SetSpiBitRate(PWRUP_DEFAULTS_ONLY, 1); },
         {kReadPwrUpSpi, kWritePwrUpSpi}},
        {"Chip",
         [&](DevSettings& s) { return s.SetGpioConfig(PWRUP_DEFAULTS_ONLY, pins, 0, 0); },
         {kReadPwrUpChip, kWritePwrUpChip}},
        {"UsbKeys",
         [](DevSettings& s) { return s.SetVidPid(1, 2); },
         {kReadUsbKeys, kWriteUsbKeys}},
        {"Manufacturer",
         [](DevSettings& s) { return s.SetStringManufacturer(u"x"); },
         {CMD_SET_NVRAM_PARAM * 256 + NVRAM_MANUFACTURER_NAME}},
        {"Product",
         [](DevSettings& s) { return s.SetStringDescriptor(u"x"); },
         {CMD_SET_NVRAM_PARAM * 256 + NVRAM_PRODUCT_NAME}},
    };
    struct Lock {
        std::uint8_t access, attempts;
        int result;
        Codes lookUp;
    };
    const Lock locks[] = {
        {ACCESS_LOCKED, 0, ERR_DEV_LOCKED, {kReadPwrUpChip}},
        {ACCESS_PASSWD, 2, ERR_PASSWD_REQUIRED, {kReadPwrUpChip, kChipStatus}},
        {ACCESS_PASSWD, 6, ERR_PASSWD_BLOCKED, {kReadPwrUpChip, kChipStatus}},
    };
    Connect();
    for (const Lock& lock : locks) {
        Protect(lock.access, false, lock.attempts);
        for (const Write& w : writes) {
            sim.ClearEvents();
            EXPECT_EQ(w.call(settings), lock.result) << w.name << " " << int(lock.access);
            Codes expected = w.before;
            expected.insert(expected.end(), lock.lookUp.begin(), lock.lookUp.end());
            EXPECT_EQ(SentCodes(), expected) << w.name << " " << int(lock.access);
        }
    }
}

}  // namespace
}  // namespace Tarvik::Test
