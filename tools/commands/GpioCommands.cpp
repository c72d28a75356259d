// tarvik gpio: the pins' present direction and value words, and their configuration (pin
// designations, power-up defaults, interrupt mode, wake-up, bus release) in the chip settings.
// Bit n of a word is pin n; a direction bit of 1 makes the pin an input, 0 an output, as the
// library's GPIO contracts (<tarvik/DevFunctions.h>) take it.
#include "Context.h"
#include "Parse.h"
#include "commands/Blocks.h"

#include <tarvik/Protocol.h>
#include <tarvik/ext/ChipLimits.h>

#include <iostream>

namespace Tarvik::Tool {

namespace {

// The table heading in Get, its loop from pin 8 down and several messages write the pin count out
// as digits, so a change of this constant has to be carried into them by hand.
constexpr std::size_t kPins = Tarvik::Ext::kGpioPins;
constexpr std::uint32_t kAllPins = Tarvik::Ext::kGpioPinBits;  // a word's bits for pins 0 to 8

// A GPIO word from the command line: bits for the chip's pins only.
std::uint16_t ParsePinWord(const std::string& text, const std::string& what) {
    // The limit given here is wider than the pins on purpose: a word such as 0x200 (bit 9) gets as
    // far as the check below and is refused with a message that speaks of pins rather than of a
    // plain number range.
    const std::uint32_t word = ParseNumber(text, 0xFFFF, what);
    if (word > kAllPins) {
        throw UsageError(what + ": " + text + " sets pins beyond the chip's 9 (bits 0 to 8, at " +
                         "most 0x1FF)");
    }
    return static_cast<std::uint16_t>(word);
}
constexpr std::uint32_t kMaxInterruptMode = 4;

// A pin number as the command line gives it, 0 to 8.
std::size_t ParsePin(const std::string& text, const std::string& what) {
    return ParseNumber(text, kPins - 1, what);
}

// The pin numbers are parsed before the device is asked for, so a bad PIN ends the command as a
// usage error first. Results are filled in the same way for both forms of output; only the text
// differs.
void Get(Context& context, const std::vector<std::string>& pinArgs) {
    std::vector<std::size_t> pins;
    for (const std::string& p : pinArgs) {
        pins.push_back(ParsePin(p, "gpio get: PIN"));
    }
    Device& device = context.Dev();
    const int dir =
        Value(device.Functions().GetGpioPinDir(), "reading the GPIO directions", 0xFFFF);
    // Direction and value come from two separate calls, so the pair is not a single snapshot of
    // the pins.
    const int val = Value(device.Functions().GetGpioPinVal(), "reading the GPIO values", 0xFFFF);
    context.Result()["direction"] = dir;
    context.Result()["value"] = val;
    // Each pin asked for (every pin when none is named) with its bits.
    const bool named = !pins.empty();
    // `named` was taken before this loop and stays false while the list grows; testing
    // pins.empty() here instead would stop the loop after pin 0.
    for (std::size_t pin = 0; !named && pin < kPins; ++pin) {
        pins.push_back(pin);
    }
    Json list = Json::array();
    std::string line;
    // The order given is kept and a pin named twice appears twice. With a value word of 0x0008,
    // the pins 3 5 give the line "1 0".
    for (std::size_t pin : pins) {
        const int bit = (val >> pin) & 1;
        list.push_back({{"pin", pin}, {"value", bit}, {"direction", (dir >> pin) & 1}});
        line += (line.empty() ? "" : " ") + std::to_string(bit);
    }
    context.Result()["pins"] = list;
    if (named) {
        // The values of the pins asked for, in that order, on one line (for scripts).
        context.Text() << line << '\n';
        return;
    }
    Table table({"", "word", "pin 8 7 6 5 4 3 2 1 0"});
    for (auto [label, word] : {std::pair{"direction", dir}, std::pair{"value", val}}) {
        // Three spaces stand under the word "pin" of the heading; each bit then adds a space and a
        // digit, so the digits line up under their pin numbers. A word of 0x0009 shows as 0 0 0 0
        // 0 1 0 0 1.
        std::string bits = "   ";
        for (int pin = 8; pin >= 0; --pin) {
            bits += ' ';
            bits += ((word >> pin) & 1) ? '1' : '0';
        }
        table.Add({label, Hex(static_cast<std::uint32_t>(word), 4), bits});
    }
    table.Print(context.Text());
}

// Options stay as text until Set parses them. The optionals tell a word that was not given from
// one given as 0, which is a valid word.
struct SetOptions {
    std::optional<std::string> dir;
    std::optional<std::string> val;
    std::vector<std::string> pins;  // PIN=0|1
};

// Changes of some pins' bits in a word: a mask of the pins named and their new bits.
struct PinChanges {
    // `bits` holds no bit outside `mask`; AppliedTo relies on this, since it ORs `bits` in without
    // masking it. A mask of 0 means that no pin was named.
    std::uint16_t mask = 0;
    std::uint16_t bits = 0;

