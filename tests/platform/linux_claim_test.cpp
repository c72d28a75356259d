// The hidraw backend's claim, drain and write outcomes: a flock on the claimed descriptor's open
// file refuses every other open file of the node (another process's, or another host's in this
// one) until the descriptor is closed; a drain takes what is queued without waiting; a write
// that the kernel ends with its own time-out counts as timed out.
#include "ChipPeer.h"
#include "link/platform/LinuxHidHost.h"

#include <tarvik/HostDiagnostics.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace Tarvik::Test {
namespace {

using detail::LinuxHidHost;
using Access = HidHost::Access;
using Outcome = HidHost::Outcome;

class NodeClaims : public ::testing::Test {
protected:
    std::string node;
    std::u16string path;
    LinuxHidHost first;
    LinuxHidHost second;

    void SetUp() override {
        char pattern[] = "/tmp/tarvik-node-XXXXXX";
        const int fd = ::mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ::close(fd);
        node = pattern;
        path.assign(node.begin(), node.end());
    }
    void TearDown() override { ::unlink(node.c_str()); }
};

TEST_F(NodeClaims, SecondOpenFileOfAClaimedNodeIsRefusedUntilTheClaimantCloses) {
    const auto claimant = first.Open(path, Access::Write);
    const auto reader = first.Open(path, Access::Read);  // the link's second descriptor
    ASSERT_NE(claimant, HidHost::kInvalidHandle);
    ASSERT_NE(reader, HidHost::kInvalidHandle);
    EXPECT_TRUE(first.Claim(claimant, path));
    EXPECT_EQ(first.LastOpenError(), 0);

    const auto other = second.Open(path, Access::Write);
    ASSERT_NE(other, HidHost::kInvalidHandle);
    EXPECT_FALSE(second.Claim(other, path));
    EXPECT_EQ(second.LastOpenError(), kDeviceInUse);
    EXPECT_STREQ(DescribeOpenError(second.LastOpenError()), "in use by another process");

    first.Close(reader);  // the unclaimed descriptor holds nothing
    EXPECT_FALSE(second.Claim(other, path));
    first.Close(claimant);
    EXPECT_TRUE(second.Claim(other, path));
    EXPECT_EQ(second.LastOpenError(), 0);
    second.Close(other);
}

TEST(Drain, TakesWhatIsQueuedWithoutWaiting) {
    SocketPair pair;
    LinuxHidHost host;
    const auto handle = static_cast<HidHost::Handle>(pair.host);
    EXPECT_EQ(host.Drain(handle, 0), 0);
    HidHost::Report report{};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(::write(pair.peer, report.data(), 64), 64);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.Drain(handle, 0), 3);
    EXPECT_EQ(host.Drain(handle, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

struct WriteErrorCase {
    int error;
    Outcome outcome;
};

class WriteErrors : public ::testing::TestWithParam<WriteErrorCase> {};

TEST_P(WriteErrors, EndTheWriteAsTheLinkMustTreatIt) {
    EXPECT_EQ(LinuxHidHost::WriteFailure(GetParam().error), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Errno, WriteErrors,
                         ::testing::Values(WriteErrorCase{ETIMEDOUT, Outcome::TimedOut},
                                           WriteErrorCase{ENODEV, Outcome::Gone},
                                           WriteErrorCase{EIO, Outcome::Gone},
                                           WriteErrorCase{EPIPE, Outcome::Gone},
                                           WriteErrorCase{EINVAL, Outcome::Failed},
                                           WriteErrorCase{EAGAIN, Outcome::Failed}));

}  // namespace
}  // namespace Tarvik::Test
