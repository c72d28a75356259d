// The selector rule and the read-modify-write order that every accessor of the GPIO
// configuration family and of the SPI settings family shares, checked for each member.
#include "SettingsTest.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>

namespace Tarvik::Test {
namespace {

// Runs the accessors listed in one table through the same checks of selector and exchange order.
// Each table entry wraps a call so that only the settings object and the selector stay open, and
// names the block codes from which the expected exchanges are built. The parameterised tests clear
// the simulator's events, make the call and compare the codes sent with that sequence. A filtered
// copy of the table feeds the setters to the failure test, while two plain tests cover refused
// arguments.
enum class Kind { Get, Set };

struct Member {
    const char* name;
    // Not owned. GetSequence and SetSequence turn this block's codes into the exchanges a call
    // must produce, so a wrong pointer here makes a correct accessor fail.
    const BlockCodes* block;
    Kind kind;
    // The int is the selector; the lambda fixes the accessor's other arguments, which lets
    // signatures of different lengths share one test body.
    std::function<int(DevSettings&, int)> call;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the bytes of the struct.
void PrintTo(const Member& m, std::ostream* os) { *os << m.name; }

// Out-arguments of the getters; their contents do not matter here.
std::uint8_t pins[9];
// At namespace scope the lambdas can write to these without capturing anything, and they outlive
// each call.
int i1, i2;
bool b1, b2;
std::uint8_t u8;
std::uint16_t w1, w2, w3, w4, w5, w6;
std::uint32_t u32;
const std::uint8_t kPins[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// Every member of both families; setters are given arguments that pass their own checks.
const Member kMembers[] = {
    {"GetAllChipSettings", &kChipCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetAllChipSettings(w, pins, &i1, &i2, &b1, &u8, &b2); }},
    {"SetAllChipSettings", &kChipCodes, Kind::Set,
     [](DevSettings& s, int w) { return s.SetAllChipSettings(w, kPins, 1, 2, true, 3, true); }},
    {"GetGpioPinDesignations", &kChipCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetGpioPinDesignations(w, pins); }},
    {"GetGpioDfltOutput", &kChipCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetGpioDfltOutput(w); }},
    {"GetGpioDfltDirection", &kChipCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetGpioDfltDirection(w); }},
    {"GetGpioConfig", &kChipCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetGpioConfig(w, pins, &i1, &i2); }},
    {"SetGpioConfig", &kChipCodes, Kind::Set,
     [](DevSettings& s, int w) { return s.SetGpioConfig(w, kPins, 1, 2); }},
    {"GetRmtWkupEnStatus", &kChipCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetRmtWkupEnStatus(w); }},
    {"SetRmtWkupEnStatus", &kChipCodes, Kind::Set,
     [](DevSettings& s, int w) { return s.SetRmtWkupEnStatus(w, true); }},
    {"GetInterruptPinMode", &kChipCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetInterruptPinMode(w); }},
    {"SetInterruptPinMode", &kChipCodes, Kind::Set,
     [](DevSettings& s, int w) { return s.SetInterruptPinMode(w, 4); }},
    {"GetSpiBusReleaseEnStatus", &kChipCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetSpiBusReleaseEnStatus(w); }},
    {"SetSpiBusReleaseEnStatus", &kChipCodes, Kind::Set,
     [](DevSettings& s, int w) { return s.SetSpiBusReleaseEnStatus(w, true); }},
    {"GetAllSpiSettings", &kSpiCodes, Kind::Get,
     [](DevSettings& s, int w) {
         return s.GetAllSpiSettings(w, &u32, &w1, &w2, &w3, &w4, &w5, &w6, &u8);
     }},
    {"SetAllSpiSettings", &kSpiCodes, Kind::Set,
     [](DevSettings& s, int w) { return s.SetAllSpiSettings(w, 500000, 1, 2, 3, 4, 5, 8, 3); }},
    {"GetSpiBitRate", &kSpiCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetSpiBitRate(w); }},
    {"SetSpiBitRate", &kSpiCodes, Kind::Set,
     [](DevSettings& s, int w) { return s.SetSpiBitRate(w, 12000000); }},
    {"GetSpiCsIdleValue", &kSpiCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetSpiCsIdleValue(w); }},
    {"GetSpiCsActiveValue", &kSpiCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetSpiCsActiveValue(w); }},
    {"GetSpiCsValues", &kSpiCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetSpiCsValues(w, &w1, &w2); }},
    {"SetSpiCsValues", &kSpiCodes, Kind::Set,
     [](DevSettings& s, int w) { return s.SetSpiCsValues(w, 7, 8); }},
    {"GetSpiDelayCsToData", &kSpiCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetSpiDelayCsToData(w); }},
    {"GetSpiDelayDataToData", &kSpiCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetSpiDelayDataToData(w); }},
    {"GetSpiDelayDataToCs", &kSpiCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetSpiDelayDataToCs(w); }},
    {"GetSpiDelays", &kSpiCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetSpiDelays(w, &w1, &w2, &w3); }},
    {"SetSpiDelays", &kSpiCodes, Kind::Set,
     [](DevSettings& s, int w) { return s.SetSpiDelays(w, 1, 2, 3); }},
    {"GetSpiTxferSize", &kSpiCodes, Kind::Get,
     [](DevSettings& s, int w) { return s.GetSpiTxferSize(w); }},
    {"SetSpiTxferSize", &kSpiCodes, Kind::Set,
     [](DevSettings& s, int w) { return s.SetSpiTxferSize(w, 16); }},
    {"GetSpiMode", &kSpiCodes, Kind::Get, [](DevSettings& s, int w) { return s.GetSpiMode(w); }},
    {"SetSpiMode", &kSpiCodes, Kind::Set, [](DevSettings& s, int w) { return s.SetSpiMode(w, 3); }},
};

