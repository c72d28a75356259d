// tarvik gpio: the pins' present direction and value words, and their configuration (pin
// designations, power-up defaults, interrupt mode, wake-up, bus release) in the chip settings.
#include "Context.h"
#include "Parse.h"
#include "commands/Blocks.h"

#include <tarvik/Protocol.h>

namespace Tarvik::Tool {

namespace {

constexpr std::size_t kPins = 9;
constexpr std::uint32_t kMaxInterruptMode = 4;

void Get(Context& context) {
    Device& device = context.Dev();
    const int dir =
        Value(device.Functions().GetGpioPinDir(), "reading the GPIO directions", 0xFFFF);
    const int val = Value(device.Functions().GetGpioPinVal(), "reading the GPIO values", 0xFFFF);
    context.Result()["direction"] = dir;
    context.Result()["value"] = val;
    Table table({"", "word", "pin 8 7 6 5 4 3 2 1 0"});
    for (auto [label, word] : {std::pair{"direction", dir}, std::pair{"value", val}}) {
        std::string bits = "   ";
        for (int pin = 8; pin >= 0; --pin) {
            bits += ' ';
            bits += ((word >> pin) & 1) ? '1' : '0';
        }
        table.Add({label, Hex(static_cast<std::uint32_t>(word), 4), bits});
    }
    table.Print(context.Text());
}

struct SetOptions {
    std::optional<std::string> dir;
    std::optional<std::string> val;
};

void Set(Context& context, const SetOptions& o) {
    if (!o.dir && !o.val) {
        throw UsageError("give --dir WORD, --val WORD or both");
    }
    std::optional<std::uint16_t> dir;
    std::optional<std::uint16_t> val;
    if (o.dir) {
        dir = static_cast<std::uint16_t>(ParseNumber(*o.dir, 0xFFFF, "--dir"));
    }
    if (o.val) {
        val = static_cast<std::uint16_t>(ParseNumber(*o.val, 0xFFFF, "--val"));
    }
    Device& device = context.Dev();
    // Values first, so that a pin that becomes an output starts with its new value.
    if (val) {
        Check(device.Functions().SetGpioPinVal(*val), "setting the GPIO values");
    }
    if (dir) {
        Check(device.Functions().SetGpioPinDir(*dir), "setting the GPIO directions");
    }
}

struct ConfigOptions {
    std::shared_ptr<CopyChoice> copies;
    std::optional<std::string> designations;
    std::vector<std::string> pins;
    std::optional<std::string> defaultOutput;
    std::optional<std::string> defaultDir;
    std::optional<std::string> interruptMode;
    std::optional<std::string> wakeup;
    std::optional<std::string> busRelease;
};

struct ChipChanges {
    std::array<std::optional<std::uint8_t>, kPins> pinDes;
    std::optional<std::uint16_t> defaultOutput, defaultDir;
    std::optional<std::uint8_t> interruptMode;
    std::optional<bool> wakeup, busRelease;

