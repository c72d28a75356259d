// The table of return codes: every code named once, in order, with a meaning.
#include <tarvik/Protocol.h>
#include <tarvik/ReturnCodes.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace Tarvik {
namespace {

TEST(ReturnCodes, EveryCodeHasOneEntryWithNameAndMeaning) {
    std::set<int> seen;
    int previous = 1;
    for (const ReturnCodeInfo& info : ReturnCodes()) {
        EXPECT_TRUE(seen.insert(info.code).second) << info.code;
        EXPECT_LT(info.code, previous);
        previous = info.code;
        EXPECT_NE(std::string(info.name), "");
        EXPECT_NE(std::string(info.meaning), "");
    }
    // The link's, the Bridge's, the flash layer's and the chip watch's.
    EXPECT_EQ(seen.size(), 22u + 3u + 16u + 4u);
    ASSERT_NE(DescribeReturnCode(ERR_PASSWD_REQUIRED), nullptr);
    EXPECT_STREQ(DescribeReturnCode(ERR_PASSWD_REQUIRED)->name, "ERR_PASSWD_REQUIRED");
    EXPECT_EQ(DescribeReturnCode(-105), nullptr);
    EXPECT_EQ(DescribeReturnCode(248), nullptr);  // a chip status byte, not a return code
}

}  // namespace
}  // namespace Tarvik