    // `word` with the pins named changed and every other bit as it was.
    std::uint16_t AppliedTo(int word) const {
        // Clears the named pins, then puts in their new bits. For word 0x0005, mask 0x0009 and
        // bits 0x0008: 0x0005 without the mask is 0x0004, and with the new bits 0x000C. Bits above
        // pin 8 are carried over as they were read.
        return static_cast<std::uint16_t>((static_cast<std::uint16_t>(word) & ~mask) | bits);
    }
};

// PIN=VALUE arguments of `command` ("gpio set"): `bitOf` gives a VALUE's bit, or throws. `form`
// is the argument's form for the message, e.g. "3=1 (pins 0 to 8, values 0 or 1)".
template <typename BitOf>
PinChanges ParsePinPairs(const std::vector<std::string>& args, const std::string& command,
                         const std::string& form, BitOf bitOf) {
    PinChanges c;
    for (const std::string& arg : args) {
        // The first '=' splits the argument; whatever follows it, a further '=' included, goes to
        // `bitOf` as the value.
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            throw UsageError(command + ": PIN=VALUE, e.g. " + form);
        }
        const std::size_t pin = ParsePin(arg.substr(0, eq), command + ": PIN");
        const std::uint32_t bit = bitOf(arg.substr(eq + 1), command + ": VALUE of " + arg);
        const auto pinBit = static_cast<std::uint16_t>(1u << pin);
        // A second mention is refused even with the same value. Since bits are only ever ORed in,
        // 3=1 followed by 3=0 would otherwise leave pin 3 at 1 whatever the order.
        if ((c.mask & pinBit) != 0) {
            throw UsageError(command + ": pin " + std::to_string(pin) + " is given twice");
        }
        c.mask |= pinBit;
        // `bitOf` must return 0 or 1: a larger number would spill into the bits of higher pins.
        // The arguments 3=1 5=0 end with mask 0x0028 and bits 0x0008.
        c.bits |= static_cast<std::uint16_t>(bit << pin);
    }
    return c;
}

// An empty list gives a mask of 0, by which Set knows that there is no value word to read and
// modify.
PinChanges ParsePinValues(const std::vector<std::string>& args) {
    return ParsePinPairs(args, "gpio set", "3=1 (pins 0 to 8, values 0 or 1)",
                         [](const std::string& text, const std::string& what) {
                             return ParseNumber(text, 1, what);
                         });
}

// A direction bit: 1 makes the pin an input, 0 an output.
constexpr std::uint32_t kInputBit = 1;

PinChanges ParsePinDirections(const std::vector<std::string>& args) {
    return ParsePinPairs(args, "gpio dir", "3=out (pins 0 to 8, in or out)",
                         [](const std::string& text, const std::string& what) -> std::uint32_t {
                             // The comparison is exact, so "IN" or "Out" is refused.
                             if (text == "in" || text == "out") {
                                 return text == "in" ? kInputBit : 1 - kInputBit;
                             }
                             throw UsageError(what + ": in or out, not \"" + text + "\"");
                         });
}

// Sets the directions of the pins named; every other bit of the word keeps its value.
void Dir(Context& context, const std::vector<std::string>& args) {
    if (args.empty()) {
        throw UsageError("gpio dir: give PIN=in or PIN=out, e.g. 3=out");
    }
    const PinChanges pins = ParsePinDirections(args);
    Device& device = context.Dev();
    const int now =
        Value(device.Functions().GetGpioPinDir(), "reading the GPIO directions", 0xFFFF);
    // With all nine pins inputs (0x01FF), 3=out 5=in gives 0x01F7: bit 3 is cleared, and bit 5 is
    // set again as it was.
    const std::uint16_t dir = pins.AppliedTo(now);
    Check(device.Functions().SetGpioPinDir(dir), "setting the GPIO directions");
    // This is the word that was written, not one read back from the chip.
    context.Result()["direction"] = dir;
}

// All arguments are checked and parsed before the device is asked for, so a mistake in any of them
// leaves both words untouched. Words given with --dir and --val replace the whole word, while
// PIN=VALUE pairs change only their own bits.
void Set(Context& context, const SetOptions& o) {
    if (!o.dir && !o.val && o.pins.empty()) {
        throw UsageError("give PIN=VALUE pairs, --dir WORD, --val WORD or both words");
    }
    if (o.val && !o.pins.empty()) {
        throw UsageError("give either --val WORD or PIN=VALUE pairs, not both");
    }
    std::optional<std::uint16_t> dir;
    std::optional<std::uint16_t> val;
    if (o.dir) {
        dir = ParsePinWord(*o.dir, "--dir");
    }
    if (o.val) {
        val = ParsePinWord(*o.val, "--val");
    }
    const PinChanges pins = ParsePinValues(o.pins);
    Device& device = context.Dev();
    // `val` is still empty here, because pairs together with --val were refused above; from this
    // point both forms share the same write.
    if (pins.mask != 0) {
        // Read-modify-write of the value word: the pins not named keep their values.
        const int now =
            Value(device.Functions().GetGpioPinVal(), "reading the GPIO values", 0xFFFF);
        val = pins.AppliedTo(now);
    }
    // Values first, so that a pin that becomes an output starts with its new value.
    if (val) {
        Check(device.Functions().SetGpioPinVal(*val), "setting the GPIO values");
    }
    if (dir) {
        Check(device.Functions().SetGpioPinDir(*dir), "setting the GPIO directions");
    }
    if (val) {
        // A value set on an input pin does not reach the pin until it becomes an output: the
        // pins concerned (those named, or all with --val) that are inputs are said.
        const int inputs =
            dir ? *dir
                : Value(device.Functions().GetGpioPinDir(), "reading the GPIO directions", 0xFFFF);
        const unsigned concerned = pins.mask != 0 ? pins.mask : kAllPins;
        Json inputPins = Json::array();
        std::string list;
        std::string outputs;  // the command that makes them outputs
        for (std::size_t pin = 0; pin < kPins; ++pin) {
            // With every pin an input and the arguments 3=1 5=0, `concerned` is 0x0028, the list
            // becomes "3, 5" and the suggested command ends in "3=out 5=out".
            if (((inputs & concerned) >> pin) & 1) {
                inputPins.push_back(pin);
                list += (list.empty() ? "" : ", ") + std::to_string(pin);
                outputs += " " + std::to_string(pin) + "=out";
            }
        }
        // Stored even when empty, so once a value was written the result has this field whether or
        // not an input pin was concerned.
        context.Result()["inputPins"] = inputPins;
        if (!list.empty()) {
            // The value word has already been written at this point: the note goes to standard
            // error as information and does not make the command fail.
            std::cerr << "note: pin" << (inputPins.size() > 1 ? "s " : " ") << list
                      << (inputPins.size() > 1 ? " are inputs" : " is an input")
                      << ": the value given takes effect when it becomes an output (tarvik gpio "
                      << "dir" << outputs << ")\n";
        }
    }
}

struct ConfigOptions {
    // Set from AddCopyFlags when the command is registered; Config dereferences it, so it has to
    // be filled before the handler can run.
    std::shared_ptr<CopyChoice> copies;
    std::optional<std::string> designations;
    std::vector<std::string> pins;
    std::optional<std::string> defaultOutput;
    std::optional<std::string> defaultDir;
    std::optional<std::string> interruptMode;
    std::optional<std::string> wakeup;
    std::optional<std::string> busRelease;
};

// The parsed form of ConfigOptions. An empty optional means "leave this setting as it is", which
// keeps a setting of 0 or off distinct from one that was not given.
struct ChipChanges {
    std::array<std::optional<std::uint8_t>, kPins> pinDes;
    std::optional<std::uint16_t> defaultOutput, defaultDir;
    std::optional<std::uint8_t> interruptMode;
    std::optional<bool> wakeup, busRelease;

