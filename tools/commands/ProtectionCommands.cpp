// tarvik password and tarvik lock: the chip's access protection. Passwords never come from the
// command line, where the process list would show them.
#include "Context.h"
#include "Terminal.h"

#include <tarvik/Protocol.h>
#include <tarvik/ext/ChipLimits.h>

#include <exception>
#include <functional>
#include <iostream>
#include <optional>

namespace Tarvik::Tool {

namespace {

// The chip's access password is 8 bytes; the library sends the first 8 of what it is given.
constexpr std::size_t kPasswordLength = Tarvik::Ext::kPasswordBytes;

struct PasswordOptions {
    bool fromStdin = false;
};

// Reads a password the chip already knows. Fewer than 8 bytes is refused here, before the caller
// sends anything. More than 8 is let through: 11 bytes give a note that 3 were not sent. The whole
// text is returned, since the library does the cutting.
Secret ReadCurrent(PasswordReader& reader, const std::string& prompt) {
    Secret password = reader.Read(prompt);
    if (password.size() < kPasswordLength) {
        throw UsageError("the access password has 8 characters; nothing was sent");
    }
    if (password.size() > kPasswordLength) {
        // The chip's rule: only the first 8 bytes count. Said, so that a longer password that
        // happens to work is not taken for the whole password.
        std::cerr << "note: the chip takes only the first 8 bytes of a password; the "
                  << password.size() - kPasswordLength << " after them were not sent\n";
    }
    return password;
}

// Stricter than ReadCurrent: a new password that is too long is refused as well, because the chip
// would keep only its first 8 bytes and the user would believe in a longer one. The size counts
// bytes, not letters: in UTF-8 an accented letter takes two, so six plain letters and one "é" make
// 8.
Secret ReadNew(PasswordReader& reader) {
    Secret password = reader.ReadNew("New access password (8 characters)");
    if (password.size() != kPasswordLength) {
        throw UsageError(
            "the new access password must have exactly 8 characters (bytes); "
            "nothing was changed");
    }
    return password;
}

bool PasswordOn(Device& device) {
    return Value(device.Settings().GetPasswdEnStatus(), "reading the password status", 1) == 1;
}

// Shared ending of the commands that change the protection. Call it only after the write has
// passed its Check, since it states the change as done in both the JSON result and the text.
void ReportProtection(Context& context, const std::string& state) {
    context.Result()["changed"] = Json::array({"power-up"});
    context.Result()["protection"] = state;
    context.Text() << "access protection: changed the power-up copy, now " << state << '\n';
}

// A password that the command needs: from standard input it is read at once, before the chip is
// opened (so that a simulator state is locked only once the command's input has been read);
// from the terminal it is asked for only once the chip is known to be there.
// A password refused when it is read (an empty line, say) is refused when the command asks for
// it, so that a command that turns out not to need it (protection off already) does not fail.
class Asked {
public:
    Asked(const PasswordOptions& o, std::function<Secret()> read) : read_(std::move(read)) {
        if (o.fromStdin) {
            try {
                secret_ = read_();
            } catch (...) {
                refusal_ = std::current_exception();
            }
        }
    }
    Secret Get() {
        if (refusal_) {
            std::rethrow_exception(refusal_);
        }
        return secret_ ? std::move(*secret_) : read_();
    }

private:
    std::function<Secret()> read_;
    std::optional<Secret> secret_;
    std::exception_ptr refusal_;
};

void Enter(Context& context, const PasswordOptions& o) {
    PasswordReader reader(o.fromStdin);
    Asked password(o, [&] { return ReadCurrent(reader, "Access password"); });
    Device& device = context.Dev();
    Check(device.Functions().EnterAccessPasswd(password.Get().c_str()),
          "entering the access password");
}

void SetPassword(Context& context, const PasswordOptions& o) {
    PasswordReader reader(o.fromStdin);
    Asked password(o, [&] { return ReadNew(reader); });
    Device& device = context.Dev();
    if (PasswordOn(device)) {
        throw OtherError("password protection is on already; nothing was changed",
                         "change the password with: tarvik password change");
    }
    Check(device.Settings().SetPasswdEnStatus(true, password.Get().c_str()),
          "enabling password protection");
    ReportProtection(context, "password protected");
}

void Change(Context& context, const PasswordOptions& o) {
    PasswordReader reader(o.fromStdin);
    Asked current(o, [&] { return ReadCurrent(reader, "Current access password"); });
    Asked password(o, [&] { return ReadNew(reader); });
    Device& device = context.Dev();
    const Secret before = current.Get();
    const Secret after = password.Get();
    Check(device.Settings().SetNewPasswd(before.c_str(), after.c_str()),
          "changing the access password");
    ReportProtection(context, "password protected");
}

void Disable(Context& context, const PasswordOptions& o) {
    PasswordReader reader(o.fromStdin);
    Asked current(o, [&] { return ReadCurrent(reader, "Current access password"); });
    Device& device = context.Dev();
    if (!PasswordOn(device)) {
        context.Result()["protection"] = "open";
        context.Text() << "password protection is off already\n";
        return;
    }
    Check(device.Settings().SetNewPasswd(current.Get().c_str(), nullptr),
          "disabling password protection");
    ReportProtection(context, "open");
}

struct LockOptions {
    bool confirmed = false;
};

void Lock(Context& context, const LockOptions& o) {
    // Refused before context.Dev() is called, so an unconfirmed lock does not touch the chip at
    // all.
    if (!o.confirmed) {
        throw UsageError(
            "lock is permanent: the chip's power-up settings can never be changed "
            "again; nothing was done",
            "run it again with --confirm-permanent-lock if that is what you want");
    }
    Device& device = context.Dev();
    Check(device.Settings().SetPermanentDevLock(), "locking the chip");
    ReportProtection(context, "permanently locked");
}

// A password subcommand: its --password-stdin flag, and `action` run with what it was given.
void AddPasswordCommand(CLI::App* password, Registry& registry, const char* name, const char* help,
                        void (*action)(Context&, const PasswordOptions&)) {
    auto* command = password->add_subcommand(name, help);
    // CLI11 keeps a reference to the flag's variable and fills it while parsing, after this
    // function has returned. The shared pointer captured by the handler below keeps it alive. Each
    // subcommand gets an options object of its own.
    auto options = std::make_shared<PasswordOptions>();
    command->add_flag("--password-stdin", options->fromStdin,
                      "read the password(s) from standard input, one line each, instead of the "
                      "terminal");
    registry.On(command, [options, action](Context& context) { action(context, *options); });
}

}  // namespace

void AddProtectionCommands(CLI::App& app, Registry& registry) {
    // The parent gets no handler of its own, so a bare `tarvik password` ends in main's request
    // for one of the subcommands.
    auto* password = app.add_subcommand(
        "password",
        "The chip's access password, which protects its power-up settings. "
        "Passwords are read from the terminal without echo, or with --password-stdin "
        "from standard input; never from the command line");

    AddPasswordCommand(password, registry, "enter",
                       "Enter the access password, so that the power-up settings may be changed "
                       "until the chip restarts",
                       Enter);
    AddPasswordCommand(password, registry, "set",
                       "Turn password protection on with a new password (8 characters)",
                       SetPassword);
    AddPasswordCommand(password, registry, "change",
                       "Change the access password: asks for the current one, then the new one "
                       "(with --password-stdin: two lines)",
                       Change);
    AddPasswordCommand(password, registry, "disable",
                       "Turn password protection off: asks for the current password", Disable);

    auto* lock = app.add_subcommand(
        "lock",
        "Lock the chip's power-up settings for good. This cannot be undone: it refuses to "
        "run without --confirm-permanent-lock");
    auto l = std::make_shared<LockOptions>();
    lock->add_flag("--confirm-permanent-lock", l->confirmed,
                   "confirm that the chip is to be locked permanently");
    registry.On(lock, [l](Context& context) { Lock(context, *l); });
}

}  // namespace Tarvik::Tool
