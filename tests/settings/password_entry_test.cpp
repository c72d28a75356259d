// Entering the access password: the eight bytes that travel, and the verdicts.
#include "SettingsTest.h"

namespace Tarvik::Test {
namespace {

// Drives EnterAccessPasswd against a simulated chip and compares both the returned code and the
// requests that went out. Most cases set up an answer or a protection state first, then call, then
// look at what the simulator recorded. The cases depend on the connection that SetUp opens.
class PasswordEntry : public SettingsTest {
protected:
    void SetUp() override { Connect(); }
};

TEST_F(PasswordEntry, SendsExactlyTheFirstEightBytes) {
    // The second string is two characters longer, yet both must give the same report, so 'i' and
    // 'j' never travel.
    for (const char* passwd : {"abcdefgh", "abcdefghij"}) {
        sim.ClearEvents();
        EXPECT_EQ(functions.EnterAccessPasswd(passwd), 0);
        EXPECT_EQ(Sent(), std::vector<Report64>{BytesAt({{0, CMD_SEND_PASSWD},
                                                         {4, 'a'},
                                                         {5, 'b'},
                                                         {6, 'c'},
                                                         {7, 'd'},
                                                         {8, 'e'},
                                                         {9, 'f'},
                                                         {10, 'g'},
                                                         {11, 'h'}})});
    }
}

TEST_F(PasswordEntry, ShortOrMissingPasswordSendsNothing) {
    // Seven characters are one short of the field, so the call is refused like an empty or null
    // one.
    EXPECT_EQ(functions.EnterAccessPasswd("abcdefg"), ERR_PARAM_1);
    EXPECT_EQ(functions.EnterAccessPasswd(""), ERR_PARAM_1);
    EXPECT_EQ(functions.EnterAccessPasswd(nullptr), ERR_PARAM_1);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(PasswordEntry, StatusBytesHaveTheirOwnMeaningAndNoLookUp) {
    const std::pair<std::uint8_t, int> cases[] = {{STATUS_ACCESS_REFUSED, ERR_PASSWD_BLOCKED},
                                                  {STATUS_PASSWD_FC, ERR_PASSWD_STATUS_FC},
                                                  {STATUS_PASSWD_FD, ERR_PASSWD_STATUS_FD},
                                                  {0x01, 1},
                                                  {0xF7, 0xF7}};
    for (const auto& [status, result] : cases) {
        StatusAt(0, status);
        EXPECT_EQ(functions.EnterAccessPasswd("abcdefgh"), result) << int(status);
    }
    // Five cases must leave exactly five password requests; a follow-up query to explain a status
    // would show here as an extra code.
    EXPECT_EQ(SentCodes(), Codes(std::size(cases), kSendPasswd));
    EditAnswer([](Report64& a) { a[0] = CMD_GET_CHIP_STATUS; });
    EXPECT_EQ(functions.EnterAccessPasswd("abcdefgh"), ERR_CMD_ECHO);
}

TEST_F(PasswordEntry, ChipCountsFailedAttemptsUntilItBlocks) {
    Protect(ACCESS_PASSWD);
    // Attempts 1 to 6 each raise the counter by one; the seventh call meets the block although it
    // sends another password.
    for (int attempt = 1; attempt <= 6; ++attempt) {
        EXPECT_EQ(functions.EnterAccessPasswd("wrong-pw"), ERR_PASSWD_STATUS_FD) << attempt;
        EXPECT_EQ(functions.GetPasswdAttmptCnt(), attempt);
    }
    EXPECT_EQ(functions.EnterAccessPasswd("secret01"), ERR_PASSWD_BLOCKED);
    EXPECT_EQ(functions.GetPasswdAccessStatus(), 0);
}

}  // namespace
}  // namespace Tarvik::Test