class Family : public SettingsTest, public ::testing::WithParamInterface<Member> {};

// Valid selectors must give exactly the block's sequence, and the others must fail without a
// single report being sent.
TEST_P(Family, SelectorDecidesTheExchangesOrRefusesBeforeAny) {
    const Member& m = GetParam();
    Connect();
    // The list has both ends of int and the neighbours of each limit; 2 is the value that
    // separates setters from getters.
    for (int which : {INT_MIN, -1, 0, 1, 2, 3, 100, INT_MAX}) {
        // Without this, the exchanges of the previous selector would still be counted and the
        // comparisons below would fail.
        sim.ClearEvents();
        const int result = m.call(settings, which);
        // With which = 2 a getter gives 2 <= 1, so it must refuse, while a setter gives 2 <= 2 and
        // must run on both copies.
        const bool valid = which >= 0 && which <= (m.kind == Kind::Get ? 1 : 2);
        if (!valid) {
            EXPECT_EQ(result, ERR_PARAM_1) << which;
            EXPECT_TRUE(Sent().empty()) << which;
            continue;
        }
        // Not compared with 0, because getters such as GetSpiBitRate return the value itself as a
        // non-negative result.
        EXPECT_GE(result, 0) << which;
        EXPECT_EQ(SentCodes(),
                  m.kind == Kind::Get ? GetSequence(*m.block, which) : SetSequence(*m.block, which))
            << which;
    }
}

// GoogleTest builds the test names from these strings, so each name in the table must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Members, Family, ::testing::ValuesIn(kMembers),
                         [](const auto& info) { return std::string(info.param.name); });

// Filters by kind, so a setter added to the table joins the failure test without a second list to
// maintain.
std::vector<Member> Setters() {
    std::vector<Member> setters;
    std::copy_if(std::begin(kMembers), std::end(kMembers), std::back_inserter(setters),
                 [](const Member& m) { return m.kind == Kind::Set; });
    return setters;
}

// A suite of its own, so that it can be instantiated with setters alone; the tests registered
// under Family are not run again for it.
class FamilySetter : public Family {};

// A failure at any exchange of a set with BOTH ends the call there with that exchange's code.
TEST_P(FamilySetter, FirstFailureEndsTheCall) {
    const Member& m = GetParam();
    Connect();
    // Must hold at least four codes, since the loop below takes iterators up to begin() + 4.
    const Codes all = SetSequence(*m.block, BOTH);
    for (int failing = 0; failing < 4; ++failing) {
        sim.ClearEvents();
        StatusAt(failing, 0x07);  // passed on by the status mapping as 7
        EXPECT_EQ(m.call(settings, BOTH), 7) << failing;
        // With failing = 2 three codes are expected: the current read, the current write and the
        // power-up read that failed. Nothing may follow it.
        EXPECT_EQ(SentCodes(), Codes(all.begin(), all.begin() + failing + 1)) << failing;
    }
    sim.ClearEvents();
    sim.FailNext(chip, Access::Read, Outcome::Failed);
    EXPECT_EQ(m.call(settings, BOTH), ERR_REPORT_READ);  // a code handed on is not mapped again
    // The request had gone out before reading its answer failed, so the first code still counts as
    // sent.
    EXPECT_EQ(SentCodes(), Codes{all[0]});
}

INSTANTIATE_TEST_SUITE_P(Members, FamilySetter, ::testing::ValuesIn(Setters()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, MissingOutArgumentsAreRefusedAfterTheSelector) {
    Connect();
    // Each call in this test has a valid selector and one null pointer, so the null alone must
    // cause the refusal.
    EXPECT_EQ(settings.GetAllChipSettings(0, pins, &i1, &i2, &b1, nullptr, &b2), ERR_PARAM_1);
    EXPECT_EQ(settings.GetGpioPinDesignations(1, nullptr), ERR_PARAM_1);
    EXPECT_EQ(settings.GetGpioConfig(0, pins, nullptr, &i2), ERR_PARAM_1);
    EXPECT_EQ(settings.SetAllChipSettings(2, nullptr, 1, 2, true, 3, true), ERR_PARAM_1);
    EXPECT_EQ(settings.SetGpioConfig(0, nullptr, 1, 2), ERR_PARAM_1);
    EXPECT_EQ(settings.GetAllSpiSettings(1, &u32, &w1, &w2, &w3, &w4, &w5, nullptr, &u8),
              ERR_PARAM_1);
    EXPECT_EQ(settings.GetSpiCsValues(0, nullptr, &w2), ERR_PARAM_1);
    EXPECT_EQ(settings.GetSpiDelays(0, &w1, &w2, nullptr), ERR_PARAM_1);
    // Events are not cleared between the calls, so this one check covers them all.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SettingsTest, SelectorIsCheckedBeforeTheMembersOwnArgument) {
    Connect();
    // Mode 9 is out of range too and would give ERR_PARAM_2 with a valid selector; ERR_PARAM_1
    // therefore shows which check ran first.
    EXPECT_EQ(settings.SetInterruptPinMode(5, 9), ERR_PARAM_1);
    EXPECT_EQ(settings.SetSpiMode(5, 9), ERR_PARAM_1);
    EXPECT_EQ(settings.SetAllSpiSettings(-1, 0, 0, 0, 0, 0, 0, 0, 9), ERR_PARAM_1);
    // BOTH is a selector for setters only; a getter reports one copy per call.
    EXPECT_EQ(settings.GetGpioDfltOutput(BOTH), ERR_PARAM_1);
    EXPECT_EQ(settings.GetSpiTxferSize(BOTH), ERR_PARAM_1);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace Tarvik::Test
