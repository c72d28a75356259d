// Commands about the device as a whole: list, status, info, events, udev-rule.
#include "Context.h"
#include "Parse.h"
#include "commands/Blocks.h"
#include "commands/Usb.h"

#include <tarvik/Protocol.h>

#include <tarvik/HidHost.h>
#include <tarvik/ext/HidDevices.h>

#include <algorithm>
#include <cstdio>

namespace Tarvik::Tool {

namespace {

// GPIO words as the tool shows them: hex, and the nine pins' bits from pin 8 down to pin 0.
std::string PinWord(std::uint16_t word) {
    // Counting down from pin 8 puts the highest pin leftmost: the word 0x0105 gives 100000101,
    // pins 8, 2 and 0 set. Bits 9 to 15 have no place in this string.
    std::string bits;
    for (int pin = 8; pin >= 0; --pin) {
        bits += ((word >> pin) & 1) ? '1' : '0';
    }
    return Hex(word, 4) + " (pins 8..0: " + bits + ")";
}

// Every HID device of the host, from its enumeration alone (nothing is opened or sent), the ones
// that are chips with the IDs marked: --vid/--pid, with --simulate the simulated chip's.
void ListAllHid(Context& context) {
    Device& device = context.Host();
    // The IDs are optional here: without them the listing still runs, and nothing is marked.
    const std::optional<DeviceIds> ids = device.GivenIds();
    std::vector<Tarvik::Ext::HidDeviceEntry> entries;
    // With no IDs given, 0 and 0 are passed as placeholders, so the `matches` flags of such a run
    // mean nothing and must not be used without checking `ids` first.
    Tarvik::Ext::ListHidDevices(ids ? ids->vid : 0, ids ? ids->pid : 0, entries);
    Json list = Json::array();
    Table table({"VID:PID", "product", "path", "chip"});
    for (const Tarvik::Ext::HidDeviceEntry& e : entries) {
        const bool chip = ids && e.matches;
        const std::string product = Utf16ToUtf8(e.device.product);
        const std::string path = Utf16ToUtf8(e.device.path);
        list.push_back({{"vid", e.device.vid},
                        {"pid", e.device.pid},
                        {"product", product},
                        {"path", path},
                        {"hardwareId", Utf16ToUtf8(e.device.hardwareId)},
                        {"matches", chip}});
        // The question mark stands in for an empty product string in the table only; the JSON
        // entry above keeps the empty string.
        table.Add({Id(e.device.vid) + ":" + Id(e.device.pid), product.empty() ? "?" : product, path,
                   chip ? "*" : ""});
    }
    // Both keys are set in either case, null when no IDs were given, so that a reader of the JSON
    // finds them each time.
    context.Result()["vid"] = ids ? Json(ids->vid) : Json(nullptr);
    context.Result()["pid"] = ids ? Json(ids->pid) : Json(nullptr);
    // Set before the check for an empty list, so that finding nothing still yields an empty array
    // in the result.
    context.Result()["devices"] = list;
    if (entries.empty()) {
        std::fprintf(stderr, "no HID device found\n");
        return;
    }
    table.Print(context.Text());
    // The legend for the star is printed only if some row carries one. IDs that match nothing get
    // neither the legend nor the hint.
    const bool anyChip =
        std::any_of(entries.begin(), entries.end(),
                    [](const Tarvik::Ext::HidDeviceEntry& e) { return e.matches; });
    if (ids && anyChip) {
        std::fprintf(stderr, "*: a chip with ID %s:%s, as the other commands find it\n",
                     Id(ids->vid).c_str(), Id(ids->pid).c_str());
    } else if (!ids) {
        std::fprintf(stderr, "hint: give --vid and --pid to mark the chips among them\n");
    }
}

// The `allHid` branch returns before Ids() is called: that listing works without IDs and asks
// GivenIds() instead, which may hold none.
void List(Context& context, bool allHid) {
    if (allHid) {
        ListAllHid(context);
        return;
    }
    Device& device = context.Host();
    const std::vector<Device::Entry> entries = device.List();
    Json list = Json::array();
    Table table({"index", "path", "serial", "selected", "connected"});
    for (const Device::Entry& e : entries) {
        list.push_back({{"index", e.index},
                        {"path", e.path},
                        {"serial", e.serial},
                        {"selected", e.selected},
                        {"connected", e.connected}});
        // The table turns the flags into a star and yes or no, and an unknown serial into a
        // question mark, while the JSON keeps the booleans and the empty string.
        table.Add({std::to_string(e.index), e.path, e.serial.empty() ? "?" : e.serial,
                   e.selected ? "*" : "", e.connected ? "yes" : "no"});
    }
    const DeviceIds& ids = device.Ids();
    context.Result()["vid"] = ids.vid;
    context.Result()["pid"] = ids.pid;
    context.Result()["devices"] = list;
    if (entries.empty()) {
        std::fprintf(stderr, "no Tarvik device with ID %s:%s found\n", Id(ids.vid).c_str(),
                     Id(ids.pid).c_str());
    } else {
        table.Print(context.Text());
    }
    // Asked for whether or not devices were found, since the advice can matter in both cases; an
    // empty string means there is none to print.
    if (const std::string advice = PermissionAdvice(); !advice.empty()) {
        std::fprintf(stderr, "hint: %s\n", advice.c_str());
    }
}

// The values as the getters gave them, shared by Status and Info so that both commands show them
// alike.
struct ChipStatus {
    int busOwner;
    int busReleaseRequest;
    int passwdAttempts;
    int passwdAccess;
};

// Four separate getter calls, one after the other, so the values are not one snapshot: the chip
// may change between two of them. The text given to Value names the step.
ChipStatus ReadChipStatus(Device& device) {
    Tarvik::Bridge& f = device.Functions();
    ChipStatus s{};
    s.busOwner = Value(f.GetSpiBusCurOwner(), "reading the SPI bus owner", 255);
    s.busReleaseRequest =
        Value(f.GetSpiBusRelExtReqStatus(), "reading the bus release request", 255);
    s.passwdAttempts = Value(f.GetPasswdAttmptCnt(), "reading the password attempt count", 255);
    s.passwdAccess = Value(f.GetPasswdAccessStatus(), "reading the password access status", 255);
    return s;
}

// Only the value 1 counts as access granted; 0 or any other number becomes false. The table rows
// below use the same test, so change both together.
Json ToJson(const ChipStatus& s) {
    return Json{{"spiBusOwner", s.busOwner},
                {"busReleaseRequest", s.busReleaseRequest},
                {"passwdAttempts", s.passwdAttempts},
                {"passwdAccessGranted", s.passwdAccess == 1}};
}

void AddStatusRows(Table& table, const ChipStatus& s) {
    table.Add({"SPI bus owner", std::to_string(s.busOwner)});
    table.Add({"bus release request", std::to_string(s.busReleaseRequest)});
    table.Add({"password attempts", std::to_string(s.passwdAttempts)});
    table.Add({"password access", s.passwdAccess == 1 ? "granted" : "not granted"});
}

void Status(Context& context) {
    Device& device = context.Dev();
    const ChipStatus s = ReadChipStatus(device);
    context.Result()["device"] = device.Describe();
    // Merges the four status keys into the top level beside "device". Info instead nests the same
    // object under "status".
    context.Result().update(ToJson(s));
    Table table;
    table.Add({"device", std::to_string(device.Selected()) + " (" + device.SelectedPath() + ")"});
    AddStatusRows(table, s);
    table.Print(context.Text());
}

// The lock wins over the password: with both set the answer is "locked", and "password" appears
// only on a chip that is not locked.
const char* ProtectionName(bool locked, bool password) {
    if (locked) {
        return "locked";
    }
    return password ? "password" : "open";
}

void Info(Context& context) {
    Device& device = context.Dev();
    Tarvik::Bridge& f = device.Functions();
    Tarvik::Bridge& s = device.Settings();

    // Everything is read before the first result key or table row is written, so the JSON and the
    // text show the same readings.
    const UsbInfo usb = ReadUsbInfo(device);
    const std::vector<int> both = Selectors(Copies::Both);
    std::vector<ChipBlock> chip;
    std::vector<SpiBlock> spi;
    // `chip` and `spi` are filled in the order of `both`, so index i means the same copy in all
    // three. The JSON loops and the table columns below rely on that.
    for (int selector : both) {
        chip.push_back(ReadChipBlock(device, selector));
        spi.push_back(ReadSpiBlock(device, selector));
    }
    const int gpioDir = Value(f.GetGpioPinDir(), "reading the GPIO directions", 0xFFFF);
    const int gpioVal = Value(f.GetGpioPinVal(), "reading the GPIO values", 0xFFFF);
    const int events = Value(f.GetEvntCntFromIntPin(), "reading the event count", 0xFFFF);
    const bool locked = Value(s.GetPermanentDevLockStatus(), "reading the lock status", 1) == 1;
    const bool password = Value(s.GetPasswdEnStatus(), "reading the password status", 1) == 1;
    const ChipStatus status = ReadChipStatus(device);

    Json& r = context.Result();
    r["device"] = device.Describe();
    r["usb"] = ToJson(usb);
    for (std::size_t i = 0; i < both.size(); ++i) {
        r["chipSettings"][CopyKey(both[i])] = ToJson(chip[i]);
    }
    for (std::size_t i = 0; i < both.size(); ++i) {
        r["spiSettings"][CopyKey(both[i])] = ToJson(spi[i]);
    }
    // Plain numbers in the JSON; the text output shows the same two words through PinWord.
    r["gpio"] = {{"direction", gpioDir}, {"value", gpioVal}};
    r["eventCount"] = events;
    r["protection"] = ProtectionName(locked, password);
    r["status"] = ToJson(status);

    std::ostream& out = context.Text();
    // Separate tables, because the chip and SPI ones have a column per copy while the first and
    // last are pairs of name and value.
    Table head;
    head.Add({"device", std::to_string(device.Selected()) + " (" + device.SelectedPath() + ")"});
    AddUsbRows(head, usb);
    head.Print(out);
    out << '\n';
    ChipTable(both, chip).Print(out);
    out << '\n';
    SpiTable(both, spi).Print(out);
    out << '\n';
    Table now;
    now.Add({"GPIO direction", PinWord(static_cast<std::uint16_t>(gpioDir))});
    now.Add({"GPIO value", PinWord(static_cast<std::uint16_t>(gpioVal))});
    now.Add({"event count", std::to_string(events)});
    now.Add({"protection", ProtectionName(locked, password)});
    AddStatusRows(now, status);
    now.Print(out);
}

void Events(Context& context) {
    Device& device = context.Dev();
    const int count =
        Value(device.Functions().GetEvntCntFromIntPin(), "reading the event count", 0xFFFF);
    context.Result()["eventCount"] = count;
    // Just the number and a line end, with no label, unlike the row that Info prints.
    context.Text() << count << '\n';
}

void UdevRule(Context& context) {
    const DeviceIds& ids = context.Host().Ids();
    // udev compares ATTRS values as text with what sysfs holds, four lowercase hex digits without
    // a prefix, so Id() has to return that form. ATTRS also searches the parent devices, which is
    // needed because the IDs belong to the USB device above the hidraw node, and both must match
    // on the same parent.
    const std::string rule = "# Tarvik chip " + Id(ids.vid) + ":" + Id(ids.pid) +
                             ": access for the logged-in user\n" +
                             "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"" + Id(ids.vid) +
                             "\", ATTRS{idProduct}==\"" + Id(ids.pid) + "\", TAG+=\"uaccess\"\n";
    context.Result()["rule"] = rule;
    // The rule already ends its own lines, so no line end is added and the output can go into a
    // rules file as it is.
    context.Text() << rule;
}

}  // namespace

void AddDeviceCommands(CLI::App& app, Registry& registry) {
    auto* list = app.add_subcommand(
        "list",
        "List the devices with the vendor and product ID: index, path, serial number, "
        "which one is selected and whether it is connected; with --all-hid, every HID device");
    // The parser writes the flag through a reference after this function has returned, so a local
    // bool would be gone by then. The handler's copy of the shared pointer keeps it alive.
    auto allHid = std::make_shared<bool>(false);
    list->add_flag("--all-hid", *allHid,
                   "list every HID device of the host, of any vendor: VID:PID, product string and "
                   "path, as the system's enumeration describes them (nothing is opened and "
                   "nothing sent to any device); the chips with --vid and --pid (with "
                   "--simulate, the simulated chip's IDs by default) are marked. Needs no IDs");
    // The flag is read when the handler runs, not here, where it is still false.
    registry.On(list, [allHid](Context& context) { List(context, *allHid); });

    auto* status = app.add_subcommand(
        "status",
        "Show the chip's status: SPI bus owner, external bus release request, password "
        "attempts and whether the password has been accepted");
    // Registered through OnEachChip, as is info; list, events and udev-rule use On.
    registry.OnEachChip(status, Status);

    auto* info = app.add_subcommand(
        "info",
        "Show everything the chip can tell: USB parameters and strings, serial number, "
        "both copies of the chip and SPI settings, GPIO words, event count, protection "
        "state and chip status");
    registry.OnEachChip(info, Info);

    auto* events = app.add_subcommand(
        "events",
        "Print the count of events on the interrupt pin (see `tarvik gpio config "
        "--interrupt-mode` for what counts)");
    registry.On(events, Events);

    // The number 70 in the example's file name matters: systemd acts on the uaccess tag in a rules
    // file numbered 73, so the tag has to be set by a file that sorts before it.
    auto* udev = app.add_subcommand(
        "udev-rule",
        "Print a udev rule that lets the logged-in user open chips with the given --vid and "
        "--pid, e.g. tarvik --vid 0x1234 --pid 0x5678 udev-rule | sudo tee "
        "/etc/udev/rules.d/70-tarvik.rules");
    registry.On(udev, UdevRule);
}

}  // namespace Tarvik::Tool
