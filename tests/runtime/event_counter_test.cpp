// The interrupt pin's event counter.
#include "SimFixture.h"

namespace Tarvik::Test {
namespace {

// The counter is a 16-bit value in answer bytes 4 and 5, low byte first, returned as a
// non-negative int. The tests cover its decoding from a planted answer, the chip's own count, and
// then the failures: status bytes are returned unchanged, while a wrong echo and link faults give
// library error codes.
class EventCounter : public SimTest {
protected:
    void SetUp() override { Connect(); }
};

TEST_F(EventCounter, ReturnsTheCountLowByteFirstFromOffsetFour) {
    // Bytes 4 and 5 give 0x10 + 0x02 * 256 = 528; the bytes on either side are non-zero so that a
    // shifted read shows.
    EditAnswer([](Report64& a) {
        a[2] = 0x77;
        a[3] = 0x66;
        a[4] = 0x10;
        a[5] = 0x02;
        a[6] = 0x55;
    });
    EXPECT_EQ(functions.GetEvntCntFromIntPin(), 528);
    EXPECT_EQ(Sent(), std::vector<Report64>{Bytes({CMD_GET_EVENT_COUNT})});
}

TEST_F(EventCounter, ReadsTheChipsCountOverItsWholeRange) {
    // 0x0100 has only its high byte set, and 0xFFFF must come back as 65535, not as -1.
    for (std::uint16_t count : {0, 1, 0x0100, 0xFFFF}) {
        State().eventCount = count;
        EXPECT_EQ(functions.GetEvntCntFromIntPin(), count);
    }
}

TEST_F(EventCounter, PassesStatusBytesOnAndChecksTheEcho) {
    EditAnswer([](Report64& a) { a[1] = 0xF8; });
    EXPECT_EQ(functions.GetEvntCntFromIntPin(), 248);
    EditAnswer([](Report64& a) { a[1] = 0xFB; });
    EXPECT_EQ(functions.GetEvntCntFromIntPin(), 0xFB);
    EditAnswer([](Report64& a) { a[0] = CMD_CANCEL_SPI_TXFER; });
    EXPECT_EQ(functions.GetEvntCntFromIntPin(), ERR_CMD_ECHO);
    // The failed write ends the call before an answer is read; the next call gets past its write
    // and times out on the read.
    sim.FailNext(chip, Access::Write, Outcome::Failed);
    EXPECT_EQ(functions.GetEvntCntFromIntPin(), ERR_REPORT_WRITE);
    sim.FailNext(chip, Access::Read, Outcome::TimedOut);
    EXPECT_EQ(functions.GetEvntCntFromIntPin(), ERR_REPORT_READ);
}

}  // namespace
}  // namespace Tarvik::Test
