// SPI settings: what each member reads from and writes into the SPI settings block, byte by
// byte (with the data-to-CS delay on the wire before the data-to-data delay), and the mode checks.
#include "SettingsTest.h"

#include <functional>

namespace Tarvik::Test {
namespace {

// Checks the SPI setters and getters against two stored copies of the settings, the current one
// and the power-up one. A setter is expected to read a copy, change its own fields and write the
// whole block back, so the cases compare the written report as well as the state the chip ends
// with. The parameterised cases run a table of setters through the same two tests, and the single
// cases cover byte order, argument checks and failures in the middle of a call.
class SpiConfig : public SettingsTest {
protected:
    // Two copies that differ in every field, with every field distinct within a copy.
    void SetUp() override {
        // The two bytes of these words are equal, so byte order does not show here; the TxferSize
        // case with 0x0102 covers that.
        State().spiCurrent = {.bitRate = 0x00C35000,
                              .idleCsVal = 0x0101,
                              .activeCsVal = 0x0202,
                              .csToDataDly = 0x0303,
                              .dataToDataDly = 0x0404,
                              .dataToCsDly = 0x0505,
                              .txferSize = 0x0606,
                              .spiMd = 1};
        // The top bit is set on purpose: as an int this rate is -2147483647, which the getter test
        // relies on.
        State().spiPowerUp = {.bitRate = 0x80000001,
                              .idleCsVal = 0x1111,
                              .activeCsVal = 0x1212,
                              .csToDataDly = 0x1313,
                              .dataToDataDly = 0x1414,
                              .dataToCsDly = 0x1515,
                              .txferSize = 0x1616,
                              .spiMd = 2};
        Connect();
    }
};

using Sim::SpiSettingsCopy;

// Pairs a setter with its model: call runs the library with a copy selector, and change makes the
// same edit on a plain struct, which then serves as the expected block.
struct SetCase {
    const char* name;
    std::function<int(DevSettings&, int)> call;
    std::function<void(SpiSettingsCopy&)> change;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

const SetCase kSetCases[] = {
    {"All",
     [](DevSettings& s, int w) {
         // The selector is the first argument, which makes the mode the ninth; a bad mode is
         // therefore reported as ERR_PARAM_9.
         return s.SetAllSpiSettings(w, 1000000, 0xA1A1, 0xA2A2, 0xA3A3, 0xA4A4, 0xA5A5, 0xA6A6, 3);
     },
     [](SpiSettingsCopy& c) { c = {1000000, 0xA1A1, 0xA2A2, 0xA3A3, 0xA4A4, 0xA5A5, 0xA6A6, 3}; }},
    {"BitRate", [](DevSettings& s, int w) { return s.SetSpiBitRate(w, 0xFFFFFFFF); },
     [](SpiSettingsCopy& c) { c.bitRate = 0xFFFFFFFF; }},
    {"CsValues", [](DevSettings& s, int w) { return s.SetSpiCsValues(w, 0xB1B1, 0xB2B2); },
     [](SpiSettingsCopy& c) {
         c.idleCsVal = 0xB1B1;
         c.activeCsVal = 0xB2B2;
     }},
    {"Delays", [](DevSettings& s, int w) { return s.SetSpiDelays(w, 0xC1C1, 0xC2C2, 0xC3C3); },
     [](SpiSettingsCopy& c) {
         c.csToDataDly = 0xC1C1;
         c.dataToDataDly = 0xC2C2;
         c.dataToCsDly = 0xC3C3;
     }},
    {"TxferSize", [](DevSettings& s, int w) { return s.SetSpiTxferSize(w, 0x0102); },
     [](SpiSettingsCopy& c) { c.txferSize = 0x0102; }},
    {"Mode", [](DevSettings& s, int w) { return s.SetSpiMode(w, 3); },
     [](SpiSettingsCopy& c) { c.spiMd = 3; }},
};

class SpiConfigSet : public SpiConfig, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SpiConfigSet, WritesItsFieldsAndEachCopysOwnRest) {
    const SetCase& c = GetParam();
    SpiSettingsCopy cur = State().spiCurrent;
    SpiSettingsCopy pwr = State().spiPowerUp;
    // The same change goes into two different starting copies. If a setter wrote the current
    // copy's other fields into the power-up block, the second comparison would fail.
    c.change(cur);
    c.change(pwr);
    ASSERT_EQ(c.call(settings, BOTH), 0);
    EXPECT_EQ(Sent(),
              (std::vector<Report64>{Bytes({CMD_GET_SPI_SETTINGS}), SpiWrite(kWriteCurSpi, cur),
                                     Bytes({CMD_GET_NVRAM_PARAM, NVRAM_SPI_SETTINGS}),
                                     SpiWrite(kWritePwrUpSpi, pwr)}));
    EXPECT_EQ(State().spiCurrent, cur);
    EXPECT_EQ(State().spiPowerUp, pwr);
}

TEST_P(SpiConfigSet, OneCopyLeavesTheOtherAlone) {
    const SetCase& c = GetParam();
    // The state is taken afresh in each round, because the second round starts from what the first
    // one left on the chip.
    for (int which : {CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY}) {
        const SpiSettingsCopy cur = State().spiCurrent;
        const SpiSettingsCopy pwr = State().spiPowerUp;
        SpiSettingsCopy changed = which == CURRENT_SETTINGS_ONLY ? cur : pwr;
        c.change(changed);
        sim.ClearEvents();
        ASSERT_EQ(c.call(settings, which), 0);
        EXPECT_EQ(
            Sent().back(),
            SpiWrite(which == CURRENT_SETTINGS_ONLY ? kWriteCurSpi : kWritePwrUpSpi, changed));
        EXPECT_EQ(State().spiCurrent, which == CURRENT_SETTINGS_ONLY ? changed : cur);
        EXPECT_EQ(State().spiPowerUp, which == CURRENT_SETTINGS_ONLY ? pwr : changed);
    }
}

INSTANTIATE_TEST_SUITE_P(Members, SpiConfigSet, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpiConfig, DelaysTravelWithDataToCsFirst) {
    ASSERT_EQ(settings.SetSpiDelays(CURRENT_SETTINGS_ONLY, 1, 7, 5), 0);
    // Entry 0 is the read that comes before every change, entry 1 the write.
    const Report64 write = Sent()[1];
    EXPECT_EQ(write[12], 1);
    EXPECT_EQ(write[14], 5);  // data-to-CS
    EXPECT_EQ(write[15], 0);
    EXPECT_EQ(write[16], 7);  // data-to-data
    EXPECT_EQ(write[17], 0);
    // And back: 9 at offset 14 and 3 at offset 16.
    EditAnswer([](Report64& a) {
        // Offset 12 is not edited, so csToData still comes back as the 1 that was stored above.
        a[14] = 9;
        a[15] = 0;
        a[16] = 3;
        a[17] = 0;
    });
    std::uint16_t csToData = 0, dataToData = 0, dataToCs = 0;
    ASSERT_EQ(settings.GetSpiDelays(CURRENT_SETTINGS_ONLY, &csToData, &dataToData, &dataToCs), 0);
    EXPECT_EQ(csToData, 1);
    EXPECT_EQ(dataToData, 3);
    EXPECT_EQ(dataToCs, 9);
}

TEST_F(SpiConfig, GettersDecodeTheChosenCopy) {
    for (int which : {CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY}) {
        // A reference is enough, since the getters do not change the chip's state.
        const SpiSettingsCopy& e =
            which == CURRENT_SETTINGS_ONLY ? State().spiCurrent : State().spiPowerUp;
        // A bit rate of 2^31 or more comes back negative.
        EXPECT_EQ(settings.GetSpiBitRate(which), static_cast<int>(e.bitRate));
        EXPECT_EQ(settings.GetSpiCsIdleValue(which), e.idleCsVal);
        EXPECT_EQ(settings.GetSpiCsActiveValue(which), e.activeCsVal);
        EXPECT_EQ(settings.GetSpiDelayCsToData(which), e.csToDataDly);
        EXPECT_EQ(settings.GetSpiDelayDataToData(which), e.dataToDataDly);
        EXPECT_EQ(settings.GetSpiDelayDataToCs(which), e.dataToCsDly);
        EXPECT_EQ(settings.GetSpiTxferSize(which), e.txferSize);
        EXPECT_EQ(settings.GetSpiMode(which), e.spiMd);
        // Starts zeroed, so a field the getter failed to fill would differ from the stored copy,
        // where no field is 0.
        SpiSettingsCopy all{};
        ASSERT_EQ(settings.GetAllSpiSettings(which, &all.bitRate, &all.idleCsVal, &all.activeCsVal,
                                             &all.csToDataDly, &all.dataToDataDly, &all.dataToCsDly,
                                             &all.txferSize, &all.spiMd),
                  0);
        EXPECT_EQ(all, e);
        std::uint16_t idle = 0, active = 0;
        ASSERT_EQ(settings.GetSpiCsValues(which, &idle, &active), 0);
        EXPECT_EQ(idle, e.idleCsVal);
        EXPECT_EQ(active, e.activeCsVal);
    }
    EXPECT_LT(settings.GetSpiBitRate(PWRUP_DEFAULTS_ONLY), 0);
}

TEST_F(SpiConfig, ModeAboveThreeIsRefusedWithTheArgumentsPosition) {
    // Selector first, mode second: hence ERR_PARAM_2. The refusal comes before any exchange, which
    // the empty list below confirms.
    EXPECT_EQ(settings.SetSpiMode(CURRENT_SETTINGS_ONLY, 4), ERR_PARAM_2);
    EXPECT_EQ(settings.SetSpiMode(BOTH, 255), ERR_PARAM_2);
    EXPECT_EQ(settings.SetAllSpiSettings(CURRENT_SETTINGS_ONLY, 1, 2, 3, 4, 5, 6, 7, 4),
              ERR_PARAM_9);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(settings.SetSpiMode(CURRENT_SETTINGS_ONLY, 3), 0);
}

TEST_F(SpiConfig, ModeByteReadIsTakenAsItIs) {
    // The range check covers only the setter's argument. A 7 that is already on the chip is
    // returned, not turned into an error.
    State().spiCurrent.spiMd = 7;
    EXPECT_EQ(settings.GetSpiMode(CURRENT_SETTINGS_ONLY), 7);
}

TEST_F(SpiConfig, FailedGetLeavesItsOutputsAsTheyWere) {
    sim.FailNext(chip, Access::Read, Outcome::Failed);
    // Distinct non-zero starting values show whether a failed call wrote to any one of the
    // outputs.
    std::uint16_t a = 1, b = 2, c = 3;
    EXPECT_EQ(settings.GetSpiDelays(CURRENT_SETTINGS_ONLY, &a, &b, &c), ERR_REPORT_READ);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    sim.FailNext(chip, Access::Read, Outcome::Failed);
    EXPECT_EQ(settings.GetSpiMode(PWRUP_DEFAULTS_ONLY), ERR_REPORT_READ);
}

TEST_F(SpiConfig, PowerUpReadDoesNotCheckTheSubcodeEcho) {
    // Byte 2 of the answer no longer matches the request, and the stored size must be returned all
    // the same.
    EditAnswer([](Report64& a) { a[2] = 0x20; });
    EXPECT_EQ(settings.GetSpiTxferSize(PWRUP_DEFAULTS_ONLY), 0x1616);
}

TEST_F(SpiConfig, RefusedCurrentWriteEndsTheCallBeforeThePowerUpCopy) {
    const SpiSettingsCopy pwr = State().spiPowerUp;
    // Answer 0 belongs to the read, so index 1 puts the status on the write of the current copy.
    // The call returns that status, 2, and the power-up copy is not even read.
    StatusAt(1, 0x02);
    EXPECT_EQ(settings.SetSpiTxferSize(BOTH, 8), 2);
    EXPECT_EQ(SentCodes(), (Codes{kReadCurSpi, kWriteCurSpi}));
    EXPECT_EQ(State().spiPowerUp, pwr);
}

TEST_F(SpiConfig, RefusedPowerUpWriteLeavesTheCurrentCopyChanged) {
    // The lock stops the power-up write only. The last code in the list is the extra read by which
    // the refusal becomes ERR_DEV_LOCKED; the current copy written before it is not rolled back.
    Protect(ACCESS_LOCKED);
    const SpiSettingsCopy pwr = State().spiPowerUp;
    EXPECT_EQ(settings.SetSpiTxferSize(BOTH, 8), ERR_DEV_LOCKED);
    EXPECT_EQ(SentCodes(),
              (Codes{kReadCurSpi, kWriteCurSpi, kReadPwrUpSpi, kWritePwrUpSpi, kReadPwrUpChip}));
    EXPECT_EQ(State().spiCurrent.txferSize, 8);
    EXPECT_EQ(State().spiPowerUp, pwr);
}

}  // namespace
}  // namespace Tarvik::Test
