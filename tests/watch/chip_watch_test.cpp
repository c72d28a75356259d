// The chip watch against simulated chips: what it reports of chips present at its start, of
// chips that come and go (with the identity they arrived with), through its queue, its
// descriptor and its callback, how it stops and ends, and against a host that can only be
// listed.
#include <tarvik/Protocol.h>
#include <tarvik/TracingHidHost.h>
#include <tarvik/sim/SimHost.h>
#include <tarvik/watch/ChipWatch.h>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Test {
namespace {

using Sim::ScopedHost;
using Sim::SimHost;

constexpr std::uint16_t kVid = 0x1234;
constexpr std::uint16_t kPid = 0x0042;
// Long enough for any event of a simulated host, whose events are queued as they happen; only a
// failing test waits it out.
constexpr unsigned kPatienceMs = 10000;

// An event in one line, so that whole sequences compare at a glance.
std::string Line(const ChipEvent& e) {
    std::ostringstream line;
    line << ChipEventKindName(e.kind) << (e.present ? " present " : " ") << e.serial << " "
         << e.path;
    if (e.vid != kVid || e.pid != kPid) {
        line << " ids " << e.vid << ":" << e.pid;
    }
    if (e.dropped != 0) {
        line << " after " << e.dropped << " dropped";
    }
    return line.str();
}

// The events a queued watch has now, in lines.
std::vector<std::string> Queued(ChipWatch& watch) {
    std::vector<std::string> lines;
    ChipEvent event;
    while (watch.Next(event, 0) == 1) {
        lines.push_back(Line(event));
    }
    return lines;
}

// Whether the watch's descriptor is readable now.
bool Readable(const ChipWatch& watch) {
#ifdef _WIN32
    return WaitForSingleObject(reinterpret_cast<HANDLE>(watch.Descriptor()), 0) == WAIT_OBJECT_0;
#else
    pollfd p{static_cast<int>(watch.Descriptor()), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
#endif
}

class SimWatch : public ::testing::Test {
protected:
    SimHost sim;
    std::optional<ScopedHost> use{std::in_place, sim};
};

TEST_F(SimWatch, ReportsThePresentChipsBeforeStartReturnsAndOnlyThoseWithTheIds) {
    sim.AddChip(kVid, kPid);
    sim.AddChip(kVid, 0x0043);                            // another product
    sim.AddInterface(u"HID\\VID_1234&PID_0042", u"kbd");  // the IDs, but no chip behind: listed
    const auto gone = sim.AddChip(kVid, kPid);
    sim.Unplug(gone);
    sim.AddChip(kVid, kPid, u"usb/7", u"HID\\VID_1234&PID_0042&MI_01");

    ChipWatch watch;
    ASSERT_EQ(watch.Start(kVid, kPid), SUCCESS);
    EXPECT_TRUE(watch.Running());
    EXPECT_TRUE(Readable(watch));
    EXPECT_EQ(Queued(watch), (std::vector<std::string>{
                                 "arrived present TV000001 sim://tarvik/0",
                                 "arrived present  kbd",
                                 "arrived present TV000005 usb/7",
                             }));
    EXPECT_FALSE(Readable(watch));
    ChipEvent event;
    EXPECT_EQ(watch.Next(event, 0), 0);
    EXPECT_EQ(sim.Events().size(), 0u) << "the watch crosses nothing at the seam";

    ChipWatch quiet;
    ASSERT_EQ(quiet.Start(kVid, kPid, ChipWatchOptions{false, ""}), SUCCESS);
    EXPECT_TRUE(Queued(quiet).empty());
    ChipWatch one;
    ASSERT_EQ(one.Start(kVid, kPid, ChipWatchOptions{true, "TV000005"}), SUCCESS);
    // A chip of the serial number, and the interface whose serial number the host does not
    // tell.
    EXPECT_EQ(Queued(one),
              (std::vector<std::string>{"arrived present  kbd", "arrived present TV000005 usb/7"}));
}

TEST_F(SimWatch, ChipsThatComeAndGoAreReportedWithTheIdentityTheyArrivedWith) {
    const auto a = sim.AddChip(kVid, kPid);
    ChipWatch watch;
    ASSERT_EQ(watch.Start(kVid, kPid), SUCCESS);
    ASSERT_EQ(Queued(watch).size(), 1u);

    const auto b = sim.AddChip(kVid, kPid);
    sim.Chip(a).State().serial = u"RENAMED";  // the host saw the serial number at the arrival
    sim.Unplug(a);
    sim.Unplug(a);  // unplugged already: nothing
    sim.Plug(a, u"sim://moved");
    sim.Plug(b);  // plugged again where it is: it went and came
    sim.AddChip(0x1111, kPid);
    sim.AddChip(kVid, kPid, [](Sim::SimChip& chip) { chip.State().serial = u"SET-UP"; });
    ChipEvent event;
    std::vector<std::string> lines;
    while (lines.size() < 6 && watch.Next(event, kPatienceMs) == 1) {
        lines.push_back(Line(event));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "arrived TV000002 sim://tarvik/1",
                         "departed TV000001 sim://tarvik/0",
                         "arrived RENAMED sim://moved",
                         "departed TV000002 sim://tarvik/1",
                         "arrived TV000002 sim://tarvik/1",
                         "arrived SET-UP sim://tarvik/3",
                     }));
    EXPECT_EQ(watch.Next(event, 0), 0) << Line(event);
}

