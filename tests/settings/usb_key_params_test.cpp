// USB key parameters: the read and write layouts (fields at other offsets in each), the
// read-before-write of every setter and the decoding of the power options byte.
#include "SettingsTest.h"

namespace Tarvik::Test {
namespace {

// Exercises the four values that share one USB parameter block: vendor ID, product ID, power
// options and requested current. Every setter has to read the block first and send all four back,
// so the cases check that the untouched values in the write equal those the chip held. The getters
// are checked for decoding, for their results on failure and for what they leave in the caller's
// outputs.
class UsbKeyParams : public SettingsTest {
protected:
    void SetUp() override {
        // 0x60 has bits 6 and 5 set, which decodes to source 1 with remote wake-up; 0x7D is 125
        // units of 2 mA, or 250 mA.
        State().usb = {.vid = 0xBEEF, .pid = 0x0102, .pwrOptions = 0x60, .reqCurrent = 0x7D};
        Connect();
    }
    // The write request for the given block.
    static Report64 KeyWrite(std::uint16_t vid, std::uint16_t pid, std::uint8_t power,
                             std::uint8_t current) {
        // Both IDs go low byte first: 0xBEEF puts 0xEF at offset 4 and 0xBE at offset 5.
        return BytesAt({{0, CMD_SET_NVRAM_PARAM},
                        {1, NVRAM_USB_KEY_PARAMS},
                        {4, vid & 0xFF},
                        {5, vid >> 8},
                        {6, pid & 0xFF},
                        {7, pid >> 8},
                        {8, power},
                        {9, current}});
    }
    const Report64 read_ = Bytes({CMD_GET_NVRAM_PARAM, NVRAM_USB_KEY_PARAMS});
};

TEST_F(UsbKeyParams, SetVidPidSendsLowSixteenBitsAndRepeatsTheChipsPowerBytes) {
    // 0x12345 needs 17 bits. The bits above the low sixteen are dropped without an error, which
    // leaves 0x2345.
    ASSERT_EQ(settings.SetVidPid(0x12345, 1), 0);
    EXPECT_EQ(Sent(), (std::vector<Report64>{read_, KeyWrite(0x2345, 0x0001, 0x60, 0x7D)}));
    EXPECT_EQ(settings.GetVid(), 0x2345);
    EXPECT_EQ(settings.GetPid(), 1);
}

TEST_F(UsbKeyParams, GettersReadTheirFields) {
    EXPECT_EQ(settings.GetVid(), 0xBEEF);
    EXPECT_EQ(settings.GetPid(), 0x0102);
    std::uint32_t vid = 0, pid = 0;
    settings.GetVidPid(&vid, &pid);
    EXPECT_EQ(vid, 0xBEEFu);
    EXPECT_EQ(pid, 0x0102u);
    EXPECT_EQ(settings.GetReqdCurrentLd(), 250);
    // Four calls, four reads: GetVidPid takes both IDs from a single answer.
    EXPECT_EQ(Sent(), std::vector<Report64>(4, read_));
}

TEST_F(UsbKeyParams, PowerOptionsDecoding) {
    struct Case {
        std::uint8_t stored;
        int src, wkup;
    };
    // Bit 7 is looked at before bit 6, so 0xC0 gives source 0. With neither set the source is an
    // error, while the wake-up bit 0x20 is still reported by its own getter.
    const Case cases[] = {{0xC0, 0, 0},
                          {0x80, 0, 0},
                          {0xA0, 0, 1},
                          {0x40, 1, 0},
                          {0x7F, 1, 1},
                          {0x20, ERR_FIELD_VALUE, 1},
                          {0x1F, ERR_FIELD_VALUE, 0}};
    for (const Case& c : cases) {
        State().usb.pwrOptions = c.stored;
        EXPECT_EQ(settings.GetPwrConfigSrc(), c.src) << int(c.stored);
        EXPECT_EQ(settings.GetPwrConfigRmtWkupCpbl(), c.wkup) << int(c.stored);
        int src = 77;
        // Starts as the opposite of the expected value, so an output that was not written can be
        // told from one that was.
        bool wkup = c.wkup == 0;
        EXPECT_EQ(settings.GetPwrConfig(&src, &wkup), c.src < 0 ? c.src : 0) << int(c.stored);
        // Neither output is written when the byte says neither source.
        EXPECT_EQ(src, c.src < 0 ? 77 : c.src) << int(c.stored);
        EXPECT_EQ(wkup, c.src < 0 ? c.wkup == 0 : c.wkup == 1) << int(c.stored);
    }
}

TEST_F(UsbKeyParams, SetPwrConfigReplacesTheWholeByte) {
    // With all bits set beforehand, any old bit carried over into the new byte would show in the
    // sent value.
    State().usb.pwrOptions = 0xFF;
    struct Case {
        int src;
        bool wkup;
        std::uint8_t sent;
    };
    for (const Case& c :
         {Case{0, true, 0xA0}, Case{0, false, 0x80}, Case{1, true, 0x60}, Case{1, false, 0x40}}) {
        sim.ClearEvents();
        ASSERT_EQ(settings.SetPwrConfig(c.src, c.wkup), 0);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1], KeyWrite(0xBEEF, 0x0102, c.sent, 0x7D)) << c.src << c.wkup;
    }
    sim.ClearEvents();
    EXPECT_EQ(settings.SetPwrConfig(2, true), ERR_PARAM_1);
    EXPECT_EQ(settings.SetPwrConfig(-1, false), ERR_PARAM_1);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(UsbKeyParams, SetReqdCurrentLdTakesEvenMilliampsFrom100To500) {
    // The wire unit is 2 mA: 100 becomes 50 (0x32), 500 becomes 250 (0xFA) and 250 becomes 125
    // (0x7D).
    for (auto [ma, unit] : {std::pair{100, 0x32}, std::pair{500, 0xFA}, std::pair{250, 0x7D}}) {
        sim.ClearEvents();
        ASSERT_EQ(settings.SetReqdCurrentLd(ma), 0);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1], KeyWrite(0xBEEF, 0x0102, 0x60, static_cast<std::uint8_t>(unit))) << ma;
        EXPECT_EQ(settings.GetReqdCurrentLd(), ma);
    }
    sim.ClearEvents();
    // 98 and 502 are even but just outside the range; 99 and 101 are odd on either side of the
    // lower limit.
    for (int ma : {98, 99, 101, 502, 0, -2}) {
        EXPECT_EQ(settings.SetReqdCurrentLd(ma), ERR_PARAM_1) << ma;
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(UsbKeyParams, FailedReadWritesNothing) {
    // Without the read there is nothing to fill the other fields of the block with, so a setter
    // must stop there and return the read's status.
    const std::function<int()> setters[] = {
        [this] { return settings.SetVidPid(1, 2); },
        [this] { return settings.SetPwrConfig(1, true); },
        [this] { return settings.SetReqdCurrentLd(200); },
    };
    for (const auto& set : setters) {
        sim.ClearEvents();
        StatusAt(0, 0x03);
        EXPECT_EQ(set(), 3);
        EXPECT_EQ(Sent(), std::vector<Report64>{read_});
    }
    EXPECT_EQ(State().usb.vid, 0xBEEF);
}

TEST_F(UsbKeyParams, FailuresOfTheGetters) {
    EditAnswer([](Report64& a) { a[0] = CMD_SET_NVRAM_PARAM; });
    EXPECT_EQ(settings.GetVid(), ERR_CMD_ECHO);  // widened with its sign
    StatusAt(0, 0x05);
    EXPECT_EQ(settings.GetPid(), 5);
    Protect(ACCESS_LOCKED);
    StatusAt(0, STATUS_ACCESS_REFUSED);
    EXPECT_EQ(settings.GetVid(), ERR_DEV_LOCKED);
    // GetVidPid reports nothing: 0 and 0.
    std::uint32_t vid = 7, pid = 7;
    StatusAt(0, 0x05);
    settings.GetVidPid(&vid, &pid);
    EXPECT_EQ(vid, 0u);
    EXPECT_EQ(pid, 0u);
    int src = 9;
    // Starts as true, so the last check would catch a failed call that reset it to false.
    bool wkup = true;
    StatusAt(0, 0x05);
    EXPECT_EQ(settings.GetPwrConfig(&src, &wkup), 5);
    EXPECT_EQ(src, 9);
    EXPECT_TRUE(wkup);
}

TEST_F(UsbKeyParams, MissingOutArgumentsSendNothing) {
    std::uint32_t vid = 7;
    // With one pointer missing, the other output is not zeroed either, unlike after a failed read.
    settings.GetVidPid(&vid, nullptr);
    EXPECT_EQ(vid, 7u);
    bool wkup = false;
    EXPECT_EQ(settings.GetPwrConfig(nullptr, &wkup), ERR_PARAM_1);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(UsbKeyParams, RefusedWriteComesBackThroughTheStatusMapping) {
    Protect(ACCESS_PASSWD, false, 1);
    // Reading the chip settings shows that a password is needed, and the chip status is asked for
    // after that. The refused write leaves 0x7D in place.
    EXPECT_EQ(settings.SetReqdCurrentLd(300), ERR_PASSWD_REQUIRED);
    EXPECT_EQ(SentCodes(), (Codes{kReadUsbKeys, kWriteUsbKeys, kReadPwrUpChip, kChipStatus}));
    EXPECT_EQ(State().usb.reqCurrent, 0x7D);
}

}  // namespace
}  // namespace Tarvik::Test
