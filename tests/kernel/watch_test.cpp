// The chip watch on the library's default host against chips emulated in the kernel: arrivals
// and departures with the serial number and node the kernel gives, a chip among other HID
// devices, a Bridge's chip that goes and comes back, and the delay of each event after the kernel's
// own uevent, measured over chips plugged and unplugged in a loop (printed as figures; the goal is
// 200 ms).
#include "GuestNodes.h"

#include <tarvik/Bridge.h>
#include <tarvik/Protocol.h>
#include <tarvik/watch/ChipWatch.h>

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Test::Guest {
namespace {

using Clock = std::chrono::steady_clock;

// One event as one side saw it: arrived (or departed), the node's name, when.
struct Seen {
    bool arrived;
    std::string node;  // "hidrawN"
    Clock::time_point at;
};

// Events of one side, waited for.
class Log {
public:
    void Add(Seen seen) {
        const std::lock_guard<std::mutex> lock(mutex_);
        all_.push_back(std::move(seen));
        changed_.notify_all();
    }
    // The first event of that kind and node from index `from` on, waiting up to 10 s.
    std::optional<Seen> Find(bool arrived, const std::string& node, std::size_t& from) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Seen> found;
        changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (std::size_t i = from; i < all_.size(); ++i) {
                if (all_[i].arrived == arrived && all_[i].node == node) {
                    found = all_[i];
                    from = i + 1;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> all_;
};

std::string NodeName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The kernel's own uevents for hidraw nodes, as a second listener on the kernel's group
// receives them: the reference the watch's events are measured against.
class KernelUevents {
public:
    explicit KernelUevents(Log& log) : log_(log) {
        fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 1;
        ok_ = fd_ >= 0 &&
              ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Listen(); });
    }
    ~KernelUevents() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(fd_);
        ::close(stop_);
    }
    bool Ok() const { return ok_; }

private:
    void Listen() {
        char buffer[8192];
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(p, 2, 1000) < 0 || (p[1].revents & POLLIN) != 0) {
                return;
            }
            if ((p[0].revents & POLLIN) == 0) {
                continue;
            }
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            const Clock::time_point at = Clock::now();
            if (n <= 0) {
                continue;
            }
            std::string action, subsystem, node;
            for (std::size_t i = 0; i < static_cast<std::size_t>(n);) {
                const std::string field(buffer + i);
                i += field.size() + 1;
                if (field.rfind("ACTION=", 0) == 0)
                    action = field.substr(7);
                if (field.rfind("SUBSYSTEM=", 0) == 0)
                    subsystem = field.substr(10);
                if (field.rfind("DEVNAME=", 0) == 0)
                    node = field.substr(8);
            }
            if (subsystem == "hidraw" && (action == "add" || action == "remove")) {
                log_.Add({action == "add", node, at});
            }
        }
    }

    Log& log_;
    int fd_ = -1;
    int stop_ = -1;
    bool ok_ = false;
    std::thread thread_;
};

// A watch whose events go into a log.
ChipWatch::Callback Into(Log& log, std::vector<ChipEvent>* events = nullptr,
                         std::mutex* eventsMutex = nullptr) {
    return [&log, events, eventsMutex](const ChipEvent& event) {
        if (events != nullptr) {
            const std::lock_guard<std::mutex> lock(*eventsMutex);
            events->push_back(event);
        }
        log.Add({event.kind == ChipEventKind::Arrived, NodeName(event.path), Clock::now()});
    };
}

std::unique_ptr<Sim::KernelChip> ChipWithSerial(const std::string& tag, const std::string& serial,
                                                std::uint16_t pid = kPid) {
    auto chip = MakeChip(tag, kVid, pid);
    chip->With([&](Sim::SimChip& c) { c.State().serial.assign(serial.begin(), serial.end()); });
    return chip;
}

TEST(GuestWatch, ChipsThatComeAndGoAreReportedWithTheSerialNumberAndNodeTheKernelGives) {
    auto present = ChipWithSerial("w-present", "WATCH-P");
    ASSERT_TRUE(PlugAndWait(*present));
    auto other = ChipWithSerial("w-other", "OTHER", kPid + 1);  // another product
    ASSERT_TRUE(PlugAndWait(*other));

    Log log;
    std::vector<ChipEvent> events;
    std::mutex eventsMutex;
    ChipWatch watch;
    ASSERT_EQ(watch.Start(kVid, kPid, Into(log, &events, &eventsMutex)), SUCCESS);
    std::size_t from = 0;
    const std::string presentNode = NodeName(FindNode(present->Phys())->devPath);
    ASSERT_TRUE(log.Find(true, presentNode, from));

    // Another product goes unreported (and makes room: the USB guest has two controllers).
    other->Unplug();
    ASSERT_TRUE(WaitForNoNode(other->Phys()));
    auto chip = ChipWithSerial("w-new", "WATCH-N");
    ASSERT_TRUE(PlugAndWait(*chip));
    const std::string node = NodeName(FindNode(chip->Phys())->devPath);
    ASSERT_TRUE(log.Find(true, node, from));
    chip->Unplug();
    ASSERT_TRUE(log.Find(false, node, from));
    present->Unplug();
    ASSERT_TRUE(log.Find(false, presentNode, from));
    watch.Stop();

    const std::lock_guard<std::mutex> lock(eventsMutex);
    ASSERT_EQ(events.size(), 4u);
    const std::string devPresent = "/dev/" + presentNode;
    const std::string devNew = "/dev/" + node;
    const std::vector<std::tuple<ChipEventKind, bool, std::string, std::string>> expected{
        {ChipEventKind::Arrived, true, "WATCH-P", devPresent},
        {ChipEventKind::Arrived, false, "WATCH-N", devNew},
        {ChipEventKind::Departed, false, "WATCH-N", devNew},
        {ChipEventKind::Departed, false, "WATCH-P", devPresent},
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(
            std::make_tuple(events[i].kind, events[i].present, events[i].serial, events[i].path),
            expected[i])
            << i;
        EXPECT_EQ(events[i].vid, kVid);
        EXPECT_EQ(events[i].pid, kPid);
    }
}

