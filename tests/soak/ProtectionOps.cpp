// The soak's access-protection operations: passwords, their attempts and the permanent lock.
#include "Soak.h"

namespace Tarvik::Test {

// ---- Access protection ------------------------------------------------------------------------

Op Soak::MakeProtectionOp() {
    DevSettings& s = settings_;
    DevFunctions& f = functions_;
    static const std::string kPasswords[] = {"soakpass", "Tarvik-2026", "facade-pw"};
    const std::string passwd = kPasswords[Pick(rng_, 0, 2)];
    switch (Pick(rng_, 0, 5)) {
    case 0:
        return {"GetPasswdEnStatus",
                [&s] { return s.GetPasswdEnStatus(); },
                {},
                [](long long r, const ChipState& st) {
                    return r == (st.chipPowerUp.accessCtrl == ACCESS_PASSWD ? 1 : 0);
                }};
    case 1:
        return {"GetPermanentDevLockStatus",
                [&s] { return s.GetPermanentDevLockStatus(); },
                {},
                [](long long r, const ChipState& st) {
                    return r == (st.chipPowerUp.accessCtrl == ACCESS_LOCKED ? 1 : 0);
                }};
    case 2:
        return {"EnterAccessPasswd", [=, &f] { return f.EnterAccessPasswd(passwd.c_str()); }};
    case 3: {
        const bool on = Chance(rng_, 0.6);
        return {std::string("SetPasswdEnStatus(") + (on ? "on" : "off") + ")",
                [=, &s] { return s.SetPasswdEnStatus(on, passwd.c_str()); },
                [=](ChipState& st) {
                    st.chipPowerUp.options &= 0x1F;
                    st.chipPowerUp.accessCtrl = on ? ACCESS_PASSWD : ACCESS_OPEN;
                    st.password = on ? PasswordField(passwd) : std::array<std::uint8_t, 8>{};
                }};
    }
    case 4: {
        const bool disable = Chance(rng_, 0.3);
        const std::string current = kPasswords[Pick(rng_, 0, 2)];
        return {
            std::string("SetNewPasswd") + (disable ? "(disable)" : ""),
            [=, &s] { return s.SetNewPasswd(current.c_str(), disable ? nullptr : passwd.c_str()); },
            [=](ChipState& st) {
                st.chipPowerUp.options &= 0x1F;
                st.chipPowerUp.accessCtrl = disable ? ACCESS_OPEN : ACCESS_PASSWD;
                st.password = disable ? std::array<std::uint8_t, 8>{} : PasswordField(passwd);
            }};
    }
    default:
        // Rare: the lock is for good, until the chip is replaced (see HostEvent).
        if (!Chance(rng_, 0.05)) {
            return {"GetPasswdAttmptCnt",
                    [&f] { return f.GetPasswdAttmptCnt(); },
                    {},
                    [](long long r, const ChipState& st) { return r == st.passwdAttempts; }};
        }
        return {"SetPermanentDevLock", [&s] { return s.SetPermanentDevLock(); },
                [](ChipState& st) {
                    st.chipPowerUp.options &= 0x1F;
                    st.chipPowerUp.accessCtrl = ACCESS_LOCKED;
                    st.password.fill(0);
                }};
    }
}

}  // namespace Tarvik::Test
