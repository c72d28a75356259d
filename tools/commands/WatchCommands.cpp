// Commands on chips that come and go, built on the library's chip watch: watch (one line per
// arrival or departure until interrupted) and wait (until a chip is attached).
#include "Context.h"

#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>
#include <tarvik/watch/ChipWatch.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace Tarvik::Tool {

namespace {

// The longest wait for an event before the tool looks at its interruption and its time-out
// again.
constexpr unsigned kSliceMs = 100;
// How often a chip that arrived but cannot be connected yet (its permissions not yet set, say)
// is tried again.
constexpr unsigned kRetryMs = 100;

std::atomic<bool> interrupted{false};

// SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on Windows) end the command between two events
// instead of the process, for the command's lifetime; the handlers before are restored after.
class Interruption {
public:
    Interruption() {
        interrupted = false;
#ifdef _WIN32
        SetConsoleCtrlHandler(Handler, TRUE);
#else
        previousInt_ = std::signal(SIGINT, Note);
        previousTerm_ = std::signal(SIGTERM, Note);
#endif
    }
    ~Interruption() {
#ifdef _WIN32
        SetConsoleCtrlHandler(Handler, FALSE);
#else
        std::signal(SIGINT, previousInt_);
        std::signal(SIGTERM, previousTerm_);
#endif
    }
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

private:
#ifdef _WIN32
    static BOOL WINAPI Handler(DWORD) {
        interrupted = true;
        return TRUE;
    }
#else
    static void Note(int) { interrupted = true; }
    void (*previousInt_)(int) = SIG_DFL;
    void (*previousTerm_)(int) = SIG_DFL;
#endif
};

void CheckWatch(int result, const char* what) {
    if (result < 0) {
        Check(result, what);
    }
}

Json EventJson(const ChipEvent& event) {
    Json line{{"event", ChipEventKindName(event.kind)},
              {"present", event.present},
              {"vid", event.vid},
              {"pid", event.pid},
              {"serial", event.serial},
              {"path", event.path}};
    if (event.dropped != 0) {
        line["dropped"] = event.dropped;
    }
    return line;
}

// "arrived TV000001 /dev/hidraw3", with "present" for a chip attached when the watch began, "?"
// for a serial number the host does not tell.
std::string EventLine(const ChipEvent& event) {
    std::string line = event.present ? "present" : ChipEventKindName(event.kind);
    line += " " + (event.serial.empty() ? std::string("?") : event.serial) + " " + event.path;
    if (event.dropped != 0) {
        line += " (" + std::to_string(event.dropped) + " events before it were dropped)";
    }
    return line;
}

ChipWatchOptions WatchOptions(const Device& device, bool present) {
    ChipWatchOptions options;
    options.present = present;
    options.serial = device.SerialWanted();
    return options;
}

void Watch(Context& context, bool skipPresent) {
    Device& device = context.Host();
    const Interruption interruption;
    ChipWatch watch;
    CheckWatch(watch.Start(device.Ids().vid, device.Ids().pid, WatchOptions(device, !skipPresent)),
               "starting the watch");
    context.StreamJson();
    ChipEvent event;
    // Standard output that cannot be written any more ends the watch, which the tool then
    // reports as its failure.
    while (!interrupted && std::cout) {
        const int got = watch.Next(event, kSliceMs);
        CheckWatch(got, "watching for chips");
        if (got == 1) {
            // Flushed a line at a time, so that a pipe's reader sees each event as it comes. A
            // serial number or path that is not UTF-8 is shown escaped, never fatal.
            std::cout << (context.JsonOutput() ? JsonText(EventJson(event), -1)
                                               : Printable(EventLine(event)))
                      << std::endl;
        }
    }
}

void Wait(Context& context, const std::optional<double>& timeoutSeconds) {
    Device& device = context.Host();
    device.LetGoOfState();  // waiting changes nothing: other invocations on the state go on
    const DeviceIds& ids = device.Ids();
    using Clock = std::chrono::steady_clock;
    // Without a time-out, a deadline that never comes.
    const Clock::time_point deadline =
        timeoutSeconds ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(*timeoutSeconds))
                       : Clock::time_point::max();
    ChipWatch watch;
    CheckWatch(watch.Start(ids.vid, ids.pid, WatchOptions(device, true)), "starting the watch");
    // A chip that the watch reported: tried until it connects (with the serial number asked
    // for, read through the link where the host does not tell it).
    bool arrived = false;
    for (;;) {
        ChipEvent event;
        const unsigned sliceMs = arrived ? kRetryMs : kSliceMs;
        const int got = watch.Next(event, sliceMs);
        CheckWatch(got, "watching for chips");
        arrived = arrived || (got == 1 && event.kind == ChipEventKind::Arrived);
        if (arrived && device.Attached()) {
            context.Result()["attached"] = true;
            context.Result()["device"] = {{"index", device.Selected()},
                                          {"path", device.SelectedPath()}};
            context.Text() << "device " << device.Selected() << " (" << device.SelectedPath()
                           << ") attached\n";
            return;
        }
        if (got == 1) {
            continue;  // more events may be queued
        }
        if (device.Simulated() && !arrived) {
            // Simulated chips are all there from the start: none can come. The time-out passes
            // on the simulated clock, as every simulated wait does.
            if (timeoutSeconds) {
                Tarvik::CurrentHidHost().SleepMs(
                    static_cast<unsigned>(std::min(*timeoutSeconds * 1000.0, 4294967295.0)));
                break;
            }
        }
        if (Clock::now() >= deadline) {
            break;
        }
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g s", *timeoutSeconds);
    const std::string serial = device.SerialWanted();
    throw OtherError("no Tarvik device with ID " + Id(ids.vid) + ":" + Id(ids.pid) +
                         (serial.empty() ? "" : " and serial number " + serial) +
                         " attached within " + seconds,
                     PermissionAdvice());
}

}  // namespace

void AddWatchCommands(CLI::App& app, Registry& registry) {
    auto* watch = app.add_subcommand(
        "watch",
        "Print a line for each chip with the vendor and product ID (and --serial, when given) "
        "that arrives or departs, until interrupted (exit status 0): \"present\" for those "
        "attached already, then \"arrived\" or \"departed\", the serial number (? when the "
        "system does not tell) and the device path; with --json one JSON object a line");
    auto skipPresent = std::make_shared<bool>(false);
    watch->add_flag("--skip-present", *skipPresent,
                    "leave out the chips attached already; report changes only");
    registry.On(watch, [skipPresent](Context& context) { Watch(context, *skipPresent); });

    auto* wait = app.add_subcommand(
        "wait",
        "Wait until a chip with the vendor and product ID (and --serial, when given) is "
        "attached: exit status 0 once it is, 1 when --timeout passes first (without --timeout, "
        "wait as long as it takes)");
    auto timeout = std::make_shared<std::optional<double>>();
    wait->add_option("--timeout", *timeout, "give up after this many seconds")
        ->type_name("SECONDS")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                errno = 0;
                const double seconds = std::strtod(text.c_str(), &end);
                const bool number = !text.empty() && end == text.c_str() + text.size();
                if (number && std::isfinite(seconds) && seconds >= 0 && errno != ERANGE) {
                    return {};
                }
                return "'" + text + "' is not a number of seconds: give one from 0 up " +
                       "(e.g. 2.5); leave --timeout out to wait as long as it takes";
            },
            "SECONDS"));
    registry.On(wait, [timeout](Context& context) { Wait(context, *timeout); });
}

}  // namespace Tarvik::Tool