    bool Any() const {
        // Tests whether a value is present, not what it is: --default-output 0 or --wakeup off
        // counts as a change.
        bool any = defaultOutput || defaultDir || interruptMode || wakeup || busRelease;
        for (const auto& d : pinDes) {
            any = any || d.has_value();
        }
        return any;
    }
    // Each field falls back to the block's own value when no change was given, and fields of the
    // block not named here are not touched. The block must therefore hold the settings as read
    // before this is called.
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
        // The comma added at the end makes the loop push the last item too: "1,2" is walked as
        // "1,2," and gives two items. Empty items are kept and counted, so "1,,2" gives three, the
        // middle one an empty string for ParseNumber to judge.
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
    // These come after --designations, so a --pin overrides that pin's entry in the list: nine
    // zeros with --pin 3=1 leave pin 3 at 1 and the others at 0. When one pin is given several
    // times the last one wins, unlike the pairs of `gpio set` and `gpio dir`, where a repeat is
    // refused.
    for (const std::string& p : o.pins) {
        const std::size_t eq = p.find('=');
        if (eq == std::string::npos) {
            throw UsageError("--pin: PIN=DESIGNATION, e.g. --pin 3=1");
        }
        const std::uint32_t pin = ParseNumber(p.substr(0, eq), kPins - 1, "--pin");
        c.pinDes[pin] = static_cast<std::uint8_t>(ParseNumber(p.substr(eq + 1), 255, "--pin"));
    }
    if (o.defaultOutput) {
        c.defaultOutput = ParsePinWord(*o.defaultOutput, "--default-output");
    }
    if (o.defaultDir) {
        c.defaultDir = ParsePinWord(*o.defaultDir, "--default-dir");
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
    // Parsing comes first, so a malformed option is reported before any settings block is read or
    // written.
    const ChipChanges c = ParseChanges(o);
    ShowOrChange(context, o.copies->Get(), c, ReadChipBlock, WriteChipBlock, ChipTable,
                 "chip settings");
}

}  // namespace

// Registers the four subcommands and ties each to its function above. CLI11 keeps references to
// the option variables and fills them while parsing, after this function has returned. They
// therefore live in shared pointers, and each handler captures its pointer by value: a local
// variable, or a capture by reference, would be gone by the time the handler runs.
void AddGpioCommands(CLI::App& app, Registry& registry) {
    auto* gpio = app.add_subcommand("gpio", "GPIO pins: present state and configuration");

    auto* get = gpio->add_subcommand(
        "get",
        "Show the pins' present direction and value words (bit n is pin n; a direction bit: 1 "
        "an input, 0 an output) and every pin's bit; with pin numbers, print only those pins' "
        "values (0 or 1) on one line");
    auto pins = std::make_shared<std::vector<std::string>>();
    // The argument is optional: with no pins given the vector stays empty, which Get takes as a
    // request for the table of all pins.
    get->add_option("pins", *pins, "pins to read, 0 to 8")->type_name("PIN...");
    registry.On(get, [pins](Context& context) { Get(context, *pins); });

    auto* dir = gpio->add_subcommand(
        "dir",
        "Make pins inputs or outputs (3=out 5=in: a read-modify-write of the direction word; "
        "the other pins keep their directions). Every pin of a factory simulated chip is an input");
    auto dirs = std::make_shared<std::vector<std::string>>();
    dir->add_option("pins", *dirs, "new pin directions, PIN=in or PIN=out (pins 0 to 8)")
        ->type_name("PIN=in|out...");
    registry.On(dir, [dirs](Context& context) { Dir(context, *dirs); });

    auto* set = gpio->add_subcommand(
        "set",
        "Set pins' values (3=1 5=0: a read-modify-write of the value word), or the present "
        "direction word, value word or both (values first). A value reaches the pin once the "
        "pin is an output (tarvik gpio dir 3=out); for an input pin the command says so");
    auto s = std::make_shared<SetOptions>();
    set->add_option("pins", s->pins, "new pin values, PIN=0 or PIN=1 (pins 0 to 8)")
        ->type_name("PIN=VALUE...");
    set->add_option("--dir", s->dir,
                    "direction word, bit n for pin n: 1 an input, 0 an output (pins 0 to 8: at "
                    "most 0x1FF)")
        ->type_name("WORD");
    set->add_option("--val", s->val, "value word, bit n for pin n")->type_name("WORD");
    registry.On(set, [s](Context& context) { Set(context, *s); });

    auto* config = gpio->add_subcommand(
        "config",
        "Show the GPIO configuration of the chip settings, or change what is given "
        "(read-modify-write of each copy concerned; the access setting is kept)");
    auto c = std::make_shared<ConfigOptions>();
    // Has to come before the handler is registered and used, as ConfigOptions starts with an empty
    // pointer here.
    c->copies = AddCopyFlags(config);
    config
        ->add_option("--designations", c->designations,
                     "designations of pins 0 to 8, nine numbers (0 to 255) separated by commas; "
                     "what each number makes of a pin is the chip's own (the library carries the "
                     "bytes unchanged; a factory simulated chip holds 0 for every pin)")
        ->type_name("D0,...,D8");
    // Bound to a vector, so repeated --pin options collect in it in the order given, and
    // ParseChanges applies them in that order.
    config
        ->add_option("--pin", c->pins,
                     "designation of one pin, 0 to 255, e.g. --pin 3=1 (repeatable)")
        ->type_name("PIN=D");
    config->add_option("--default-output", c->defaultOutput, "default output word, bit n for pin n")
        ->type_name("WORD");
    config
        ->add_option("--default-dir", c->defaultDir,
                     "default direction word, bit n for pin n: 1 an input, 0 an output")
        ->type_name("WORD");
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