TEST(SimHostWatch, TheDescriptorWakesAPollLoopWhileEventsWaitAndWhenTheWatchEnds) {
    auto sim = std::make_unique<SimHost>();
    std::optional<ScopedHost> use(std::in_place, *sim);
    ChipWatch watch;
    ASSERT_EQ(watch.Start(kVid, kPid), SUCCESS);
    ASSERT_NE(watch.Descriptor(), -1);
    EXPECT_FALSE(Readable(watch));
    std::thread plugger([&sim] { sim->AddChip(kVid, kPid); });
#ifndef _WIN32
    pollfd p{static_cast<int>(watch.Descriptor()), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, static_cast<int>(kPatienceMs)), 1);
#endif
    plugger.join();
    ChipEvent event;
    ASSERT_EQ(watch.Next(event, kPatienceMs), 1);
    EXPECT_EQ(Line(event), "arrived TV000001 sim://tarvik/0");
    EXPECT_FALSE(Readable(watch));

    // The host goes: the watch ends, and says so for as long as it is asked.
    use.reset();
    sim.reset();
    EXPECT_EQ(watch.Next(event, kPatienceMs), ERR_WATCH_ENDED);
    EXPECT_TRUE(Readable(watch));
    EXPECT_EQ(watch.Next(event, 0), ERR_WATCH_ENDED);
    EXPECT_TRUE(watch.Running());
    EXPECT_EQ(watch.Stop(), SUCCESS);
    EXPECT_FALSE(watch.Running());
    EXPECT_EQ(watch.Descriptor(), -1);
}

TEST_F(SimWatch, CallsAreRefusedWithTheirCodesWhereTheyDoNotFit) {
    ChipWatch watch;
    ChipEvent event;
    EXPECT_EQ(watch.Next(event, 0), ERR_WATCH_NOT_RUNNING);
    EXPECT_EQ(watch.Descriptor(), -1);
    EXPECT_EQ(watch.Stop(), SUCCESS);
    EXPECT_EQ(watch.Start(kVid, kPid, ChipWatch::Callback()), ERR_PARAM_1);
    ASSERT_EQ(watch.Start(kVid, kPid), SUCCESS);
    EXPECT_EQ(watch.Start(kVid, kPid), ERR_WATCH_RUNNING);
    EXPECT_EQ(watch.Start(kVid, kPid, [](const ChipEvent&) {}), ERR_WATCH_RUNNING);
    EXPECT_EQ(watch.Stop(), SUCCESS);
    EXPECT_EQ(watch.Next(event, 0), ERR_WATCH_NOT_RUNNING);

    ChipWatch called;
    ASSERT_EQ(called.Start(kVid, kPid, [](const ChipEvent&) {}), SUCCESS);
    EXPECT_EQ(called.Next(event, 0), ERR_WATCH_NOT_RUNNING);
    EXPECT_EQ(called.Descriptor(), -1);

    // A watch moved keeps running in its new place; the old one is not running.
    sim.AddChip(kVid, kPid);
    ChipWatch moved;
    ASSERT_EQ(watch.Start(kVid, kPid), SUCCESS);
    moved = std::move(watch);
    EXPECT_FALSE(watch.Running());  // NOLINT(bugprone-use-after-move): defined as not running
    EXPECT_EQ(Queued(moved), (std::vector<std::string>{"arrived present TV000001 sim://tarvik/0"}));
    ChipWatch taken(std::move(moved));
    sim.Unplug(0);
    ASSERT_EQ(taken.Next(event, kPatienceMs), 1);
    EXPECT_EQ(Line(event), "departed TV000001 sim://tarvik/0");
}

