// Before any DevSettings(vendorID, productID) the link looks for vendor 0 and product 0 and
// selects nothing, so even a chip with those IDs is never reached.
#include "SimFixture.h"

namespace Tarvik::Test {
namespace {

TEST(UninitialisedLink, ExchangesFailWithReportWriteAndNothingIsSent) {
    Sim::SimHost sim;
    const auto zeroIds = sim.AddChip(0, 0);
    const auto other = sim.AddChip(kVid, kPid);
    Sim::ScopedHost use(sim);

    DevFunctions functions;
    DevSettings shortLived;  // the constructor without IDs does not initialise the link
    DevSpecial special;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
    EXPECT_FALSE(shortLived.GetConnectionStatus());
    EXPECT_EQ(special.GetSelectedDevNum(), 0);
    char path[256] = "x";
    EXPECT_EQ(special.GetSelectedDevInfo(path), 0);
    EXPECT_STREQ(path, "");
    EXPECT_TRUE(sim.Requests(zeroIds).empty());
    EXPECT_TRUE(sim.Requests(other).empty());
    EXPECT_GE(sim.Enumerations(), 2);  // each failed exchange cost a discovery pass
    EXPECT_TRUE(sim.Problems().empty());
}

}  // namespace
}  // namespace Tarvik::Test
