// tarvik: the Tarvik USB-to-SPI bridge from the shell. Every command works on a real chip (give
// its --vid and --pid) or on the built-in simulated chip (--simulate).
#include "Context.h"
#include "Interrupt.h"

#include <tarvik/Version.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>
#endif

namespace {

using namespace Tarvik::Tool;

// Shown beneath the help text. Scripts rely on these numbers, so a change to the exit constants
// returned below has to be made here too.
constexpr const char* kFooter =
    "Exit status: 0 success, 1 the device, the chip or a file refused, 2 a wrong command line.\n"
    "Numbers are decimal, or hexadecimal with 0x in front (0x04d8), or binary with 0b.";

// Message and hint both pass through Printable before they reach the terminal. They go to standard
// error, which leaves standard output to the command's own text or JSON.
void PrintFailure(const Failure& failure) {
    std::cerr << "tarvik: " << Printable(failure.Message()) << '\n';
    if (!failure.Hint().empty()) {
        std::cerr << "hint: " << Printable(failure.Hint()) << '\n';
    }
}

// Writes `text` to standard output; the system's error number when that failed (-1 for one
// without a reason), else 0.
int Emit(const std::string& text) {
    // A write that succeeds need not reset errno, so a value left by some earlier call would
    // otherwise be taken for the reason of this one.
    errno = 0;
    std::cout << text;
    // The stream's state decides, not errno. A failed std::cout stays failed, so a later call
    // writes nothing, finds errno still 0 and returns -1.
    return std::cout ? 0 : errno != 0 ? errno : -1;
}

// Standard output flushed: a write that failed (a full disk, a closed pipe) is the command's
// failure, said on standard error, never a success; `earlier` is the reason of a write that
// failed before. Returns the status to exit with.
int FlushOutput(Context* context, int status, int earlier = 0) {
    int error = earlier;
    if (context != nullptr) {
        const int text = context->FlushText();
        // The first real error number wins, and -1 gives way to one but is never turned into
        // success. With earlier -1 and text 28 the result is 28; with 28 and 32 it stays 28; with
        // -1 and 0 it stays -1.
        error = error > 0 ? error : text != 0 ? text : error;
    }
    errno = 0;
    std::cout.flush();
    error = error > 0 ? error : errno;
    // std::cout normally hands its characters to stdio's stdout, which has a buffer of its own. A
    // full disk may therefore show up only here, when that buffer goes to the system.
    const int flushed = std::fflush(stdout);
    error = error > 0 ? error : errno;
    // Every sign of failure is checked, because each can appear alone: a -1 from an earlier write,
    // a failed stream, a failed flush, or an error flag stdio kept from before.
    if (error == 0 && std::cout && flushed == 0 && std::ferror(stdout) == 0) {
        return status;
    }
    std::cerr << "tarvik: cannot write standard output"
              << (error > 0 ? std::string(": ") + std::strerror(error) : std::string())
              << "; what the command printed is lost\n";
    // Only success is replaced. A command that had already failed keeps its more telling status,
    // so a wrong command line still exits with kExitUsage when its JSON could not be written.
    return status == kExitOk ? kExitFailed : status;
}

// Whether `word` is on the command line (before a "--").
bool Given(int argc, char** argv, const std::string& word) {
    // Starts at 1 to skip the program's name. Only whole arguments match, whatever their role, so
    // an option's value equal to `word` counts too.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        if (argv[i] == word) {
            return true;
        }
    }
    return false;
}

// Reports a wrong command line, in JSON on standard output too with --json.
int RefuseUsage(const Failure& failure, bool json) {
    PrintFailure(failure);
    // The result of Emit travels on as `earlier`, so a failed write is still reported. No Context
    // exists yet on this path, hence the nullptr.
    const int written =
        json ? Emit(JsonText(Json{{"ok", false}, {"error", failure.ToJson()}}) + "\n") : 0;
    return FlushOutput(nullptr, kExitUsage, written);
}