// A host whose watch hands over a batch of changes at once, after the (empty) present list.
class BatchHost : public SimHost {
public:
    explicit BatchHost(std::vector<HidInterfaceChange> batch) : batch_(std::move(batch)) {}
    std::unique_ptr<HidInterfaceWatch> WatchHidInterfaces() override {
        class Batch : public HidInterfaceWatch {
        public:
            explicit Batch(std::vector<HidInterfaceChange> batch) : batch_(std::move(batch)) {}
            bool Wait(std::vector<HidInterfaceChange>& changes, unsigned timeoutMs) override {
                if (calls_++ == 1) {
                    changes = std::move(batch_);
                    return true;
                }
                std::unique_lock<std::mutex> lock(mutex_);
                woken_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return wake_; });
                wake_ = false;
                return true;
            }
            void Wake() override {
                const std::lock_guard<std::mutex> lock(mutex_);
                wake_ = true;
                woken_.notify_all();
            }

        private:
            std::vector<HidInterfaceChange> batch_;
            int calls_ = 0;
            std::mutex mutex_;
            std::condition_variable woken_;
            bool wake_ = false;
        };
        return std::make_unique<Batch>(std::move(batch_));
    }

private:
    std::vector<HidInterfaceChange> batch_;
};

TEST(FullQueue, DropsTheOldestEventsAndTheNextEventSaysHowMany) {
    // Twelve more events than the queue holds, handed over at once: a chip that comes and goes.
    std::vector<HidInterfaceChange> batch;
    for (std::size_t i = 0; i < kChipWatchQueueLimit + 12; ++i) {
        batch.push_back({i % 2 == 0, false, u"HID\\VID_1234&PID_0042", u"/a",
                         i % 4 == 0 ? u"first" : u"second"});
    }
    BatchHost host(std::move(batch));
    const ScopedHost use(host);
    ChipWatch watch;
    ASSERT_EQ(watch.Start(kVid, kPid), SUCCESS);
    ChipEvent event;
    ASSERT_EQ(watch.Next(event, kPatienceMs), 1);
    // The first twelve went: the next one is the thirteenth, an arrival of the first kind.
    EXPECT_EQ(Line(event), "arrived first /a after 12 dropped");
    std::size_t taken = 1;
    while (watch.Next(event, 0) == 1) {
        EXPECT_EQ(event.dropped, 0u);
        ++taken;
    }
    EXPECT_EQ(taken, kChipWatchQueueLimit);
}

// Events handed to a callback, in order, on the watch's own thread.
class Collector {
public:
    ChipWatch::Callback Callback() {
        return [this](const ChipEvent& event) {
            const std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(Line(event));
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        };
    }
    std::vector<std::string> WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                          [&] { return lines_.size() >= count; });
        return lines_;
    }
    std::vector<std::thread::id> Threads() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<std::thread::id> threads_;
};

