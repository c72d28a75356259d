// Chip status getters and the two bus commands: bytes out, bytes in.
#include "SimFixture.h"

namespace Tarvik::Test {
namespace {

// Each test connects to a simulated chip, plants bytes in its answer through EditAnswer, calls one
// DevFunctions method, and then compares the return value and, where the request matters, the log
// from Sent(). The parameterised test runs once per status field, as the getters differ only in
// the answer byte they pick. In every case byte 0 of the answer is the command echo and byte 1 the
// status, and a non-zero status is returned in place of the field.
class ChipStatus : public SimTest {};

using Getter = int (DevFunctions::*)();

struct FieldCase {
    const char* name;
    Getter getter;
    // Index into the whole answer report; bytes 0 and 1 are the echo and the status, so fields
    // start at 2.
    std::size_t answerOffset;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class ChipStatusField : public ChipStatus, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(ChipStatusField, ReturnsItsAnswerByteAndPassesStatusBytesOn) {
    const FieldCase& c = GetParam();
    Connect();
    // Distinct values in every byte, so that a field read from the wrong offset shows.
    auto answer = [](std::uint8_t status) {
        // Captured by copy, because the edit runs after the outer lambda has returned.
        return [status](Report64& a) {
            a[1] = status;
            for (std::size_t i = 2; i < 12; ++i) {
                // Byte i holds 0xA0 + i, so the getter for offset 4 must return 0xA4, which is
                // 164.
                a[i] = static_cast<std::uint8_t>(0xA0 + i);
            }
        };
    };
    EditAnswer(answer(0));
    EXPECT_EQ((functions.*c.getter)(), 0xA0 + static_cast<int>(c.answerOffset));
    // The field bytes are still filled in here, so a getter that skipped the status check would
    // return one of them instead of 248.
    EditAnswer(answer(0xF8));
    EXPECT_EQ((functions.*c.getter)(), 248);
    EXPECT_EQ(Sent(), std::vector<Report64>(2, Bytes({CMD_GET_CHIP_STATUS})));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ChipStatusField,
    ::testing::Values(FieldCase{"ExtReq", &DevFunctions::GetSpiBusRelExtReqStatus, 2},
                      FieldCase{"Owner", &DevFunctions::GetSpiBusCurOwner, 3},
                      FieldCase{"Attempts", &DevFunctions::GetPasswdAttmptCnt, 4},
                      FieldCase{"Access", &DevFunctions::GetPasswdAccessStatus, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChipStatus, AnswerEchoOfAnotherCommandIsRefused) {
    Connect();
    // Only the echo is changed; the status stays as the simulator set it, so the refusal comes
    // from byte 0 alone.
    EditAnswer([](Report64& a) { a[0] = 0x11; });
    EXPECT_EQ(functions.GetPasswdAttmptCnt(), ERR_CMD_ECHO);
}

TEST_F(ChipStatus, BusCommandsSendTheirCodeAndPassStatusOn) {
    Connect();
    EXPECT_EQ(functions.RequestSpiBusRel(), 0);
    EXPECT_EQ(functions.CancelSpiTxfer(), 0);
    EditAnswer([](Report64& a) { a[1] = 0x01; });
    EXPECT_EQ(functions.CancelSpiTxfer(), 1);
    EditAnswer([](Report64& a) { a[1] = 0xFB; });  // no access look-up outside configuration
    EXPECT_EQ(functions.RequestSpiBusRel(), 0xFB);
    // Four calls give four reports in call order: a command that got a non-zero status is not sent
    // again.
    EXPECT_EQ(Sent(),
              (std::vector<Report64>{Bytes({CMD_REQ_BUS_RELEASE}), Bytes({CMD_CANCEL_SPI_TXFER}),
                                     Bytes({CMD_CANCEL_SPI_TXFER}), Bytes({CMD_REQ_BUS_RELEASE})}));
}

}  // namespace
}  // namespace Tarvik::Test