// A Bridge's chip unplugged and plugged again: the watch tells of its departure and its arrival
// (by the serial number it asked for), the Bridge returns the device errors meanwhile, and opened
// again by that serial number it reaches the chip, wherever the kernel put its node.
TEST(GuestWatch, AChipUnpluggedAndPluggedAgainInABridgesLifetimeIsSeenAndReconnectsBySerial) {
    auto chip = ChipWithSerial("w-bridge", "WATCH-B");
    chip->With([](Sim::SimChip& c) { c.State().busOwner = 4; });
    ASSERT_TRUE(PlugAndWait(*chip));
    Bridge bridge;
    ASSERT_EQ(bridge.OpenSerial(kVid, kPid, u"WATCH-B"), SUCCESS);
    ASSERT_EQ(bridge.GetSpiBusCurOwner(), 4);

    ChipWatch watch;
    ASSERT_EQ(watch.Start(kVid, kPid, ChipWatchOptions{false, "WATCH-B"}), SUCCESS);
    chip->Unplug();
    ChipEvent event;
    ASSERT_EQ(watch.Next(event, 10000), 1);
    EXPECT_EQ(event.kind, ChipEventKind::Departed);
    EXPECT_EQ(event.serial, "WATCH-B");
    EXPECT_LT(bridge.GetSpiBusCurOwner(), 0) << "the Bridge's chip has gone";

    ASSERT_TRUE(chip->Plug());
    ASSERT_EQ(watch.Next(event, 10000), 1);
    EXPECT_EQ(event.kind, ChipEventKind::Arrived);
    EXPECT_EQ(event.serial, "WATCH-B");
    // The node exists when the kernel tells of it; it opens once the HID device is bound.
    int opened = ERR_DEV_NOT_PRESENT;
    for (int tries = 0; tries < 100 && opened != SUCCESS; ++tries) {
        opened = bridge.OpenSerial(kVid, kPid, u"WATCH-B");
        if (opened != SUCCESS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_EQ(opened, SUCCESS);
    EXPECT_EQ(bridge.GetSpiBusCurOwner(), 4);
    EXPECT_EQ(NodeName(event.path), NodeName(FindNode(chip->Phys())->devPath));
    bridge.Close();
    chip->Unplug();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The delay of the watch's events after the kernel's uevents, chips plugged and unplugged in a
// loop (TARVIK_WATCH_CYCLES, 40 by default). Every event must come; the figures are printed.
TEST(GuestWatch, EventsFollowTheKernelsUeventsAsChipsComeAndGoInALoop) {
    const char* cyclesText = std::getenv("TARVIK_WATCH_CYCLES");
    const int cycles = cyclesText != nullptr ? std::atoi(cyclesText) : 40;
    Log kernel;
    Log ours;
    KernelUevents uevents(kernel);
    ASSERT_TRUE(uevents.Ok());
    ChipWatch watch;
    ASSERT_EQ(watch.Start(kVid, kPid, Into(ours), ChipWatchOptions{false, ""}), SUCCESS);
    auto chip = ChipWithSerial("w-loop", "WATCH-L");
    std::vector<double> arrivals;
    std::vector<double> departures;
    std::size_t kernelFrom = 0;
    std::size_t oursFrom = 0;
    // Each event is awaited before the next change: a chip that went before the watch could
    // read its identity in sysfs would be one the watch cannot name.
    for (int i = 0; i < cycles; ++i) {
        ASSERT_TRUE(PlugAndWait(*chip)) << "cycle " << i;
        const std::string node = NodeName(FindNode(chip->Phys())->devPath);
        for (const bool arrived : {true, false}) {
            if (!arrived) {
                chip->Unplug();
            }
            const auto k = kernel.Find(arrived, node, kernelFrom);
            const auto w = ours.Find(arrived, node, oursFrom);
            ASSERT_TRUE(k && w) << "cycle " << i << ": no " << (arrived ? "arrival" : "departure")
                                << " of " << node << (k ? " from the watch" : " from the kernel");
            const double ms = std::chrono::duration<double, std::milli>(w->at - k->at).count();
            (arrived ? arrivals : departures).push_back(ms);
        }
        ASSERT_TRUE(WaitForNoNode(chip->Phys()));
    }
    watch.Stop();
    for (const auto& [what, delays] :
         {std::pair{"arrival", arrivals}, std::pair{"departure", departures}}) {
        std::printf(
            "  watch: %s delay after the kernel's uevent: median %.2f ms, max %.2f ms "
            "(%zu chips)\n",
            what, Median(delays), *std::max_element(delays.begin(), delays.end()), delays.size());
    }
}

}  // namespace
}  // namespace Tarvik::Test::Guest
