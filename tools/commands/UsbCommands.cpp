// tarvik usb: the USB vendor and product ID, power options, requested current and strings that
// the chip presents when it is plugged in.
#include "Context.h"
#include "Parse.h"
#include "commands/Usb.h"

#include <tarvik/Protocol.h>

namespace Tarvik::Tool {

namespace {

// The longest string a USB string setting holds, in UTF-16 code units.
constexpr std::size_t kMaxStringUnits = Tarvik::Ext::kUsbStringUnits;

std::string ReadString(Device& device, int (Tarvik::Bridge::*get)(char16_t*), const char* what) {
    char16_t text[64] = {};
    Check((device.Settings().*get)(text), std::string("reading the ") + what);
    return Utf16ToUtf8(text);
}

// The word for a power source, used by both the JSON and the table. No value means that the stored
// setting names neither source.
const char* PowerName(const std::optional<int>& source) {
    if (!source) {
        return "unknown";
    }
    return *source == 0 ? "bus" : "self";
}

struct UsbOptions {
    std::optional<std::string> vid;
    std::optional<std::string> pid;
    std::optional<std::string> power;
    std::optional<std::string> remoteWakeup;
    std::optional<std::string> current;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    // Decides between showing and changing in Usb. A new option must be added here as well, or
    // giving it alone would only show the parameters.
    bool Any() const {
        return vid || pid || power || remoteWakeup || current || manufacturer || product;
    }
};

std::u16string UsbString(const std::string& text, const char* option) {
    std::u16string units = Utf8ToUtf16(text, option);
    // Counts UTF-16 code units, as the chip stores them. A character above U+FFFF takes two, so 28
    // letters and one such character make 30 units and are over the 29 that the help names.
    if (units.size() > kMaxStringUnits) {
        throw UsageError(std::string(option) + ": the chip holds at most " +
                         std::to_string(kMaxStringUnits) + " characters, the text has " +
                         std::to_string(units.size()));
    }
    return units;
}

void Usb(Context& context, const UsbOptions& o) {
    // Everything is checked before the first write, so a bad value changes nothing.
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::optional<int> power;
    std::optional<bool> wakeup;
    std::optional<int> current;
    std::optional<std::u16string> manufacturer;
    std::optional<std::u16string> product;
    if (o.vid) {
        vid = static_cast<std::uint16_t>(ParseNumber(*o.vid, 0xFFFF, "--new-vid"));
    }
    if (o.pid) {
        pid = static_cast<std::uint16_t>(ParseNumber(*o.pid, 0xFFFF, "--new-pid"));
    }
    if (o.power) {
        if (*o.power != "bus" && *o.power != "self") {
            throw UsageError("--power: bus or self, not '" + *o.power + "'");
        }
        power = *o.power == "bus" ? 0 : 1;
    }
    if (o.remoteWakeup) {
        wakeup = ParseOnOff(*o.remoteWakeup, "--remote-wakeup");
    }
    if (o.current) {
        current = static_cast<int>(ParseNumber(*o.current, 500, "--current"));
        if (*current < 100 || *current % 2 != 0) {
            throw UsageError("--current: an even number of mA from 100 to 500");
        }
    }
    if (o.manufacturer) {
        manufacturer = UsbString(*o.manufacturer, "--manufacturer");
    }
    if (o.product) {
        product = UsbString(*o.product, "--product");
    }

    Device& device = context.Dev();
    Tarvik::Bridge& s = device.Settings();
    if (!o.Any()) {
        const UsbInfo usb = ReadUsbInfo(device);
        context.Result()["usb"] = ToJson(usb);
        Table table;
        AddUsbRows(table, usb);
        table.Print(context.Text());
        return;
    }

    Json changed = Json::array();
    if (vid || pid) {
        const int oldVid = Value(s.GetVid(), "reading the vendor ID", 0xFFFF);
        const int oldPid = Value(s.GetPid(), "reading the product ID", 0xFFFF);
        Check(s.SetVidPid(vid.value_or(static_cast<std::uint16_t>(oldVid)),
                          pid.value_or(static_cast<std::uint16_t>(oldPid))),
              "writing the vendor and product ID");
        changed.push_back("vidPid");
    }
    if (power || wakeup) {
        int oldPower = 0;
        bool oldWakeup = false;
        if (!power || !wakeup) {
            Check(s.GetPwrConfig(&oldPower, &oldWakeup), "reading the power options");
        }
        Check(s.SetPwrConfig(power.value_or(oldPower), wakeup.value_or(oldWakeup)),
              "writing the power options");
        changed.push_back("power");
    }
    if (current) {
        Check(s.SetReqdCurrentLd(*current), "writing the requested current");
        changed.push_back("current");
    }
    if (manufacturer) {
        Check(s.SetStringManufacturer(manufacturer->c_str()), "writing the manufacturer string");
        changed.push_back("manufacturer");
    }
    if (product) {
        Check(s.SetStringDescriptor(product->c_str()), "writing the product string");
        changed.push_back("product");
    }
    context.Result()["changed"] = Json::array({"power-up"});
    context.Result()["fields"] = changed;
    context.Text() << "USB parameters: changed the power-up copy (in effect when the chip is "
                      "next plugged in)\n";
    if (vid || pid) {
        context.Text() << "note: the chip will then enumerate with the new IDs: give them with "
                          "--vid and --pid, and install a udev rule for them (tarvik udev-rule)\n";
    }
}

}  // namespace

UsbInfo ReadUsbInfo(Device& device) {
    Tarvik::Bridge& s = device.Settings();
    UsbInfo usb;
    int source = 0;
    bool wakeup = false;
    const int power = s.GetPwrConfig(&source, &wakeup);
    if (power == Tarvik::ERR_FIELD_VALUE) {
        usb.remoteWakeupCapable =
            Value(s.GetPwrConfigRmtWkupCpbl(), "reading the remote wake-up capability", 1) == 1;
    } else {
        Check(power, "reading the power options");
        usb.powerSource = source;
        usb.remoteWakeupCapable = wakeup;
    }
    usb.vid = static_cast<std::uint16_t>(Value(s.GetVid(), "reading the vendor ID", 0xFFFF));
    usb.pid = static_cast<std::uint16_t>(Value(s.GetPid(), "reading the product ID", 0xFFFF));
    usb.currentMa = Value(s.GetReqdCurrentLd(), "reading the requested current", 510);
    usb.manufacturer =
        ReadString(device, &Tarvik::Bridge::GetStringManufacturer, "manufacturer string");
    usb.product = ReadString(device, &Tarvik::Bridge::GetStringDescriptor, "product string");
    usb.serial = ReadString(device, &Tarvik::Bridge::GetSerialNumber, "serial number");
    return usb;
}

Json ToJson(const UsbInfo& usb) {
    // The IDs go out as plain numbers, so 0x04d8 appears in the JSON as 1240; the table formats
    // them with Id instead.
    Json j{{"vid", usb.vid},
           {"pid", usb.pid},
           {"power", PowerName(usb.powerSource)},
           {"remoteWakeupCapable", usb.remoteWakeupCapable},
           {"currentMa", usb.currentMa},
           {"manufacturer", usb.manufacturer},
           {"product", usb.product},
           {"serial", usb.serial}};
    return j;
}

void AddUsbRows(Table& table, const UsbInfo& usb) {
    table.Add({"USB vendor:product ID", Id(usb.vid) + ":" + Id(usb.pid)});
    // The std::string is needed, as two plain C strings cannot be joined with +. A bus source
    // gives "bus-powered".
    table.Add({"power", PowerName(usb.powerSource) + std::string("-powered")});
    table.Add({"remote wake-up capable", usb.remoteWakeupCapable ? "yes" : "no"});
    table.Add({"requested current", std::to_string(usb.currentMa) + " mA"});
    table.Add({"manufacturer", usb.manufacturer});
    table.Add({"product", usb.product});
    table.Add({"serial number", usb.serial});
}

void AddUsbCommands(CLI::App& app, Registry& registry) {
    auto* usb = app.add_subcommand(
        "usb",
        "Show or change the USB parameters the chip presents when plugged in: vendor and "
        "product ID, power options, requested current, manufacturer and product strings "
        "(the serial number is read-only). They live in the chip's power-up memory; "
        "without options the command shows them");
    // The values are taken as text and parsed in Usb, where the ranges are checked and the
    // messages name the option. The handler shares ownership, as CLI11 fills the fields only after
    // this function has returned.
    auto o = std::make_shared<UsbOptions>();
    usb->add_option("--new-vid", o->vid, "new USB vendor ID")->type_name("ID");
    usb->add_option("--new-pid", o->pid, "new USB product ID")->type_name("ID");
    usb->add_option("--power", o->power, "power source: bus or self")->type_name("bus|self");
    usb->add_option("--remote-wakeup", o->remoteWakeup, "remote wake-up capability: on or off")
        ->type_name("on|off");
    usb->add_option("--current", o->current, "requested bus current in mA (even, 100 to 500)")
        ->type_name("MA");
    usb->add_option("--manufacturer", o->manufacturer,
                    "manufacturer string (at most 29 characters)")
        ->type_name("TEXT");
    usb->add_option("--product", o->product, "product string (at most 29 characters)")
        ->type_name("TEXT");
    registry.On(usb, [o](Context& context) { Usb(context, *o); });
}

}  // namespace Tarvik::Tool
