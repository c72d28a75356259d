// The whole library over a system backend whose one interface has a simulated chip at its far
// end: one exchange, a time-out and a chip that goes away and comes back. The same cases run
// over every backend; each system's test file gives the peer that plugs a chip into its backend:
//
//   struct Peer {
//       using Host = ...;            // the backend, counting lists, opens and closes
//       struct Chip { ... };         // a plugged chip: its model (busOwner 7) and far end
//       static void Plug(Host&, Chip*);  // null: unplugged
//       static int Requests(Chip&);      // requests the chip has seen
//       static void DropNextAnswer(Chip&);
//       static void AwaitReconnect(Chip&);  // until the far end takes the next open
//       static void HangUp(Chip&);  // the far end goes away, at the latest at the next request
//       static constexpr int kHungUpResult;  // what the exchange meets when the chip hangs up
//   };
#pragma once

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>

#include <gtest/gtest.h>

#include <memory>

namespace Tarvik::Test {

inline constexpr std::uint16_t kLinkVid = 0x1234;
inline constexpr std::uint16_t kLinkPid = 0x0042;

template <typename Peer>
class LibraryOverBackend : public ::testing::Test {
protected:
    using Chip = typename Peer::Chip;

    typename Peer::Host host;
    std::unique_ptr<Chip> plugged = std::make_unique<Chip>();
    HidHost* previous = nullptr;

    void SetUp() override {
        Peer::Plug(host, plugged.get());
        previous = UseHidHost(&host);
    }
    void TearDown() override {
        DevSettings reset(0, 0);  // closes the link's handles on this host
        UseHidHost(previous);
        EXPECT_EQ(host.opens, host.closes) << "every handle closed once";
    }
    void Unplug() {
        Peer::Plug(host, nullptr);
        plugged.reset();
    }
    void PlugAgain() {
        plugged = std::make_unique<Chip>();
        Peer::Plug(host, plugged.get());
    }
};

TYPED_TEST_SUITE_P(LibraryOverBackend);

TYPED_TEST_P(LibraryOverBackend, OneExchangeReachesTheChipAndComesBack) {
    DevSettings settings(kLinkVid, kLinkPid);
    DevFunctions functions;
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 7);
    EXPECT_EQ(TypeParam::Requests(*this->plugged), 1);
    EXPECT_EQ(this->host.lists, 1);
    EXPECT_EQ(this->host.opens, 2);
}

TYPED_TEST_P(LibraryOverBackend, TimeOutDropsTheHandlesAndTheNextExchangeReconnects) {
    DevSettings settings(kLinkVid, kLinkPid);
    DevFunctions functions;
    ASSERT_TRUE(settings.GetConnectionStatus());
    TypeParam::DropNextAnswer(*this->plugged);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_READ);
    EXPECT_EQ(this->host.closes, this->host.opens);

    TypeParam::AwaitReconnect(*this->plugged);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 7);
    EXPECT_EQ(this->host.lists, 2);
    EXPECT_EQ(TypeParam::Requests(*this->plugged), 2);
}

TYPED_TEST_P(LibraryOverBackend, ChipThatGoesAwayIsDroppedAndFoundAgainWhenItComesBack) {
    DevSettings settings(kLinkVid, kLinkPid);
    DevFunctions functions;
    ASSERT_EQ(functions.GetSpiBusCurOwner(), 7);

    TypeParam::HangUp(*this->plugged);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), TypeParam::kHungUpResult);
    EXPECT_EQ(this->host.closes, this->host.opens);

    this->Unplug();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);  // nothing there

    this->PlugAgain();
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 7);
    EXPECT_EQ(TypeParam::Requests(*this->plugged), 1);
}

REGISTER_TYPED_TEST_SUITE_P(LibraryOverBackend, OneExchangeReachesTheChipAndComesBack,
                            TimeOutDropsTheHandlesAndTheNextExchangeReconnects,
                            ChipThatGoesAwayIsDroppedAndFoundAgainWhenItComesBack);

}  // namespace Tarvik::Test