TEST_F(SimWatch, ACallbackGetsEveryEventOnTheWatchsOwnThread) {
    sim.AddChip(kVid, kPid);
    Collector collector;
    ChipWatch watch;
    ASSERT_EQ(watch.Start(kVid, kPid, collector.Callback()), SUCCESS);
    sim.Unplug(0);
    EXPECT_EQ(collector.WaitFor(2), (std::vector<std::string>{
                                        "arrived present TV000001 sim://tarvik/0",
                                        "departed TV000001 sim://tarvik/0",
                                    }));
    for (const std::thread::id id : collector.Threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_EQ(watch.Stop(), SUCCESS);
    sim.Plug(0);  // after Stop: nothing more
    EXPECT_EQ(collector.Threads().size(), 2u);
}

TEST_F(SimWatch, ACallbackMayThrowOrStopAndDestroyItsWatch) {
    auto watch = std::make_unique<ChipWatch>();
    std::atomic<int> calls{0};
    std::promise<void> destroyed;
    ASSERT_EQ(watch->Start(kVid, kPid,
                           [&](const ChipEvent& event) {
                               ++calls;
                               if (event.serial == "TV000001") {
                                   throw std::runtime_error("the caller's own");
                               }
                               watch->Stop();
                               watch.reset();  // from inside: the watch ends once this returns
                               destroyed.set_value();
                           }),
              SUCCESS);
    sim.AddChip(kVid, kPid);
    sim.AddChip(kVid, kPid);
    ASSERT_EQ(destroyed.get_future().wait_for(std::chrono::milliseconds(kPatienceMs)),
              std::future_status::ready);
    sim.AddChip(kVid, kPid);
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(SimWatch, StopEndsANextThatWaitsOnAnotherThread) {
    ChipWatch watch;
    ASSERT_EQ(watch.Start(kVid, kPid), SUCCESS);
    std::promise<int> result;
    std::thread waiter([&] {
        ChipEvent event;
        result.set_value(watch.Next(event, 60000));
    });
    auto future = result.get_future();
    // Let the waiter reach its wait; either way the Next must end with the Stop.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(watch.Stop(), SUCCESS);
    EXPECT_EQ(future.get(), ERR_WATCH_NOT_RUNNING);
    waiter.join();
}

TEST_F(SimWatch, ATraceOfTheHostWatchesTheHostItWraps) {
    TracingHidHost trace(sim);
    const ScopedHost useTrace(trace);
    ChipWatch watch;
    ASSERT_EQ(watch.Start(kVid, kPid), SUCCESS);
    sim.AddChip(kVid, kPid);
    ChipEvent event;
    ASSERT_EQ(watch.Next(event, kPatienceMs), 1);
    EXPECT_EQ(Line(event), "arrived TV000001 sim://tarvik/0");
}

// A caller's host written without a watch: only its listing, which the test changes.
class ListedHost : public HidHost {
public:
    std::vector<Interface> ListHidInterfaces() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++lists_;
        return interfaces_;
    }
    void Set(std::vector<Interface> interfaces) {
        const std::lock_guard<std::mutex> lock(mutex_);
        interfaces_ = std::move(interfaces);
    }
    int Lists() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lists_;
    }
    Handle Open(const std::u16string&, Access) override { return kInvalidHandle; }
    Outcome Write(Handle, const Report&, unsigned) override { return Outcome::Failed; }
    Outcome Read(Handle, Report&, unsigned) override { return Outcome::Failed; }
    void Close(Handle) override {}
    void SleepMs(unsigned) override {}

private:
    std::mutex mutex_;
    std::vector<Interface> interfaces_;
    int lists_ = 0;
};

TEST(ListedHostWatch, AHostWithoutAWatchIsListedAtTheInterval) {
    ListedHost host;
    host.Set({{u"HID\\VID_1234&PID_0042", u"/one"}, {u"HID\\VID_1234&PID_0043", u"/other"}});
    const ScopedHost use(host);
    ChipWatch watch;
    ASSERT_EQ(watch.Start(kVid, kPid), SUCCESS);
    EXPECT_EQ(Queued(watch), (std::vector<std::string>{"arrived present  /one"}));
    host.Set({{u"hid\\vid_1234&pid_0042&mi_00", u"/two"}});
    ChipEvent event;
    ASSERT_EQ(watch.Next(event, kPatienceMs), 1);
    EXPECT_EQ(Line(event), "departed  /one");
    ASSERT_EQ(watch.Next(event, kPatienceMs), 1);
    EXPECT_EQ(Line(event), "arrived  /two");
    EXPECT_EQ(watch.Stop(), SUCCESS);
    const int lists = host.Lists();
    EXPECT_GE(lists, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kChipWatchPollMs));
    EXPECT_EQ(host.Lists(), lists) << "listed after Stop";
}

}  // namespace
}  // namespace Tarvik::Test