// A command line the parser refused. The arguments of a password command are never shown: a
// password given there by mistake must not end up in a terminal's scroll-back or a log.
int RefuseCommandLine(CLI::App& app, const CLI::ParseError& error, bool json, bool password) {
    // CLI11 also throws for requests such as help and version, with exit code 0. These are
    // answers, not errors, so they must end with success.
    if (error.get_exit_code() == 0) {
        // The text is collected first and then written by Emit, so that help sent to a full disk
        // or a closed pipe is reported like other lost output.
        std::ostringstream help;
        app.exit(error, help, std::cerr);  // --help
        return FlushOutput(nullptr, kExitOk, Emit(help.str()));
    }
    // The parser's message can quote the arguments it rejected, so the password branch uses fixed
    // text and leaves error.what() out entirely.
    const Failure failure =
        password ? UsageError(
                       "the command line was not understood (not shown, as it may hold "
                       "a password)",
                       "passwords are never given on the command line: they are read "
                       "from the terminal, or from standard input with --password-stdin")
                 : UsageError(error.what(), "run with --help for more information");
    return RefuseUsage(failure, json);
}

// The innermost command that was given.
const CLI::App* Leaf(const CLI::App& app) {
    // Without arguments, get_subcommands gives the commands that were parsed, not those defined.
    // The walk goes down one level at a time and ends at `app` itself when no command was given.
    const CLI::App* leaf = &app;
    while (!leaf->get_subcommands().empty()) {
        leaf = leaf->get_subcommands().front();
    }
    return leaf;
}

