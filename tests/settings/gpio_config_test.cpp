// GPIO configuration: what each member reads from and writes into the chip settings block,
// byte by byte, and what each copy keeps.
#include "SettingsTest.h"

#include <functional>

namespace Tarvik::Test {
namespace {

// Checks GPIO configuration accessors against a simulated chip that holds a current and a power-up
// copy of the settings. The fixture fills both copies with different values before connecting, so
// a mix-up between them shows. Each setter case pairs a call with a function that makes the
// expected change on a plain copy of the fields; the parameterised tests compare that copy with
// the reports sent and with the simulator's state afterwards. The remaining tests cover decoding,
// option bits, the access byte and what a failure halfway leaves behind.
class GpioConfig : public SettingsTest {
protected:
    // Two copies that differ in every field, the power-up one protected (access granted so
    // that its writes are taken) and with option bits 5 to 7 set, which the reads drop.
    void SetUp() override {
        Sim::ChipSettingsCopy& cur = State().chipCurrent;
        cur.pinDes = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};
        cur.dfltOutput = 0x01A5;
        cur.dfltDir = 0x005A;
        // Interrupt mode 3 in bits 1 to 3 (3 << 1 = 0x06) plus the bus release bit 0x01, with
        // wake-up off.
        cur.options = 0x07;
        Sim::ChipSettingsCopy& pwr = State().chipPowerUp;
        pwr.pinDes = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29};
        pwr.dfltOutput = 0x0102;
        pwr.dfltDir = 0x0180;
        // The byte is 0xFC; once the reads drop bits 5 to 7 it counts as 0x1C.
        pwr.options = 0xE0 | 0x10 | 0x0C;  // bits 5-7, wake-up, mode 6
        Protect(ACCESS_PASSWD, /*granted=*/true);
        Connect();
    }
};

using Change = std::function<void(Sim::ChipSettingsCopy&)>;

