// Helpers for the configuration tests: the wire images of the two settings blocks as the tests
// expect them (offsets written here, independently of the library), the command sequences of
// each copy, and answer edits aimed at one exchange of a sequence.
#pragma once

#include "SimFixture.h"

#include <algorithm>
#include <cstring>

namespace Tarvik::Test {

// Command * 256 + sub-code, as CommandsWithParam gives them.
inline constexpr int kReadCurChip = CMD_GET_CHIP_SETTINGS * 256;
inline constexpr int kWriteCurChip = CMD_SET_CHIP_SETTINGS * 256;
inline constexpr int kReadPwrUpChip = CMD_GET_NVRAM_PARAM * 256 + NVRAM_CHIP_SETTINGS;
inline constexpr int kWritePwrUpChip = CMD_SET_NVRAM_PARAM * 256 + NVRAM_CHIP_SETTINGS;
inline constexpr int kReadCurSpi = CMD_GET_SPI_SETTINGS * 256;
inline constexpr int kWriteCurSpi = CMD_SET_SPI_SETTINGS * 256;
inline constexpr int kReadPwrUpSpi = CMD_GET_NVRAM_PARAM * 256 + NVRAM_SPI_SETTINGS;
inline constexpr int kWritePwrUpSpi = CMD_SET_NVRAM_PARAM * 256 + NVRAM_SPI_SETTINGS;
inline constexpr int kChipStatus = CMD_GET_CHIP_STATUS * 256;
inline constexpr int kSendPasswd = CMD_SEND_PASSWD * 256;
inline constexpr int kReadUsbKeys = CMD_GET_NVRAM_PARAM * 256 + NVRAM_USB_KEY_PARAMS;
inline constexpr int kWriteUsbKeys = CMD_SET_NVRAM_PARAM * 256 + NVRAM_USB_KEY_PARAMS;

using Codes = std::vector<int>;

// The four exchanges of one block.
struct BlockCodes {
    int readCur, writeCur, readPwrUp, writePwrUp;
};
inline constexpr BlockCodes kChipCodes{kReadCurChip, kWriteCurChip, kReadPwrUpChip,
                                       kWritePwrUpChip};
inline constexpr BlockCodes kSpiCodes{kReadCurSpi, kWriteCurSpi, kReadPwrUpSpi, kWritePwrUpSpi};

// What a get sends for `which`, and what a set sends.
inline Codes GetSequence(const BlockCodes& c, int which) {
    return which == CURRENT_SETTINGS_ONLY ? Codes{c.readCur} : Codes{c.readPwrUp};
}
inline Codes SetSequence(const BlockCodes& c, int which) {
    switch (which) {
    case CURRENT_SETTINGS_ONLY:
        return {c.readCur, c.writeCur};
    case PWRUP_DEFAULTS_ONLY:
        return {c.readPwrUp, c.writePwrUp};
    default:
        return {c.readCur, c.writeCur, c.readPwrUp, c.writePwrUp};
    }
}

// The chip settings block in a write request: pins at 4, output at 13, direction at 15, option
// byte at 17; the power-up write adds the access byte at 18 and the password at 19 to 26.
inline Report64 ChipWrite(int code, const Sim::ChipSettingsCopy& copy, std::uint8_t options,
                          const char* passwd = nullptr) {
    Report64 r{};
    r[0] = static_cast<std::uint8_t>(code >> 8);
    r[1] = static_cast<std::uint8_t>(code & 0xFF);
    std::copy(copy.pinDes.begin(), copy.pinDes.end(), r.begin() + 4);
    r[13] = static_cast<std::uint8_t>(copy.dfltOutput);
    r[14] = static_cast<std::uint8_t>(copy.dfltOutput >> 8);
    r[15] = static_cast<std::uint8_t>(copy.dfltDir);
    r[16] = static_cast<std::uint8_t>(copy.dfltDir >> 8);
    r[17] = options;
    if (code == kWritePwrUpChip) {
        r[18] = copy.accessCtrl;
        if (passwd != nullptr) {
            std::memcpy(r.data() + 19, passwd, std::min<std::size_t>(8, std::strlen(passwd)));
        }
    }
    return r;
}

// The SPI settings block in a write request; the data-to-CS delay (14) comes before the
// data-to-data delay (16).
inline Report64 SpiWrite(int code, const Sim::SpiSettingsCopy& s) {
    Report64 r{};
    r[0] = static_cast<std::uint8_t>(code >> 8);
    r[1] = static_cast<std::uint8_t>(code & 0xFF);
    for (int i = 0; i < 4; ++i) {
        r[4 + i] = static_cast<std::uint8_t>(s.bitRate >> (8 * i));
    }
    auto put = [&r](std::size_t at, std::uint16_t v) {
        r[at] = static_cast<std::uint8_t>(v);
        r[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put(8, s.idleCsVal);
    put(10, s.activeCsVal);
    put(12, s.csToDataDly);
    put(14, s.dataToCsDly);
    put(16, s.dataToDataDly);
    put(18, s.txferSize);
    r[20] = s.spiMd;
    return r;
}

class SettingsTest : public SimTest {
protected:
    Codes SentCodes() const { return CommandsWithParam(Sent()); }
    // `edit` changes the answer to the exchange `index` (0 = the next one) of what follows.
    template <typename Edit>
    void EditAnswerAt(int index, Edit edit) {
        if (index > 0) {
            EditAnswer([](Report64&) {}, index);
        }
        EditAnswer(edit);
    }
    void StatusAt(int index, std::uint8_t status) {
        EditAnswerAt(index, [status](Report64& a) { a[1] = status; });
    }
    // A chip whose power-up access byte is `access`, with the password "secret01" set.
    void Protect(std::uint8_t access, bool granted = false, std::uint8_t attempts = 0) {
        State().chipPowerUp.accessCtrl = access;
        std::memcpy(State().password.data(), "secret01", 8);
        State().accessGranted = granted;
        State().passwdAttempts = attempts;
    }
};

}  // namespace Tarvik::Test