    bool Any() const {
        bool any = defaultOutput || defaultDir || interruptMode || wakeup || busRelease;
        for (const auto& d : pinDes) {
            any = any || d.has_value();
        }
        return any;
    }
    void ApplyTo(ChipBlock& b) const {
        for (std::size_t pin = 0; pin < kPins; ++pin) {
            b.pinDes[pin] = pinDes[pin].value_or(b.pinDes[pin]);
        }
        b.dfltOutput = defaultOutput.value_or(b.dfltOutput);
        b.dfltDir = defaultDir.value_or(b.dfltDir);
        b.interruptMode = interruptMode.value_or(b.interruptMode);
        b.remoteWakeup = wakeup.value_or(b.remoteWakeup);
        b.busRelease = busRelease.value_or(b.busRelease);
    }
};

ChipChanges ParseChanges(const ConfigOptions& o) {
    ChipChanges c;
    if (o.designations) {
        std::vector<std::string> items;
        std::string item;
        for (char ch : *o.designations + ",") {
            if (ch == ',') {
                items.push_back(item);
                item.clear();
            } else {
                item += ch;
            }
        }
        if (items.size() != kPins) {
            throw UsageError("--designations: nine values, pin 0 first, separated by commas");
        }
        for (std::size_t pin = 0; pin < kPins; ++pin) {
            c.pinDes[pin] =
                static_cast<std::uint8_t>(ParseNumber(items[pin], 255, "--designations"));
        }
    }
    for (const std::string& p : o.pins) {
        const std::size_t eq = p.find('=');
        if (eq == std::string::npos) {
            throw UsageError("--pin: PIN=DESIGNATION, e.g. --pin 3=1");
        }
        const std::uint32_t pin = ParseNumber(p.substr(0, eq), kPins - 1, "--pin");
        c.pinDes[pin] = static_cast<std::uint8_t>(ParseNumber(p.substr(eq + 1), 255, "--pin"));
    }
    if (o.defaultOutput) {
        c.defaultOutput =
            static_cast<std::uint16_t>(ParseNumber(*o.defaultOutput, 0xFFFF, "--default-output"));
    }
    if (o.defaultDir) {
        c.defaultDir =
            static_cast<std::uint16_t>(ParseNumber(*o.defaultDir, 0xFFFF, "--default-dir"));
    }
    if (o.interruptMode) {
        c.interruptMode = static_cast<std::uint8_t>(
            ParseNumber(*o.interruptMode, kMaxInterruptMode, "--interrupt-mode"));
    }
    if (o.wakeup) {
        c.wakeup = ParseOnOff(*o.wakeup, "--wakeup");
    }
    if (o.busRelease) {
        c.busRelease = ParseOnOff(*o.busRelease, "--bus-release");
    }
    return c;
}

void Config(Context& context, const ConfigOptions& o) {
    const ChipChanges c = ParseChanges(o);
    ShowOrChange(context, o.copies->Get(), c, ReadChipBlock, WriteChipBlock, ChipTable,
                 "chip settings");
}

}  // namespace

void AddGpioCommands(CLI::App& app, Registry& registry) {
    auto* gpio = app.add_subcommand("gpio", "GPIO pins: present state and configuration");

    auto* get = gpio->add_subcommand(
        "get", "Show the pins' present direction and value words (bit n is pin n)");
    registry.On(get, Get);

    auto* set = gpio->add_subcommand(
        "set",
        "Set the pins' present direction word, value word or both (values first); the "
        "chip decides what a direction bit means (on the simulated chip 1 is an input)");
    auto s = std::make_shared<SetOptions>();
    set->add_option("--dir", s->dir, "direction word, bit n for pin n")->type_name("WORD");
    set->add_option("--val", s->val, "value word, bit n for pin n")->type_name("WORD");
    registry.On(set, [s](Context& context) { Set(context, *s); });

    auto* config = gpio->add_subcommand(
        "config",
        "Show the GPIO configuration of the chip settings, or change what is given "
        "(read-modify-write of each copy concerned; the access setting is kept)");
    auto c = std::make_shared<ConfigOptions>();
    c->copies = AddCopyFlags(config);
    config
        ->add_option("--designations", c->designations,
                     "designations of pins 0 to 8, nine numbers separated by commas")
        ->type_name("D0,...,D8");
    config->add_option("--pin", c->pins, "designation of one pin, e.g. --pin 3=1 (repeatable)")
        ->type_name("PIN=D");
    config->add_option("--default-output", c->defaultOutput, "default output word")
        ->type_name("WORD");
    config->add_option("--default-dir", c->defaultDir, "default direction word")->type_name("WORD");
    config
        ->add_option("--interrupt-mode", c->interruptMode,
                     "interrupt pin mode, 0 to 4 (the modes are the chip's)")
        ->type_name("0-4");
    config->add_option("--wakeup", c->wakeup, "remote wake-up: on or off")->type_name("on|off");
    config->add_option("--bus-release", c->busRelease, "SPI bus release: on or off")
        ->type_name("on|off");
    registry.On(config, [c](Context& context) { Config(context, *c); });
}

}  // namespace Tarvik::Tool
