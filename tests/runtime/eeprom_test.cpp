// EEPROM bytes: request layout, the fixed status translations and the address echo.
#include "SimFixture.h"

namespace Tarvik::Test {
namespace {

// These tests run ReadEEProm and WriteEEProm against a connected simulated chip, mostly with an
// answer altered just before the call. Both methods check the link first, then the command echo,
// then the status; a read goes on to compare the echoed address before it returns the data byte.
// Unlike the chip status getters, they replace a non-zero status with one fixed error code per
// direction. The last test leaves the answers alone and goes through the chip's own memory.
class Eeprom : public SimTest {
protected:
    void SetUp() override { Connect(); }
};

// Builds an edit for a read answer; byte 0 is left alone, so the command echo stays valid and only
// status, address and data vary.
auto ReadAnswer(std::uint8_t status, std::uint8_t echo, std::uint8_t data) {
    return [=](Report64& a) {
        a[1] = status;
        a[2] = echo;
        a[3] = data;
    };
}

TEST_F(Eeprom, ReadSendsTheAddressAndReturnsTheByte) {
    EditAnswer(ReadAnswer(0, 7, 0xA5));
    EXPECT_EQ(functions.ReadEEProm(7), 165);
    EditAnswer(ReadAnswer(0, 255, 0x00));
    EXPECT_EQ(functions.ReadEEProm(255), 0);  // a zero byte is a value, not a failure
    EditAnswer(ReadAnswer(0, 0, 0xFF));
    EXPECT_EQ(functions.ReadEEProm(0), 255);
    EXPECT_EQ(Sent(),
              (std::vector<Report64>{Bytes({CMD_READ_EEPROM, 7}), Bytes({CMD_READ_EEPROM, 255}),
                                     Bytes({CMD_READ_EEPROM, 0})}));
}

TEST_F(Eeprom, ReadOfAnotherAddressIsRefused) {
    // The status is 0 and the data plausible, but address 8 answers a request for 7, so the byte
    // must not be returned.
    EditAnswer(ReadAnswer(0, 8, 0xA5));
    EXPECT_EQ(functions.ReadEEProm(7), ERR_EEPROM_ADDR_ECHO);
}

TEST_F(Eeprom, ReadStatusIsCheckedBeforeTheAddress) {
    for (std::uint8_t status : {0x01, 0x10, 0xF7, 0xF8, 0xFB, 0xFF}) {
        // The wrong address comes first and the right one second; the same code for both shows
        // that the status decides before the address is looked at.
        EditAnswer(ReadAnswer(status, 8, 0xA5));
        EXPECT_EQ(functions.ReadEEProm(7), ERR_EEPROM_READ) << int{status};
        EditAnswer(ReadAnswer(status, 7, 0xA5));
        EXPECT_EQ(functions.ReadEEProm(7), ERR_EEPROM_READ) << int{status};
    }
}

TEST_F(Eeprom, ReadChecksTheEchoFirstAndGivesLinkCodes) {
    // Both the echo and the status are wrong here, and the echo error must win.
    EditAnswer([](Report64& a) {
        a[0] = CMD_WRITE_EEPROM;
        a[1] = 0x01;
    });
    EXPECT_EQ(functions.ReadEEProm(7), ERR_CMD_ECHO);
    // The failure applies to one write only: the call after it gets its request out and fails at
    // the answer instead.
    sim.FailNext(chip, Access::Write, Outcome::Failed);
    EXPECT_EQ(functions.ReadEEProm(7), ERR_REPORT_WRITE);
    sim.FailNext(chip, Access::Read, Outcome::TimedOut);
    EXPECT_EQ(functions.ReadEEProm(7), ERR_REPORT_READ);
}

TEST_F(Eeprom, WriteSendsAddressAndContentAndIgnoresTheAnswersAddress) {
    // These bytes match neither the address nor the content of the first write, which must still
    // succeed.
    EditAnswer([](Report64& a) {
        a[2] = 0x12;
        a[3] = 0x34;
    });
    EXPECT_EQ(functions.WriteEEProm(255, 0), 0);
    EXPECT_EQ(functions.WriteEEProm(0, 0xFF), 0);
    EXPECT_EQ(Sent(), (std::vector<Report64>{Bytes({CMD_WRITE_EEPROM, 0xFF, 0x00}),
                                             Bytes({CMD_WRITE_EEPROM, 0x00, 0xFF})}));
}

TEST_F(Eeprom, WriteTurnsEveryStatusIntoEepromWrite) {
    for (std::uint8_t status : {0x01, 0x10, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFF}) {
        EditAnswer([status](Report64& a) { a[1] = status; });
        EXPECT_EQ(functions.WriteEEProm(1, 2), ERR_EEPROM_WRITE) << int{status};
    }
    EditAnswer([](Report64& a) { a[0] = CMD_READ_EEPROM; });
    EXPECT_EQ(functions.WriteEEProm(1, 2), ERR_CMD_ECHO);
}

TEST_F(Eeprom, EveryByteRoundTripsThroughTheChip) {
    // All 256 cells are written before any is read, so a write that lands in a wrong cell damages
    // a value checked later. Each address gets its own value, for example 255 at 0 and 0 at 255.
    for (int address = 0; address < 256; ++address) {
        ASSERT_EQ(functions.WriteEEProm(static_cast<std::uint8_t>(address),
                                        static_cast<std::uint8_t>(255 - address)),
                  0);
    }
    for (int address = 0; address < 256; ++address) {
        EXPECT_EQ(functions.ReadEEProm(static_cast<std::uint8_t>(address)), 255 - address);
    }
    // Looks into the chip directly, 255 - 10 = 245: an address mistake shared by write and read
    // would cancel out in the loop above.
    EXPECT_EQ(State().eeprom[10], 245);
}

}  // namespace
}  // namespace Tarvik::Test