// One setter call and its expected effect. The change is worked out apart from the accessor, so
// the same case can predict the result for either copy.
struct SetCase {
    const char* name;
    std::function<int(DevSettings&, int)> call;
    Change change;  // what the member does to a copy's fields (options as the reads mask them)
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

// None of these values occurs in either copy of the fixture, so a pin that was not written shows
// up.
const std::uint8_t kNewPins[9] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
void NewPins(Sim::ChipSettingsCopy& c) { std::copy(kNewPins, kNewPins + 9, c.pinDes.begin()); }
// Builds the change for a setter that owns only some option bits: mask to five bits, clear its own
// bits, then set the new ones. For IntPinMode4 on 0xFC that is 0x1C, then 0x10, then 0x18, so the
// wake-up bit survives.
auto Options(std::uint8_t clear, std::uint8_t set) {
    return [=](Sim::ChipSettingsCopy& c) {
        c.options = static_cast<std::uint8_t>(((c.options & 0x1F) & ~clear) | set);
    };
}

const SetCase kSetCases[] = {
    {"AllChipSettings",
     [](DevSettings& s, int w) {
         return s.SetAllChipSettings(w, kNewPins, 0x1234, 0x0155, true, 5, true);
     },
     [](Sim::ChipSettingsCopy& c) {
         NewPins(c);
         c.dfltOutput = 0x1234;
         c.dfltDir = 0x0155;
         // Mode 5 becomes 5 << 1 = 0x0A, which makes the whole byte 0x1B. It is assigned outright
         // because this setter owns all the option bits and keeps none of the old ones.
         c.options = 0x10 | 0x0A | 0x01;
     }},
    {"AllChipSettingsOff",
     [](DevSettings& s, int w) { return s.SetAllChipSettings(w, kNewPins, 0, 0, false, 0, false); },
     [](Sim::ChipSettingsCopy& c) {
         NewPins(c);
         c.dfltOutput = 0;
         c.dfltDir = 0;
         c.options = 0;
     }},
    // Interrupt modes of 8 or more keep their low three bits and touch no other option.
    {"AllChipSettingsMode8",
     [](DevSettings& s, int w) { return s.SetAllChipSettings(w, kNewPins, 1, 2, false, 8, false); },
     [](Sim::ChipSettingsCopy& c) {
         NewPins(c);
         c.dfltOutput = 1;
         c.dfltDir = 2;
         // The low three bits of 8 are zero. Shifted without the mask, 8 << 1 = 0x10 would switch
         // on remote wake-up.
         c.options = 0x00;
     }},
    {"AllChipSettingsMode13",
     [](DevSettings& s, int w) {
         return s.SetAllChipSettings(w, kNewPins, 1, 2, false, 13, false);
     },
     [](Sim::ChipSettingsCopy& c) {
         NewPins(c);
         c.dfltOutput = 1;
         c.dfltDir = 2;
         // 13 & 7 = 5, and 5 << 1 = 0x0A; without the mask the byte would be 0x1A, with wake-up
         // on.
         c.options = 0x0A;
     }},
    {"AllChipSettingsMode255",
     [](DevSettings& s, int w) {
         return s.SetAllChipSettings(w, kNewPins, 1, 2, false, 255, true);
     },
     [](Sim::ChipSettingsCopy& c) {
         NewPins(c);
         c.dfltOutput = 1;
         c.dfltDir = 2;
         // 255 & 7 = 7, which fills bits 1 to 3 as 0x0E, and the bus release flag adds 0x01.
         c.options = 0x0E | 0x01;
     }},
    // Default words are stored by their low 16 bits.
    {"GpioConfigWordsWrap",
     [](DevSettings& s, int w) { return s.SetGpioConfig(w, kNewPins, 65536, -1); },
     [](Sim::ChipSettingsCopy& c) {
         NewPins(c);
         // 65536 is 0x10000, whose low 16 bits are zero; -1 in the next field leaves 0xFFFF.
         c.dfltOutput = 0;
         c.dfltDir = 0xFFFF;
         // Neither clears nor sets an option, but still masks: the power-up byte 0xFC is written
         // back as 0x1C.
         Options(0, 0)(c);
     }},
    {"RmtWkupOn", [](DevSettings& s, int w) { return s.SetRmtWkupEnStatus(w, true); },
     Options(0x10, 0x10)},
    {"RmtWkupOff", [](DevSettings& s, int w) { return s.SetRmtWkupEnStatus(w, false); },
     Options(0x10, 0x00)},
    {"IntPinMode4", [](DevSettings& s, int w) { return s.SetInterruptPinMode(w, 4); },
     Options(0x0E, 0x08)},
    {"IntPinMode0", [](DevSettings& s, int w) { return s.SetInterruptPinMode(w, 0); },
     Options(0x0E, 0x00)},
    {"SpiBusRelOn", [](DevSettings& s, int w) { return s.SetSpiBusReleaseEnStatus(w, true); },
     Options(0x01, 0x01)},
    {"SpiBusRelOff", [](DevSettings& s, int w) { return s.SetSpiBusReleaseEnStatus(w, false); },
     Options(0x01, 0x00)},
};

class GpioConfigSet : public GpioConfig, public ::testing::WithParamInterface<SetCase> {};

// With BOTH each copy is read on its own and written back with its own values in every field
// the member does not own; the current write carries no access byte, the power-up write the
// byte as read and a zero password field.
TEST_P(GpioConfigSet, WritesItsFieldsAndEachCopysOwnRest) {
    const SetCase& c = GetParam();
    // Both copies are taken by value before the call, since the call changes the simulator's state
    // and the expectation must start from the old fields.
    Sim::ChipSettingsCopy cur = State().chipCurrent;
    Sim::ChipSettingsCopy pwr = State().chipPowerUp;
    c.change(cur);
    c.change(pwr);
    ASSERT_EQ(c.call(settings, BOTH), 0);
    const std::vector<Report64> sent = Sent();
    // An assertion rather than an expectation, because the indexing below would run past the end
    // of a shorter list.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], Bytes({CMD_GET_CHIP_SETTINGS}));
    EXPECT_EQ(sent[1], ChipWrite(kWriteCurChip, cur, cur.options));
    EXPECT_EQ(sent[2], Bytes({CMD_GET_NVRAM_PARAM, NVRAM_CHIP_SETTINGS}));
    EXPECT_EQ(sent[3], ChipWrite(kWritePwrUpChip, pwr, pwr.options));
    EXPECT_EQ(State().chipCurrent, cur);
    EXPECT_EQ(State().chipPowerUp, pwr);
    // The zero password field in the power-up write must leave the stored password as it was.
    EXPECT_EQ(State().password,
              (std::array<std::uint8_t, 8>{'s', 'e', 'c', 'r', 'e', 't', '0', '1'}));
}

TEST_P(GpioConfigSet, OneCopyLeavesTheOtherAlone) {
    const SetCase& c = GetParam();
    for (int which : {CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY}) {
        // Taken anew on each pass, because the first pass has already changed the current copy by
        // the time the power-up copy is tested.
        const Sim::ChipSettingsCopy cur = State().chipCurrent;
        const Sim::ChipSettingsCopy pwr = State().chipPowerUp;
        Sim::ChipSettingsCopy changed = which == CURRENT_SETTINGS_ONLY ? cur : pwr;
        c.change(changed);
        sim.ClearEvents();
        ASSERT_EQ(c.call(settings, which), 0);
        // The last report is the write; the read that supplies the fields to keep comes before it.
        EXPECT_EQ(Sent().back(),
                  ChipWrite(which == CURRENT_SETTINGS_ONLY ? kWriteCurChip : kWritePwrUpChip,
                            changed, changed.options));
        EXPECT_EQ(State().chipCurrent, which == CURRENT_SETTINGS_ONLY ? changed : cur);
        EXPECT_EQ(State().chipPowerUp, which == CURRENT_SETTINGS_ONLY ? pwr : changed);
    }
}

INSTANTIATE_TEST_SUITE_P(Members, GpioConfigSet, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpioConfig, InterruptPinModeOutsideZeroToFourIsRefused) {
    for (int mode : {-1, 5, 7, 8}) {
        EXPECT_EQ(settings.SetInterruptPinMode(CURRENT_SETTINGS_ONLY, mode), ERR_PARAM_2) << mode;
    }
    // Has to come before the accepted call below, which does send reports.
    EXPECT_TRUE(Sent().empty());
    // SetAllChipSettings takes modes 5 to 7, and they read back.
    ASSERT_EQ(settings.SetAllChipSettings(CURRENT_SETTINGS_ONLY, kNewPins, 0, 0, false, 5, false),
              0);
    // Offset 17 of the write holds the option byte: 5 << 1 = 0x0A with both flags off.
    EXPECT_EQ(Sent().back()[17], 0x0A);
    EXPECT_EQ(settings.GetInterruptPinMode(CURRENT_SETTINGS_ONLY), 5);
}

TEST_F(GpioConfig, OptionByteWithEveryBitSetGoesBackWithoutBitsFiveToSeven) {
    // Changed in the simulator after connecting; the setter picks it up because it reads the copy
    // again before writing.
    State().chipCurrent.options = 0xFF;
    ASSERT_EQ(settings.SetGpioConfig(CURRENT_SETTINGS_ONLY, kNewPins, 1, 2), 0);
    EXPECT_EQ(Sent().back()[17], 0x1F);
}

TEST_F(GpioConfig, CurrentWriteSendsNoAccessByteEvenWhenTheReadCarriedOne) {
    // The current read answers with the power-up access byte 0x40 at offset 18.
    ASSERT_EQ(settings.SetSpiBusReleaseEnStatus(CURRENT_SETTINGS_ONLY, true), 0);
    // Confirms the premise first: the answer to the read did carry the access byte, so the zero in
    // the write that follows was not simply copied from it.
    EXPECT_EQ(sim.Answers(chip)[0][18], ACCESS_PASSWD);
    EXPECT_EQ(Sent()[1][18], 0);
}

TEST_F(GpioConfig, GettersDecodeTheChosenCopy) {
    // Flags are ints here because the single-value getters return them as 0 or 1; the bool outputs
    // are compared through == 1.
    struct Expect {
        int output, dir, wkup, mode, rel;
        std::array<std::uint8_t, 9> pins;
    };
    // Option byte 0x07 decodes to wake-up 0, mode (0x07 & 0x0E) >> 1 = 3 and bus release 1.
    const Expect cur{0x01A5, 0x005A, 0, 3, 1, State().chipCurrent.pinDes};
    // Option byte 0xFC decodes to wake-up 1, mode (0xFC & 0x0E) >> 1 = 6 and bus release 0.
    const Expect pwr{0x0102, 0x0180, 1, 6, 0, State().chipPowerUp.pinDes};
    for (int which : {CURRENT_SETTINGS_ONLY, PWRUP_DEFAULTS_ONLY}) {
        const Expect& e = which == CURRENT_SETTINGS_ONLY ? cur : pwr;
        EXPECT_EQ(settings.GetGpioDfltOutput(which), e.output);
        EXPECT_EQ(settings.GetGpioDfltDirection(which), e.dir);
        EXPECT_EQ(settings.GetRmtWkupEnStatus(which), e.wkup);
        EXPECT_EQ(settings.GetInterruptPinMode(which), e.mode);
        EXPECT_EQ(settings.GetSpiBusReleaseEnStatus(which), e.rel);
        std::array<std::uint8_t, 9> pins{};
        ASSERT_EQ(settings.GetGpioPinDesignations(which, pins.data()), 0);
        EXPECT_EQ(pins, e.pins);
        int output = -1, dir = -1;
        // Reset before each getter, so that values left by the previous call cannot pass for
        // output of this one.
        pins = {};
        ASSERT_EQ(settings.GetGpioConfig(which, pins.data(), &output, &dir), 0);
        EXPECT_EQ(pins, e.pins);
        EXPECT_EQ(output, e.output);
        EXPECT_EQ(dir, e.dir);
        bool wkup = false, rel = false;
        std::uint8_t mode = 0xFF;
        pins = {};
        output = dir = -1;
        ASSERT_EQ(
            settings.GetAllChipSettings(which, pins.data(), &output, &dir, &wkup, &mode, &rel), 0);
        EXPECT_EQ(pins, e.pins);
        EXPECT_EQ(output, e.output);
        EXPECT_EQ(dir, e.dir);
        EXPECT_EQ(wkup, e.wkup == 1);
        EXPECT_EQ(mode, e.mode);
        EXPECT_EQ(rel, e.rel == 1);
    }
}

TEST_F(GpioConfig, FailedGetLeavesEveryOutputAsItWas) {
    EditAnswer([](Report64& a) { a[2] = 0x21; });  // wrong sub-code echo
    // The pins, both words and the mode start from values the power-up copy does not hold, so
    // storing any of them before the echo check would show.
    std::array<std::uint8_t, 9> pins;
    pins.fill(0x77);
    int output = 7, dir = 8;
    bool wkup = true, rel = false;
    std::uint8_t mode = 9;
    EXPECT_EQ(settings.GetAllChipSettings(PWRUP_DEFAULTS_ONLY, pins.data(), &output, &dir, &wkup,
                                          &mode, &rel),
              ERR_SUBCODE_ECHO);
    EXPECT_EQ(pins,
              (std::array<std::uint8_t, 9>{0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
    EXPECT_EQ(output, 7);
    EXPECT_EQ(dir, 8);
    EXPECT_TRUE(wkup);
    EXPECT_EQ(mode, 9);
    EXPECT_FALSE(rel);
}

TEST_F(GpioConfig, ChipStatusPassedOnSharesTheRangeOfValues) {
    // The status comes back as the result, in the same int that otherwise carries the default
    // output word.
    StatusAt(0, 0x05);
    EXPECT_EQ(settings.GetGpioDfltOutput(CURRENT_SETTINGS_ONLY), 5);
}

TEST_F(GpioConfig, FailureInTheCurrentHalfLeavesThePowerUpCopyUnread) {
    const Sim::ChipSettingsCopy pwr = State().chipPowerUp;
    StatusAt(1, 0x01);  // current write refused
    EXPECT_EQ(settings.SetGpioConfig(BOTH, kNewPins, 1, 2), 1);
    // The sequence stops at the refused write, so the power-up half is never started.
    EXPECT_EQ(SentCodes(), (Codes{kReadCurChip, kWriteCurChip}));
    EXPECT_EQ(State().chipPowerUp, pwr);
}

TEST_F(GpioConfig, FailureInThePowerUpHalfLeavesTheCurrentCopyChanged) {
    Protect(ACCESS_PASSWD, /*granted=*/false);  // the chip refuses power-up writes
    const Sim::ChipSettingsCopy pwr = State().chipPowerUp;
    EXPECT_EQ(settings.SetGpioConfig(BOTH, kNewPins, 1, 2), ERR_PASSWD_REQUIRED);
    // Four exchanges of the set, then two of the look-up that explains the refusal: the power-up
    // read gives the access byte and the chip status gives the password attempt count.
    EXPECT_EQ(SentCodes(), (Codes{kReadCurChip, kWriteCurChip, kReadPwrUpChip, kWritePwrUpChip,
                                  kReadPwrUpChip, kChipStatus}));
    // There is no rollback: the current copy keeps its new values although the call as a whole
    // reports an error.
    EXPECT_EQ(State().chipCurrent.pinDes[0], 0xA0);
    EXPECT_EQ(State().chipCurrent.dfltOutput, 1);
    EXPECT_EQ(State().chipPowerUp, pwr);

    sim.ClearEvents();
    // Index 2 is the third exchange after the clear, following the current read and the current
    // write.
    EditAnswerAt(2, [](Report64& a) { a[2] = 0x10; });  // power-up read: wrong sub-code echo
    EXPECT_EQ(settings.SetGpioConfig(BOTH, kNewPins, 3, 4), ERR_SUBCODE_ECHO);
    EXPECT_EQ(SentCodes(), (Codes{kReadCurChip, kWriteCurChip, kReadPwrUpChip}));
    // The current half was complete before the bad echo arrived, so the new word 3 replaces the 1
    // from the first call.
    EXPECT_EQ(State().chipCurrent.dfltOutput, 3);
    EXPECT_EQ(State().chipPowerUp, pwr);
}

}  // namespace
}  // namespace Tarvik::Test
