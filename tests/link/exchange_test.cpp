// The checks every answer goes through, in their order: write, read, command echo, then the
// status treatment of the command.
#include "SimFixture.h"

namespace Tarvik::Test {
namespace {

class Exchange : public SimTest {};

TEST_F(Exchange, WrongEchoWinsOverAnyStatus) {
    Connect();
    for (std::uint8_t status : {0x00, 0xF8, 0xFB}) {
        EditAnswer([status](Report64& a) {
            a[0] = CMD_CANCEL_SPI_TXFER;
            a[1] = status;
        });
        EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_CMD_ECHO) << int(status);
    }
}

TEST_F(Exchange, EachCommandIsOneReportOutAndOneBackAndNothingIsRetried) {
    Connect();
    sim.FailNext(chip, Access::Read, Outcome::Failed);
    EXPECT_EQ(functions.RequestSpiBusRel(), ERR_REPORT_READ);
    EXPECT_EQ(Sent().size(), 1u);
}

}  // namespace
}  // namespace Tarvik::Test
