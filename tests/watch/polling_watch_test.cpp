// The watch that lists a host at an interval, on its own: what it makes of listings that differ,
// of a listing that fails, and of a Wake.
#include "link/platform/PollingInterfaceWatch.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::Test {
namespace {

using detail::PollingInterfaceWatch;

// Listings handed out one after the other (the last one again once they run out); an empty
// optional stands for a listing that fails.
class Listings {
public:
    explicit Listings(std::vector<std::optional<std::vector<HidInterfaceChange>>> all)
        : all_(std::move(all)) {}
    PollingInterfaceWatch::Lister Lister() {
        return [this](std::vector<HidInterfaceChange>& present) {
            const std::lock_guard<std::mutex> lock(mutex_);
            const auto& next = all_[std::min(taken_++, all_.size() - 1)];
            if (next) {
                present = *next;
            }
            return next.has_value();
        };
    }

private:
    std::mutex mutex_;
    std::vector<std::optional<std::vector<HidInterfaceChange>>> all_;
    std::size_t taken_ = 0;
};

HidInterfaceChange Node(const char16_t* path, const char16_t* serial) {
    HidInterfaceChange node;
    node.hardwareId = u"HID\\VID_1234&PID_0042";
    node.path = path;
    node.serial = serial;
    return node;
}

std::string Lines(const std::vector<HidInterfaceChange>& changes) {
    std::string text;
    for (const HidInterfaceChange& c : changes) {
        text += c.arrived ? (c.present ? "present " : "arrived ") : "departed ";
        text += std::string(c.path.begin(), c.path.end()) + "/" +
                std::string(c.serial.begin(), c.serial.end()) + "; ";
    }
    return text;
}

TEST(PollingWatch, ReportsTheDifferenceOfEachListingFromTheOneBefore) {
    Listings listings({
        std::vector{Node(u"a", u"1"), Node(u"b", u"2")},
        std::nullopt,                                     // failed: nobody went
        std::vector{Node(u"b", u"2")},                    // a went
        std::vector{Node(u"b", u"3"), Node(u"c", u"4")},  // b is another chip now; c came
    });
    PollingInterfaceWatch watch(listings.Lister(), 1);
    std::vector<HidInterfaceChange> changes;
    ASSERT_TRUE(watch.Wait(changes, 0));
    EXPECT_EQ(Lines(changes), "present a/1; present b/2; ");
    for (const char* expected : {"departed a/1; ", "departed b/2; arrived b/3; arrived c/4; "}) {
        changes.clear();
        ASSERT_TRUE(watch.Wait(changes, 10000));
        EXPECT_EQ(Lines(changes), expected);
    }
}

TEST(PollingWatch, AWakeEndsAWaitAtOnce) {
    Listings listings({std::vector<HidInterfaceChange>{}});
    PollingInterfaceWatch watch(listings.Lister(), 60000);  // no second listing in this test
    std::vector<HidInterfaceChange> changes;
    ASSERT_TRUE(watch.Wait(changes, 0));
    auto waiting = std::async(std::launch::async, [&] { return watch.Wait(changes, 60000); });
    watch.Wake();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(changes.empty());
    watch.Wake();  // before a Wait: that Wait returns at once
    EXPECT_TRUE(watch.Wait(changes, 60000));
}

}  // namespace
}  // namespace Tarvik::Test