#ifdef _WIN32
// The command line as UTF-8 whatever the system's code page is, as the tool reads text in UTF-8.
std::vector<std::string> Utf8Arguments() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i) {
        // With length -1 the size includes the terminating zero: "list" gives 5, and the string is
        // made 4 long. The second call then puts its zero on the string's own terminator. A failed
        // conversion gives 0 and an empty argument, which keeps the later ones in their places.
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    ::LocalFree(wide);
    return args;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // argv will point into these strings, so the vector must live as long as main and must not
    // change once the pointers are taken.
    std::vector<std::string> utf8 = Utf8Arguments();
    std::vector<char*> utf8Argv;
    for (std::string& arg : utf8) {
        utf8Argv.push_back(arg.data());
    }
    // Keeps the C convention that argv[argc] is null. It is not counted in argc, which comes from
    // utf8.size().
    utf8Argv.push_back(nullptr);
    // When the system gave no argument list, the argc and argv passed to main stay in use.
    if (!utf8.empty()) {
        argc = static_cast<int>(utf8.size());
        argv = utf8Argv.data();
    }
    ::SetConsoleOutputCP(CP_UTF8);
#endif
    CLI::App app{
        "Drives Tarvik USB-to-SPI bridge chips: SPI transfers, SPI flash programming, GPIO, "
        "EEPROM, settings, USB parameters and access protection. Without hardware, --simulate "
        "gives a "
        "simulated chip.",
        "tarvik"};
    app.footer(kFooter);
    // Lets the global options follow a command, as in `tarvik list --json`. Subcommands inherit
    // this setting when they are created, so it must come before the Add...Commands calls.
    app.fallthrough();
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    // The tool's own version, and the library's when it runs with another one.
    std::string version = std::string("tarvik ") + TARVIK_VERSION_STRING;
    if (std::string(Tarvik::LibraryVersion()) != TARVIK_VERSION_STRING) {
        version += std::string(" (library ") + Tarvik::LibraryVersion() + ")";
    }
    app.set_version_flag("--version", version, "Print the version and exit");

    // The parser holds references to `options` and `json` and fills them in during app.parse, so
    // both must outlive it and hold only their defaults before.
    DeviceOptions options;
    bool json = false;
    app.add_option("--vid", options.vid,
                   "USB vendor ID of the chip (required for real devices; with --simulate the "
                   "simulated chip's)")
        ->type_name("ID");
    app.add_option("--pid", options.pid,
                   "USB product ID of the chip (required for real devices; with --simulate the "
                   "simulated chip's)")
        ->type_name("ID");
    auto* device = app.add_option("--device", options.devices,
                                  "work on the device with this index (see `tarvik list`; "
                                  "default 0); more than once: on each of them at once")
                       ->type_name("N")
                       ->check(CLI::Range(0, kMaxDevices - 1));
    auto* serial = app.add_option("--serial", options.serials,
                                  "work on the device with this USB serial number (stays the same "
                                  "when devices are plugged elsewhere); more than once: on each "
                                  "of them at once")
                       ->type_name("S");
    auto* all = app.add_flag("--all", options.all,
                             "work on every attached device with the IDs at once (flash, status "
                             "and info)");
    // Naming chips by index, by serial number and by --all are three exclusive ways to choose.
    // Mixing them is refused while parsing, so later code need not rank them.
    device->excludes(serial);
    all->excludes(device)->excludes(serial);
    app.add_flag("--json", json, "machine-readable output: one JSON object on standard output");
    app.add_flag("--trace", options.trace,
                 "print every report sent to and received from the chip on standard error, "
                 "with a time stamp (password bytes masked)");
    // The pointer is kept so that the --sim-... options can require this flag: `--sim-chips 2`
    // without --simulate is a wrong command line.
    auto* simulate = app.add_flag("--simulate", options.simulate,
                                  "use simulated chips instead of real hardware");
    app.add_option("--sim-state", options.simState,
                   "keep the simulated chips' state in FILE between invocations (created when "
                   "missing; not a symbolic link; invocations on one FILE take turns); without it "
                   "every run starts from factory defaults")
        ->type_name("FILE")
        ->needs(simulate);
    app.add_flag("--sim-power-cycle", options.simPowerCycle,
                 "power-cycle the simulated chips before the command: current settings from the "
                 "power-up copies, password access revoked, USB IDs from the power-up parameters")
        ->needs(simulate);
    app.add_option("--sim-chips", options.simChips,
                   "number of simulated chips when the state starts from factory defaults "
                   "(default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, Tarvik::Sim::kMaxSimChips))
        ->needs(simulate);
    app.add_flag("--fast-poll", options.fastPoll,
                 "poll each SPI chunk as soon as its bus time can have passed, then after 1, 2, "
                 "4 ms, instead of 4 ms before every poll (the same bytes, less waiting)");
    app.add_flag("--sim-link-timing", options.simLinkTiming,
                 "the simulated chips sit behind a modelled USB link (one report each way per "
                 "1 ms frame) and take each SPI chunk's bus time; the command's simulated time "
                 "is reported at the end")
        ->needs(simulate);
    app.add_flag("--sim-wall-clock", options.simWallClock,
                 "as --sim-link-timing, and the modelled time passes for real, each chip on a link "
                 "of its own, so that work on several chips at once shows its speed")
        ->needs(simulate);

    // Links each command's CLI::App to its handler. It must be filled before parsing, as the
    // parser knows only the commands added by then.
    Registry registry;
    AddDeviceCommands(app, registry);
    AddSpiCommands(app, registry);
    AddGpioCommands(app, registry);
    AddEepromCommands(app, registry);
    AddUsbCommands(app, registry);
    AddProtectionCommands(app, registry);
    AddFlashCommands(app, registry);
    AddWatchCommands(app, registry);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Parsing may have stopped before `json` was set, so the raw arguments are searched as
        // well; otherwise a caller who asked for JSON could get none.
        return RefuseCommandLine(app, error, json || Given(argc, argv, "--json"),
                                 Given(argc, argv, "password"));
    }

    const CLI::App* leaf = Leaf(app);
    const Handler* handler = registry.Find(leaf);
    if (!handler) {
        // A command family without its command, or no command at all.
        std::string names;
        // The empty filter selects every subcommand defined, unlike the call without arguments in
        // Leaf, which would find none here.
        for (const CLI::App* command : leaf->get_subcommands({})) {
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        return RefuseUsage(
            UsageError("give one of the commands " + names, "run with --help for more information"),
            json);
    }

    if (options.Gang()) {
        // Checked before RunGang starts, so an unsuitable command is refused as a usage error and
        // its handler never runs.
        if (!registry.RunsOnGangs(leaf)) {
            return RefuseUsage(
                UsageError(leaf->get_name() + " works on one chip at a time",
                           "give one --device or --serial; flash, status and info take several "
                           "or --all"),
                json);
        }
        try {
            const int status = RunGang(*handler, options, json);
            // A failure keeps its own status. Only a run that succeeded although an interrupt came
            // ends with the interrupt's status.
            return FlushOutput(nullptr, status != kExitOk || Interrupted() == 0
                                            ? status
                                            : InterruptedExitStatus(Interrupted()));
        } catch (const Failure& failure) {
            PrintFailure(failure);
            const int written =
                json ? Emit(JsonText(Json{{"ok", false}, {"error", failure.ToJson()}}) + "\n") : 0;
            return FlushOutput(nullptr, failure.ExitStatus(), written);
        }
    }

    Context context(options, json);
    int status = kExitOk;
    Json error;
    try {
        (*handler)(context);
    } catch (const Failure& failure) {
        PrintFailure(failure);
        error = failure.ToJson();
        status = failure.ExitStatus();
    } catch (const std::exception& unexpected) {
        // Wrapped in a Failure so that an unforeseen exception gets the same message form and JSON
        // error object as the expected ones.
        const Failure failure = OtherError(std::string("unexpected failure: ") + unexpected.what());
        PrintFailure(failure);
        error = failure.ToJson();
        status = kExitFailed;
    }
    try {
        // Runs after a failed handler too, which is why the catches above record the failure
        // instead of returning.
        context.Finish();
    } catch (const Failure& failure) {
        PrintFailure(failure);
        // The command's own failure came first and stays the reported one. A failure in Finish is
        // printed either way, but sets the status only when the command had succeeded.
        if (status == kExitOk) {
            error = failure.ToJson();
            status = kExitFailed;
        }
    }

    // An interrupt that asked for a stop at a safe point when the work was done already: the
    // command completed, and the tool says so and ends with the interrupt's status.
    bool completed = status == kExitOk;
    if (const int signal = Interrupted(); signal != 0 && completed) {
        const Failure failure = InterruptedError(
            signal, SignalName(signal) + " came when the work was complete: nothing is left to do");
        PrintFailure(failure);
        error = failure.ToJson();
        status = failure.ExitStatus();
    }

    const std::optional<std::uint64_t> simulatedUs = context.SimulatedUs();
    // Goes to standard error so that it does not mix with the command's output. Microseconds are
    // divided by 1000.0 to keep the fraction: 1500 gives 1.5 ms.
    if (simulatedUs && !json) {
        std::cerr << "simulated link time: " << *simulatedUs / 1000.0 << " ms\n";
    }
    // A streamed command has already written its output, so only a failure adds an object here.
    // This write skips Emit, but std::cout stays failed after an error and FlushOutput notices it
    // at the end.
    if (json && context.Streamed()) {
        if (status != kExitOk) {
            std::cout << JsonText(Json{{"ok", false}, {"error", error}}, -1) << std::endl;
        }
    } else if (json) {
        Json out{{"ok", status == kExitOk}};
        if (simulatedUs) {
            out["simulatedMs"] = *simulatedUs / 1000.0;
            // The key's first name, kept for one release beside the camelCase one.
            out["simulated_ms"] = out["simulatedMs"];
        }
        // Added on failure as well, so that an error can be matched to the chip it came from.
        if (const std::optional<Json> device = context.OpenedDevice()) {
            out["device"] = *device;
        }
        // The result's keys are merged into the top level, and update overwrites equal names, so a
        // result must not use "ok" or "device" itself. For a finished but interrupted command the
        // object holds "ok" false, the result and "error" together.
        if (completed) {
            out.update(context.Result());
        }
        if (status != kExitOk) {
            out["error"] = error;
        }
        return FlushOutput(&context, status, Emit(JsonText(out) + "\n"));
    }
    // Reached by text output and by streamed JSON. Text that failed to be written turns a
    // successful status into a failure here.
    return FlushOutput(&context, status);
}
