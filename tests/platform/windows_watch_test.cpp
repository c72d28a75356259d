// The Windows backend's watch: its window registers for the HID class's device interface
// notifications, takes notices as the window gets them (identified through SetupAPI, or from
// the interface path where SetupAPI does not list it), and stops at once; and the chip watch on
// the system's own host.
#include "link/platform/WindowsHidHost.h"
#include "link/platform/WindowsInterfaceWatch.h"

#include <tarvik/Protocol.h>
#include <tarvik/watch/ChipWatch.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace Tarvik::Test {
namespace {

using detail::WindowsHidHost;
using detail::WindowsInterfaceWatch;

TEST(WindowsWatch, NoticesBecomeChangesAndAWakeEndsAWait) {
    WindowsHidHost host;
    std::unique_ptr<HidInterfaceWatch> watch = host.WatchHidInterfaces();
    ASSERT_NE(watch, nullptr);
    std::vector<HidInterfaceChange> changes;
    EXPECT_TRUE(watch->Wait(changes, 0));
    for (const HidInterfaceChange& c : changes) {
        EXPECT_TRUE(c.present && c.arrived);
    }
    auto* notified = dynamic_cast<WindowsInterfaceWatch*>(watch.get());
    ASSERT_NE(notified, nullptr) << "no notifications: the SetupAPI listing instead";

    const std::u16string path = u"\\\\?\\hid#vid_1234&pid_0042#7&1a2b3c&0&0000#{4d1e55b2}";
    notified->Notice(true, path);
    notified->Notice(false, path);
    changes.clear();
    ASSERT_TRUE(watch->Wait(changes, 10000));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].arrived);
    EXPECT_FALSE(changes[0].present);
    EXPECT_EQ(changes[0].path, path);
    EXPECT_EQ(changes[0].hardwareId, path) << "not listed: the path names the IDs";
    EXPECT_FALSE(changes[1].arrived);

    auto waiting = std::async(std::launch::async, [&] {
        std::vector<HidInterfaceChange> none;
        return watch->Wait(none, 60000);
    });
    watch->Wake();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
}

TEST(WindowsWatch, TheChipWatchRunsOnTheSystemsHostAndStops) {
    ChipWatch watch;
    ASSERT_EQ(watch.Start(0x1234, 0x0042), SUCCESS);
    EXPECT_NE(watch.Descriptor(), -1);
    ChipEvent event;
    EXPECT_EQ(watch.Next(event, 0), 0);
    EXPECT_EQ(watch.Stop(), SUCCESS);
}

}  // namespace
}  // namespace Tarvik::Test
