// Access protection: the states open, protected and locked, the exact exchanges of each move
// between them, and the password bytes that travel.
#include "SettingsTest.h"

#include <functional>

namespace Tarvik::Test {
namespace {

// Drives the settings calls for the password and the permanent lock against a simulated chip,
// checking three things: the returned code, the exact reports sent, and the access byte and
// password the chip ends up holding. Tests put the chip into a state by connecting to an open one
// and, where needed, calling Protect. The expected sequences start with a read of the power-up
// block, because the access byte in it decides what follows. Sent reports accumulate, so a test
// that makes several calls clears the events before checking a later one alone.
class AccessProtection : public SettingsTest {
protected:
    // The output value has two different bytes, sent as 0x23 at 13 and 0x01 at 14, and the pins
    // count down, so swapped bytes or shifted pins show up in a whole-report comparison.
    void SetUp() override {
        State().chipPowerUp.pinDes = {9, 8, 7, 6, 5, 4, 3, 2, 1};
        State().chipPowerUp.dfltOutput = 0x0123;
        State().chipPowerUp.options = 0x13;
        Connect();
    }
    // The power-up write of the block as set up, with `access` and `passwd`.
    Report64 PwrUpWrite(std::uint8_t access, const char* passwd) {
        // The block is taken from the chip's state at the time of this call, so only the access
        // byte and the password are set by the test. A null password leaves bytes 19 to 26 zero.
        Sim::ChipSettingsCopy copy = State().chipPowerUp;
        copy.accessCtrl = access;
        return ChipWrite(kWritePwrUpChip, copy, copy.options, passwd);
    }
    // Copies exactly eight bytes whatever the length of the text, so the argument must have at
    // least eight characters.
    static Report64 PasswdEntry(const char* passwd) {
        Report64 r = Bytes({CMD_SEND_PASSWD});
        std::memcpy(r.data() + 4, passwd, 8);
        return r;
    }
    std::array<std::uint8_t, 8> Password(const char* text) {
        std::array<std::uint8_t, 8> p{};
        std::memcpy(p.data(), text, 8);
        return p;
    }
};

// 0x41 and 0xC0 equal none of the three named states, so both getters must answer 0 for them,
// which a test for nonzero would not do.
TEST_F(AccessProtection, StatusGettersCompareTheAccessByteForEquality) {
    struct Case {
        std::uint8_t access;
        int locked, protectedByPasswd;
    };
    for (const Case& c : {Case{ACCESS_OPEN, 0, 0}, Case{ACCESS_PASSWD, 0, 1},
                          Case{ACCESS_LOCKED, 1, 0}, Case{0x41, 0, 0}, Case{0xC0, 0, 0}}) {
        State().chipPowerUp.accessCtrl = c.access;
        EXPECT_EQ(settings.GetPermanentDevLockStatus(), c.locked) << int(c.access);
        EXPECT_EQ(settings.GetPasswdEnStatus(), c.protectedByPasswd) << int(c.access);
    }
    // Five cases with two getters each make ten exchanges: a getter reads the chip every time and
    // keeps no earlier answer.
    EXPECT_EQ(SentCodes(), Codes(10, kReadPwrUpChip));
    // The chip still holds 0xC0 from the last case, which alone would give 0. The 1 is therefore
    // the edited status byte, handed back as the result.
    StatusAt(0, 0x01);
    EXPECT_EQ(settings.GetPasswdEnStatus(), 1);  // a status byte in the range of the result
}

TEST_F(AccessProtection, OpenChipTakesANewPasswordWithoutStatusOrEntry) {
    ASSERT_EQ(settings.SetNewPasswd("ignored!", "abcdefgh12"), 0);
    EXPECT_EQ(Sent(), (std::vector<Report64>{Bytes({CMD_GET_NVRAM_PARAM, NVRAM_CHIP_SETTINGS}),
                                             PwrUpWrite(ACCESS_PASSWD, "abcdefgh")}));
    EXPECT_EQ(State().chipPowerUp.accessCtrl, ACCESS_PASSWD);
    EXPECT_EQ(State().password, Password("abcdefgh"));
    // Entering the same ten characters sends the same eight, and they are accepted.
    sim.ClearEvents();
    EXPECT_EQ(functions.EnterAccessPasswd("abcdefgh12"), 0);
    EXPECT_EQ(Sent(), std::vector<Report64>{PasswdEntry("abcdefgh")});
    EXPECT_TRUE(State().accessGranted);
}

// One read more than SetNewPasswd needs on an open chip, which puts the write at index 2.
TEST_F(AccessProtection, EnablingReadsThePowerUpCopyTwice) {
    ASSERT_EQ(settings.SetPasswdEnStatus(true, "abcdefgh"), 0);
    EXPECT_EQ(SentCodes(), (Codes{kReadPwrUpChip, kReadPwrUpChip, kWritePwrUpChip}));
    EXPECT_EQ(Sent()[2], PwrUpWrite(ACCESS_PASSWD, "abcdefgh"));
    EXPECT_FALSE(State().accessGranted);  // enabling does not grant access
}

// The status query comes before the password entry because its answer decides whether an entry is
// needed and still possible. Two failed attempts are below the five that block it.
TEST_F(AccessProtection, ChangeOnAProtectedChipEntersTheCurrentPasswordFirst) {
    Protect(ACCESS_PASSWD, false, 2);
    ASSERT_EQ(settings.SetNewPasswd("secret01", "newpass1"), 0);
    EXPECT_EQ(Sent(), (std::vector<Report64>{Bytes({CMD_GET_NVRAM_PARAM, NVRAM_CHIP_SETTINGS}),
                                             Bytes({CMD_GET_CHIP_STATUS}), PasswdEntry("secret01"),
                                             PwrUpWrite(ACCESS_PASSWD, "newpass1")}));
    EXPECT_EQ(State().password, Password("newpass1"));
}

// With access already granted, the wrong current password is neither sent nor compared, and the
// change succeeds.
TEST_F(AccessProtection, ChangeWithAccessGrantedSendsNoPassword) {
    Protect(ACCESS_PASSWD, true);
    ASSERT_EQ(settings.SetNewPasswd("wrongpwd", "newpass1"), 0);
    EXPECT_EQ(SentCodes(), (Codes{kReadPwrUpChip, kChipStatus, kWritePwrUpChip}));
    EXPECT_EQ(State().password, Password("newpass1"));
}

// One refused password change: the failed attempts the chip has already counted, the current
// password offered (null for none), and the complete list of exchanges expected before the call
// gives up.
struct Refusal {
    const char* name;
    std::uint8_t attempts;
    const char* curPasswd;
    int result;
    Codes sent;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class AccessProtectionRefusal : public AccessProtection,
                                public ::testing::WithParamInterface<Refusal> {};

// A protected chip whose access has not been granted.
const Refusal kRefusals[] = {
    {"FiveAttemptsBlock", 5, "secret01", ERR_PASSWD_BLOCKED, {kReadPwrUpChip, kChipStatus}},
    {"WrongPassword",
     4,
     "wrongpwd",
     ERR_PASSWD_STATUS_FD,
     {kReadPwrUpChip, kChipStatus, kSendPasswd}},
    {"ShortCurrentPassword", 0, "secret0", ERR_PARAM_1, {kReadPwrUpChip, kChipStatus}},
    // Without a current password the write goes out and the chip refuses it.
    {"NoCurrentPassword",
     0,
     nullptr,
     ERR_PASSWD_REQUIRED,
     {kReadPwrUpChip, kChipStatus, kWritePwrUpChip, kReadPwrUpChip, kChipStatus}},
};

// The cases differ in how far the call gets. At five attempts it stops after the status query,
// while at four the password still goes out and the chip rejects it. A seven-character password is
// stopped by the library, so it costs no attempt. With none, the chip refuses the write, and the
// two exchanges after it find the reason.
TEST_P(AccessProtectionRefusal, LeavesThePasswordAsItWas) {
    const Refusal& r = GetParam();
    Protect(ACCESS_PASSWD, false, r.attempts);
    EXPECT_EQ(settings.SetNewPasswd(r.curPasswd, "newpass1"), r.result);
    EXPECT_EQ(SentCodes(), r.sent);
    EXPECT_EQ(State().password, Password("secret01"));
    EXPECT_EQ(State().chipPowerUp.accessCtrl, ACCESS_PASSWD);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessProtectionRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccessProtection, DisablingWritesOpenAndAZeroPasswordField) {
    Protect(ACCESS_PASSWD, true);
    ASSERT_EQ(settings.SetNewPasswd("secret01", nullptr), 0);
    EXPECT_EQ(SentCodes(), (Codes{kReadPwrUpChip, kChipStatus, kWritePwrUpChip}));
    EXPECT_EQ(Sent()[2], PwrUpWrite(ACCESS_OPEN, nullptr));
    EXPECT_EQ(State().chipPowerUp.accessCtrl, ACCESS_OPEN);

    // The first half left the chip open, so it is protected again to take the other way of
    // disabling. That way sends no status query, even on a protected chip.
    Protect(ACCESS_PASSWD, true);
    sim.ClearEvents();
    ASSERT_EQ(settings.SetPasswdEnStatus(false, "ignored"), 0);  // the password is not looked at
    EXPECT_EQ(Sent(), (std::vector<Report64>{Bytes({CMD_GET_NVRAM_PARAM, NVRAM_CHIP_SETTINGS}),
                                             PwrUpWrite(ACCESS_OPEN, nullptr)}));
}

TEST_F(AccessProtection, DisablingWithoutAccessIsRefusedByTheChip) {
    Protect(ACCESS_PASSWD, false, 1);
    EXPECT_EQ(settings.SetPasswdEnStatus(false, nullptr), ERR_PASSWD_REQUIRED);
    // After the refused write, the access byte is read again and then the chip status, and the
    // result code comes from these two answers.
    EXPECT_EQ(SentCodes(), (Codes{kReadPwrUpChip, kWritePwrUpChip, kReadPwrUpChip, kChipStatus}));
    EXPECT_EQ(State().chipPowerUp.accessCtrl, ACCESS_PASSWD);
}

TEST_F(AccessProtection, LockingWritesLockedWithEveryOtherFieldAsRead) {
    Protect(ACCESS_PASSWD, true);
    ASSERT_EQ(settings.SetPermanentDevLock(), 0);
    EXPECT_EQ(Sent(), (std::vector<Report64>{Bytes({CMD_GET_NVRAM_PARAM, NVRAM_CHIP_SETTINGS}),
                                             PwrUpWrite(ACCESS_LOCKED, nullptr)}));
    // Locked replaces protected in the same access byte, so the password getter now answers 0
    // although the chip was protected before.
    EXPECT_EQ(settings.GetPermanentDevLockStatus(), 1);
    EXPECT_EQ(settings.GetPasswdEnStatus(), 0);
    // Locked is for good: the chip refuses every power-up write, the library says why.
    sim.ClearEvents();
    EXPECT_EQ(settings.SetPermanentDevLock(), ERR_DEV_LOCKED);
    // Here the access byte alone explains the refusal, so no status query follows, unlike on a
    // protected chip.
    EXPECT_EQ(SentCodes(), (Codes{kReadPwrUpChip, kWritePwrUpChip, kReadPwrUpChip}));
}

// The lock is checked before a missing password: enabling with null gives ERR_DEV_LOCKED here but
// ERR_PARAM_2 on an open chip.
TEST_F(AccessProtection, LockedChipRefusesPasswordChangesWithoutWriting) {
    Protect(ACCESS_LOCKED);
    const std::function<int()> calls[] = {
        [this] { return settings.SetPasswdEnStatus(true, nullptr); },
        [this] { return settings.SetPasswdEnStatus(true, "abcdefgh"); },
        [this] { return settings.SetPasswdEnStatus(false, nullptr); },
        [this] { return settings.SetNewPasswd("secret01", "abcdefgh"); },
        [this] { return settings.SetNewPasswd(nullptr, nullptr); },
    };
    for (const auto& call : calls) {
        sim.ClearEvents();
        EXPECT_EQ(call(), ERR_DEV_LOCKED);
        EXPECT_EQ(SentCodes(), Codes{kReadPwrUpChip});
    }
}

// A null password is noticed only after the read, whereas one that is too short is refused before
// it.
TEST_F(AccessProtection, EnablingWithoutAPasswordIsRefusedAfterTheRead) {
    EXPECT_EQ(settings.SetPasswdEnStatus(true, nullptr), ERR_PARAM_2);
    EXPECT_EQ(SentCodes(), Codes{kReadPwrUpChip});
}

TEST_F(AccessProtection, NewPasswordShorterThanEightIsRefusedBeforeAnyExchange) {
    EXPECT_EQ(settings.SetNewPasswd("secret01", "1234567"), ERR_PARAM_2);
    EXPECT_EQ(settings.SetNewPasswd(nullptr, ""), ERR_PARAM_2);
    EXPECT_EQ(settings.SetPasswdEnStatus(true, "short"), ERR_PARAM_2);
    Protect(ACCESS_LOCKED);  // even before the lock is looked at
    EXPECT_EQ(settings.SetPasswdEnStatus(true, "1234567"), ERR_PARAM_2);
    // Events are not cleared between the calls, so this one check covers all four.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(AccessProtection, FailedReadsEndTheCallWithoutAWrite) {
    const std::function<int()> calls[] = {
        [this] { return settings.SetPermanentDevLock(); },
        [this] { return settings.SetPasswdEnStatus(true, "abcdefgh"); },
        [this] { return settings.SetPasswdEnStatus(false, nullptr); },
        [this] { return settings.SetNewPasswd(nullptr, "abcdefgh"); },
    };
    for (const auto& call : calls) {
        sim.ClearEvents();
        // The edit applies to one answer only, so it is queued anew for each call. Byte 2 of the
        // answer must repeat the requested sub-code, and zeroing it makes the read fail.
        EditAnswer([](Report64& a) { a[2] = 0; });
        EXPECT_EQ(call(), ERR_SUBCODE_ECHO);
        EXPECT_EQ(SentCodes(), Codes{kReadPwrUpChip});
    }
    // The chip status read of a change on a protected chip.
    Protect(ACCESS_PASSWD);
    sim.ClearEvents();
    // Index 1 lets the power-up read pass and hits the status query. Its code comes back
    // unchanged, and neither a password entry nor a write follows.
    StatusAt(1, 0x06);
    EXPECT_EQ(settings.SetNewPasswd("secret01", "abcdefgh"), 6);
    EXPECT_EQ(SentCodes(), (Codes{kReadPwrUpChip, kChipStatus}));
    EXPECT_EQ(State().chipPowerUp.accessCtrl, ACCESS_PASSWD);
}

// Open, protected, changed across a power cycle, open again, locked.
TEST_F(AccessProtection, LifeOfAChip) {
    ASSERT_EQ(settings.SetPasswdEnStatus(true, "first-pw"), 0);
    EXPECT_EQ(settings.GetPasswdEnStatus(), 1);
    sim.Chip(chip).PowerCycle();
    // Settings writes of the power-up copy now need the password.
    EXPECT_EQ(settings.SetSpiMode(PWRUP_DEFAULTS_ONLY, 1), ERR_PASSWD_REQUIRED);
    ASSERT_EQ(settings.SetNewPasswd("first-pw", "second-p"), 0);
    EXPECT_EQ(settings.SetSpiMode(PWRUP_DEFAULTS_ONLY, 1), 0);
    // The GPIO setters write the access byte back as read and keep the password.
    const std::uint8_t pins[9] = {};
    EXPECT_EQ(settings.SetGpioConfig(PWRUP_DEFAULTS_ONLY, pins, 0, 0), 0);
    EXPECT_EQ(State().chipPowerUp.accessCtrl, ACCESS_PASSWD);
    EXPECT_EQ(State().password, Password("second-p"));
    // Ends the granted access, so the password has to be entered again. The old one now fails, and
    // that single failed attempt does not keep the right one from working afterwards.
    sim.Chip(chip).PowerCycle();
    EXPECT_EQ(functions.EnterAccessPasswd("first-pw"), ERR_PASSWD_STATUS_FD);
    ASSERT_EQ(settings.SetNewPasswd("second-p", nullptr), 0);
    EXPECT_EQ(settings.GetPasswdEnStatus(), 0);
    ASSERT_EQ(settings.SetPermanentDevLock(), 0);
    EXPECT_EQ(settings.GetPermanentDevLockStatus(), 1);
    EXPECT_EQ(settings.SetNewPasswd(nullptr, "third-pw"), ERR_DEV_LOCKED);
    EXPECT_EQ(settings.SetSpiMode(PWRUP_DEFAULTS_ONLY, 2), ERR_DEV_LOCKED);
}

}  // namespace
}  // namespace Tarvik::Test
