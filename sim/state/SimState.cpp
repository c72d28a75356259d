// The state file's JSON schema and codec (SimState.h): each record's fields in a table of keys
// and members, written in that order and read with every type, range and key checked.
#include "SimState.h"

#include "base/HexText.h"
#include "base/Utf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <tuple>
#include <type_traits>

namespace Tarvik::Sim {

using Json = nlohmann::ordered_json;

namespace {

// SimStateText writes this into each file. ParseSimState refuses any other value but accepts a
// file that leaves the key out.
constexpr const char* kFormat = "tarvik-sim-state";
// The version written and the highest one read; a file without the key counts as this version.
constexpr std::uint32_t kVersion = 1;
// The step in which FlashToJson looks for erased stretches. It is independent of the part's own
// pageSize setting, and reading does not depend on it: a run may start at any offset.
constexpr std::size_t kFlashPage = 256;
constexpr std::size_t kShownValue = 40;  // the longest value an error quotes

// A refusal of the value at `where` (a key path such as chips[0].state.usb.vid).
[[noreturn]] void Bad(const std::string& where, const std::string& why) {
    // ParseSimState catches this and puts the file's name in front; a caller of ChipStateFromJson
    // gets it as thrown here.
    throw StateError(StateError::Kind::Other, where + ": " + why);
}

// An empty `where` is the top level of the file, so a key there reads "version" and not
// ".version".
std::string Key(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
}

// The value as JSON text, so a string keeps its quotes in the message. A text of 41 bytes is cut
// to 40 and gets "..."; one of 40 is shown whole.
std::string Shown(const Json& value) {
    std::string text = value.dump();
    if (text.size() > kShownValue) {
        text.resize(kShownValue);
        text += "...";
    }
    return text;
}

// Values of each C++ type as the file holds them: whole numbers in the type's range, true or
// false, arrays of bytes, strings.
template <typename T>
std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>> Read(const Json& value,
                                                                         const std::string& where,
                                                                         T& out) {
    // The bound is held in 64 bits whatever T is: 255 for a byte, 65535 for a 16-bit field.
    // Negative numbers are refused for signed types too.
    constexpr std::uint64_t kMax = std::numeric_limits<T>::max();
    // The parser stores a number without a minus sign as unsigned and one with it as signed, so -0
    // arrives as a signed 0 and is let through. 1.0 and 1e3 are floating point and are refused.
    const bool whole = value.is_number_unsigned() ||
                       (value.is_number_integer() && value.get<std::int64_t>() == 0);  // -0
    // The comparison comes before the narrowing below: 256 for a byte field is an error here,
    // where the cast alone would turn it into 0. The `!whole` test comes first so that no other
    // kind of value is converted.
    if (!whole || value.get<std::uint64_t>() > kMax) {
        Bad(where,
            "must be a whole number from 0 to " + std::to_string(kMax) + ", not " + Shown(value));
    }
    out = static_cast<T>(value.get<std::uint64_t>());
}

// The integer template leaves bool out, so flags land here and 0 or 1 is no substitute for false
// or true.
void Read(const Json& value, const std::string& where, bool& out) {
    if (!value.is_boolean()) {
        Bad(where, "must be true or false, not " + Shown(value));
    }
    out = value.get<bool>();
}

template <std::size_t N>
void Read(const Json& value, const std::string& where, std::array<std::uint8_t, N>& out) {
    // The length must match exactly. This differs from the hex strings of HexInto, where fewer
    // bytes are accepted and padded.
    if (!value.is_array() || value.size() != N) {
        Bad(where, "must be an array of " + std::to_string(N) + " numbers, not " + Shown(value));
    }
    for (std::size_t i = 0; i < N; ++i) {
        // Each element goes through the integer overload with its own path, so a bad third element
        // is reported as "...[2]".
        Read(value[i], where + "[" + std::to_string(i) + "]", out[i]);
    }
}

void Read(const Json& value, const std::string& where, std::string& out) {
    if (!value.is_string()) {
        Bad(where, "must be a string, not " + Shown(value));
    }
    out = value.get<std::string>();
}

template <typename T>
void ReadKey(const Json& object, const std::string& where, const std::string& key, T& out) {
    // Every key read this way is optional: when it is missing, `out` keeps what the caller put
    // there. Defaults therefore have to be in place before the call, which is why records start
    // from factory values.
    if (object.contains(key)) {
        Read(object.at(key), Key(where, key), out);
    }
}

// Checks that `json` is an object with no keys but `keys`.
void Keys(const Json& json, const std::string& where, const std::vector<std::string>& keys) {
    // The type test has to come before the key lookups: contains() is false for anything but an
    // object, so an array or a number would otherwise pass as a record with every key left out.
    if (!json.is_object()) {
        Bad(where.empty() ? "the file" : where, "must be an object, not " + Shown(json));
    }
    for (const auto& item : json.items()) {
        // Since missing keys are accepted silently, a misspelt one would look like a default.
        // Refusing unknown keys is what makes the mistake visible.
        if (std::find(keys.begin(), keys.end(), item.key()) == keys.end()) {
            std::string known;
            for (const std::string& k : keys) {
                known += (known.empty() ? "" : ", ") + k;
            }
            Bad(Key(where, item.key()), "unknown key (the keys here are " + known + ")");
        }
    }
}

// Bytes from a string of hex digits (two a byte, nothing else); at most `max` bytes.
std::vector<std::uint8_t> FromHex(const Json& json, const std::string& where, std::size_t max) {
    if (!json.is_string()) {
        Bad(where, "must be a string, not " + Shown(json));
    }
    const std::string& text = json.get_ref<const std::string&>();
    // Checked before anything is allocated. With `max` 4, "0a1" fails as an odd count and ten
    // digits fail as too many, while an empty string passes and gives no bytes.
    if (text.size() % 2 != 0 || text.size() > 2 * max) {
        Bad(where, "must hold at most " + std::to_string(max) +
                       " bytes as two hex digits each, not " + std::to_string(text.size()) +
                       " digits");
    }
    // Each character's digit value; 16 for a character that is none.
    static const std::array<std::uint8_t, 256> kValues = [] {
        std::array<std::uint8_t, 256> values{};
        // 16 is one above the largest digit value, so a single comparison with 16 tells digits
        // from everything else.
        values.fill(16);
        for (int c = 0; c < 10; ++c) {
            values['0' + c] = static_cast<std::uint8_t>(c);
        }
        for (int c = 0; c < 6; ++c) {
            // Both cases of a letter get the same value: 'c' and 'C' are 10 + 2 = 12.
            values['a' + c] = values['A' + c] = static_cast<std::uint8_t>(10 + c);
        }
        return values;
    }();
    std::vector<std::uint8_t> bytes(text.size() / 2);
    bool digits = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise give a
        // negative index into the table.
        const std::uint8_t high = kValues[static_cast<unsigned char>(text[2 * i])];
        const std::uint8_t low = kValues[static_cast<unsigned char>(text[2 * i + 1])];
        // A bad digit is only noted here and reported after the loop, when the bytes built so far
        // are thrown away.
        digits = digits && high < 16 && low < 16;
        // "a5" gives 10 << 4 | 5 = 0xA5. The mask turns the 16 of a non-digit into 0, which keeps
        // it out of the high half.
        bytes[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    }
    if (!digits) {
        Bad(where, "must be hex digits, not " + Shown(json));
    }
    return bytes;
}

template <std::size_t N>
void HexInto(const Json& object, const std::string& where, const char* key,
             std::array<std::uint8_t, N>& bytes) {
    // A missing key leaves the array as it was; a present one replaces all of it, even when it
    // names fewer bytes.
    if (object.contains(key)) {
        const std::vector<std::uint8_t> read = FromHex(object.at(key), Key(where, key), N);
        // Clears what the base record held, so that a short string is padded with zeros: "0102" in
        // a four-byte array gives 01 02 00 00. It follows FromHex, so a refused string leaves the
        // array untouched.
        bytes.fill(0);
        std::copy(read.begin(), read.end(), bytes.begin());
    }
}

template <std::size_t N>
std::vector<std::uint8_t> ToVector(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A field of a record and the key that names it in the state file.
template <typename Owner, typename T>
struct Field {
    // The name in the file. The same table drives writing, reading and the list of accepted keys,
    // so a field added to a table is handled in all three places.
    const char* key;
    // A pointer to member, so one constant table serves any number of records: `owner.*member`
    // picks the field of a particular one.
    T Owner::*member;
};
// Lets the tables write Field{"vid", &UsbKeyParams::vid} without naming the types; C++17 does not
// deduce them for an aggregate without this guide.
template <typename Owner, typename T>
Field(const char*, T Owner::*) -> Field<Owner, T>;

// Shared by "chipCurrent" and "chipPowerUp", so both records have the same keys in the file. The
// order here is the order in which they are written.
constexpr auto kChipCopyFields = std::make_tuple(
    Field{"pinDes", &ChipSettingsCopy::pinDes}, Field{"dfltOutput", &ChipSettingsCopy::dfltOutput},
    Field{"dfltDir", &ChipSettingsCopy::dfltDir}, Field{"options", &ChipSettingsCopy::options},
    Field{"accessCtrl", &ChipSettingsCopy::accessCtrl});

// Shared by "spiCurrent" and "spiPowerUp".
constexpr auto kSpiCopyFields = std::make_tuple(
    Field{"bitRate", &SpiSettingsCopy::bitRate}, Field{"idleCsVal", &SpiSettingsCopy::idleCsVal},
    Field{"activeCsVal", &SpiSettingsCopy::activeCsVal},
    Field{"csToDataDly", &SpiSettingsCopy::csToDataDly},
    Field{"dataToDataDly", &SpiSettingsCopy::dataToDataDly},
    Field{"dataToCsDly", &SpiSettingsCopy::dataToCsDly},
    Field{"txferSize", &SpiSettingsCopy::txferSize}, Field{"spiMd", &SpiSettingsCopy::spiMd});

constexpr auto kUsbFields = std::make_tuple(
    Field{"vid", &UsbKeyParams::vid}, Field{"pid", &UsbKeyParams::pid},
    Field{"pwrOptions", &UsbKeyParams::pwrOptions}, Field{"reqCurrent", &UsbKeyParams::reqCurrent});

// The chip state's plain fields, after its settings copies, strings and byte arrays.
constexpr auto kStateFields = std::make_tuple(
    Field{"gpioDir", &ChipState::gpioDir}, Field{"gpioVal", &ChipState::gpioVal},
    Field{"gpioInputs", &ChipState::gpioInputs}, Field{"eventCount", &ChipState::eventCount},
    Field{"busRelExtReq", &ChipState::busRelExtReq}, Field{"busOwner", &ChipState::busOwner},
    Field{"statusByte9", &ChipState::statusByte9},
    Field{"passwdAttempts", &ChipState::passwdAttempts},
    Field{"accessGranted", &ChipState::accessGranted});

// Kept out of kStateFields because these need more than a plain copy: a conversion between UTF-16
// and UTF-8 and a limit on their length.
constexpr std::pair<const char*, std::u16string ChipState::*> kStrings[] = {
    {"manufacturer", &ChipState::manufacturer},
    {"product", &ChipState::product},
    {"serial", &ChipState::serial},
};

template <typename Fields>
std::vector<std::string> KeysOf(const Fields& fields) {
    std::vector<std::string> keys;
    // A fold over the comma operator runs from left to right, so the keys come out in table order,
    // which is also their order in an "unknown key" message.
    std::apply([&](const auto&... field) { (keys.push_back(field.key), ...); }, fields);
    return keys;
}

// A record as an object of its fields, in the order of `fields`.
template <typename Owner, typename Fields>
Json FieldsToJson(const Owner& owner, const Fields& fields) {
    Json json = Json::object();
    // The ordered JSON type keeps keys in the order of insertion, so the table's order becomes the
    // file's.
    std::apply([&](const auto&... field) { ((json[field.key] = owner.*field.member), ...); },
               fields);
    return json;
}

// The fields that `json` holds; the others keep their values.
template <typename Owner, typename Fields>
void FieldsFromJson(const Json& json, const std::string& where, Owner& owner,
                    const Fields& fields) {
    // Unknown keys are not looked for here; the caller has to run Keys on the object first.
    std::apply(
        [&](const auto&... field) { (ReadKey(json, where, field.key, owner.*field.member), ...); },
        fields);
}

// A settings copy (or the USB parameters) under `key`, when the object has it.
template <typename Owner, typename Fields>
void RecordFromJson(const Json& parent, const std::string& where, const char* key, Owner& owner,
                    const Fields& fields) {
    // A record may be partial: "usb" with nothing but "vid" changes that one field and keeps the
    // base's pid, power options and current.
    if (parent.contains(key)) {
        const std::string at = Key(where, key);
        Keys(parent.at(key), at, KeysOf(fields));
        FieldsFromJson(parent.at(key), at, owner, fields);
    }
}

const std::vector<std::string>& StateKeys() {
    static const std::vector<std::string> keys = [] {
        // These names have to match the ones StateFromJson reads. A key that is read but not
        // listed would be refused as unknown; one that is listed but not read would be accepted
        // and ignored.
        std::vector<std::string> k{"chipCurrent", "chipPowerUp", "spiCurrent", "spiPowerUp",
                                   "usb",         "eeprom",      "password"};
        for (const auto& [key, member] : kStrings) {
            k.push_back(key);
        }
        for (const std::string& key : KeysOf(kStateFields)) {
            k.push_back(key);
        }
        return k;
    }();
    return keys;
}

// `s` comes in holding the defaults and goes out with the file's values laid over them. It is a
// copy, so a refusal halfway through leaves the caller with no half-read state.
ChipState StateFromJson(const Json& json, const std::string& where, ChipState s) {
    Keys(json, where, StateKeys());
    RecordFromJson(json, where, "chipCurrent", s.chipCurrent, kChipCopyFields);
    RecordFromJson(json, where, "chipPowerUp", s.chipPowerUp, kChipCopyFields);
    RecordFromJson(json, where, "spiCurrent", s.spiCurrent, kSpiCopyFields);
    RecordFromJson(json, where, "spiPowerUp", s.spiPowerUp, kSpiCopyFields);
    RecordFromJson(json, where, "usb", s.usb, kUsbFields);
    for (const auto& [key, member] : kStrings) {
        std::string text;
        ReadKey(json, where, key, text);
        // Without this skip, a missing key would replace the base's string with the empty `text`.
        // A key that is present with "" does clear the string.
        if (!json.contains(key)) {
            continue;
        }
        bool wellFormed = true;
        std::u16string units = Tarvik::detail::Utf8ToUtf16(text, &wellFormed);
        if (!wellFormed) {
            Bad(Key(where, key), "is not valid UTF-8");
        }
        // The limit counts UTF-16 units, not characters as a reader sees them: one outside the
        // basic plane, such as an emoji, takes two.
        if (units.size() > kMaxChipStringUnits) {
            Bad(Key(where, key), "holds " + std::to_string(units.size()) +
                                     " characters; the chip holds at most " +
                                     std::to_string(kMaxChipStringUnits));
        }
        s.*member = std::move(units);
    }
    HexInto(json, where, "eeprom", s.eeprom);
    HexInto(json, where, "password", s.password);
    FieldsFromJson(json, where, s, kStateFields);
    return s;
}

using FlashConfig = SpiNorFlash::Config;

// The flash part's plain settings and the keys that name them.
constexpr auto kFlashConfigFields = std::make_tuple(
    Field{"pageSize", &FlashConfig::pageSize}, Field{"sfdp", &FlashConfig::sfdp},
    Field{"fourByteOpcodes", &FlashConfig::fourByteOpcodes},
    Field{"enterExitFourByte", &FlashConfig::enterExitFourByte},
    Field{"status", &FlashConfig::status}, Field{"writeProtectPin", &FlashConfig::writeProtectPin},
    Field{"statusRegisters", &FlashConfig::statusRegisters},
    Field{"status2", &FlashConfig::status2}, Field{"status3", &FlashConfig::status3},
    Field{"quadEnableRequirement", &FlashConfig::quadEnableRequirement},
    Field{"busyStatusReads", &FlashConfig::busyStatusReads},
    Field{"programUs", &FlashConfig::programUs},
    Field{"writeStatusUs", &FlashConfig::writeStatusUs},
    Field{"chipEraseUsPerMiB", &FlashConfig::chipEraseUsPerMiB});

constexpr auto kEraseTypeFields = std::make_tuple(
    Field{"size", &SpiNorFlash::EraseType::size}, Field{"opcode", &SpiNorFlash::EraseType::opcode},
    Field{"opcode4", &SpiNorFlash::EraseType::opcode4},
    Field{"timeUs", &SpiNorFlash::EraseType::timeUs});

// The addressing modes and their names in the file.
constexpr std::pair<SpiNorFlash::Addressing, const char*> kAddressings[] = {
    {SpiNorFlash::Addressing::Auto, "auto"},
    {SpiNorFlash::Addressing::ThreeByte, "3"},
    {SpiNorFlash::Addressing::ThreeOrFour, "3or4"},
    {SpiNorFlash::Addressing::FourByteOnly, "4"},
};
// The protection layouts and their names in the file.
constexpr std::pair<SpiNorFlash::Protection, const char*> kProtections[] = {
    {SpiNorFlash::Protection::Legacy, "legacy"},
    {SpiNorFlash::Protection::Common, "common"},
};
constexpr std::size_t kMaxFlashPage = 4096;
constexpr std::size_t kMaxEraseTypes = 4;

// The name of `value` in a table of values and their names in the file.
template <typename Value, std::size_t N>
const char* NameOf(const std::pair<Value, const char*> (&table)[N], Value value) {
    // A linear search is enough for tables of two and four entries.
    for (const auto& [entry, name] : table) {
        if (entry == value) {
            return name;
        }
    }
    // A value that is not in the table is written under the first name, so the result is never
    // null.
    return table[0].second;
}

// The value named under `key`, when the object has it: one of the table's names.
template <typename Value, std::size_t N>
void NamedFromJson(const Json& json, const std::string& where, const char* key,
                   const std::pair<Value, const char*> (&table)[N], Value& value) {
    if (!json.contains(key)) {
        return;
    }
    std::string name;
    // The name has to be a JSON string: the addressing "3" is accepted, the bare number 3 is
    // refused by Read.
    ReadKey(json, where, key, name);
    const auto* found = std::find_if(std::begin(table), std::end(table),
                                     [&](const auto& entry) { return name == entry.second; });
    if (found == std::end(table)) {
        std::string names;
        for (std::size_t i = 0; i < N; ++i) {
            // Joins the names as a sentence would: "auto, 3, 3or4 or 4" for four entries, "legacy
            // or common" for two.
            names += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + table[i].second;
        }
        Bad(Key(where, key), "must be " + names + ", not " + Shown(json.at(key)));
    }
    value = found->first;
}

// value & (value - 1) clears the lowest set bit, which leaves 0 when there was just one: 256 & 255
// is 0, but 768 & 767 is 512. Zero needs its own test because it would pass the second one.
bool PowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The flash as its part's settings and its runs of pages that are not erased, each run one
// entry of its first address and its bytes, so that the file stays small however large the flash
// is and grows by two hex digits a written byte.
Json FlashToJson(const SimChipRecord& chip) {
    // Made an array from the start, so that a fully erased flash is written as [] and not as null,
    // which FlashFromJson would refuse.
    Json pages = Json::array();
    std::vector<std::uint8_t> run;
    std::size_t runStart = 0;
    // Writes out the collected run, if there is one, and empties it. With no run open it does
    // nothing, so it can be called at each erased page and again at the end.
    const auto endRun = [&] {
        if (!run.empty()) {
            pages.push_back({{"offset", runStart}, {"bytes", Tarvik::detail::HexText(run)}});
            run.clear();
        }
    };
    for (const auto& [blockOffset, block] : chip.flash.Blocks()) {
        for (std::size_t at = 0; at < block.size(); at += kFlashPage) {
            const auto first = block.begin() + static_cast<std::ptrdiff_t>(at);
            // The minimum keeps the last step inside the block when its size is not a multiple of
            // 256.
            const auto last = block.begin() +
                              static_cast<std::ptrdiff_t>(std::min(block.size(), at + kFlashPage));
            // 0xFF is the erased value of NOR flash. One byte that differs keeps the whole
            // 256-byte page in the file.
            if (std::all_of(first, last, [](std::uint8_t b) { return b == 0xFF; })) {
                endRun();
                continue;
            }
            // Blocks need not touch each other. If the run covers 0 to 4095 and the next block
            // starts at 12288, the two must not be joined, or the later bytes would be read back
            // at 4096.
            if (!run.empty() && runStart + run.size() != blockOffset + at) {
                endRun();
            }
            if (run.empty()) {
                runStart = blockOffset + at;
            }
            run.insert(run.end(), first, last);
        }
    }
    // A run that reaches the last page has met no erased page or gap to end it.
    endRun();
    // The size comes from the memory itself, not from flashConfig.size.
    Json json{{"size", chip.flash.size()}, {"writeEnabled", chip.flashWriteEnabled}};
    json["jedecId"] = Tarvik::detail::HexText(ToVector(chip.flashConfig.jedecId));
    json["addressing"] = NameOf(kAddressings, chip.flashConfig.addressing);
    json["protection"] = NameOf(kProtections, chip.flashConfig.protection);
    json.update(FieldsToJson(chip.flashConfig, kFlashConfigFields));
    Json types = Json::array();
    for (const SpiNorFlash::EraseType& type : chip.flashConfig.eraseTypes) {
        types.push_back(FieldsToJson(type, kEraseTypeFields));
    }
    json["eraseTypes"] = types;
    json["fourByteMode"] = chip.flashFourByteMode;
    json["pages"] = pages;
    return json;
}

const std::vector<std::string>& FlashKeys() {
    static const std::vector<std::string> keys = [] {
        // The keys that FlashToJson and FlashFromJson handle by hand; the plain settings are added
        // from their table below.
        std::vector<std::string> k{"size",       "writeEnabled", "jedecId", "addressing",
                                   "eraseTypes", "fourByteMode", "pages",   "protection"};
        for (const std::string& key : KeysOf(kFlashConfigFields)) {
            k.push_back(key);
        }
        return k;
    }();
    return keys;
}

// The part's make-up: every key optional, the part checked as a whole once read.
void FlashPartFromJson(const Json& json, const std::string& where, FlashConfig& config) {
    // Values go into `config` before the checks further down, which therefore also cover settings
    // the file left out.
    FieldsFromJson(json, where, config, kFlashConfigFields);
    HexInto(json, where, "jedecId", config.jedecId);
    NamedFromJson(json, where, "addressing", kAddressings, config.addressing);
    NamedFromJson(json, where, "protection", kProtections, config.protection);
    if (json.contains("eraseTypes")) {
        const Json& types = json.at("eraseTypes");
        const std::string at = Key(where, "eraseTypes");
        // An empty list is refused because FlashFromJson takes the first entry as the sector size.
        if (!types.is_array() || types.empty() || types.size() > kMaxEraseTypes) {
            Bad(at, "must be an array of 1 to " + std::to_string(kMaxEraseTypes) +
                        " erase types, not " + Shown(types));
        }
        // The file's list replaces the old one as a whole; entries are not merged by position.
        config.eraseTypes.clear();
        for (std::size_t i = 0; i < types.size(); ++i) {
            const std::string type = at + "[" + std::to_string(i) + "]";
            Keys(types[i], type, KeysOf(kEraseTypeFields));
            // A key missing from an entry gets the default of EraseType, not the value of the type
            // that stood in this place before.
            SpiNorFlash::EraseType read{};
            FieldsFromJson(types[i], type, read, kEraseTypeFields);
            config.eraseTypes.push_back(read);
        }
    }
    // Tests the resulting page size, whether it came from the file or from the defaults. The erase
    // type check below relies on it.
    if (!PowerOfTwo(config.pageSize) || config.pageSize > kMaxFlashPage) {
        Bad(Key(where, "pageSize"), "must be a power of two up to " +
                                        std::to_string(kMaxFlashPage) + ", not " +
                                        std::to_string(config.pageSize));
    }
    if (config.statusRegisters < 1 || config.statusRegisters > 3) {
        Bad(Key(where, "statusRegisters"),
            "must be 1, 2 or 3, not " + std::to_string(config.statusRegisters));
    }
    if (config.quadEnableRequirement > 7) {
        Bad(Key(where, "quadEnableRequirement"),
            "must be a code from 0 to 7, not " + std::to_string(config.quadEnableRequirement));
    }
    for (std::size_t i = 0; i < config.eraseTypes.size(); ++i) {
        const std::uint32_t size = config.eraseTypes[i].size;
        // Sizes have to rise strictly: 4096 then 65536 passes, the reverse fails at entry 1. Being
        // powers of two in rising order, each is a multiple of the ones before it, and the first
        // is the smallest. A larger pageSize alone can make default erase types fail here.
        if (!PowerOfTwo(size) || size < config.pageSize ||
            (i > 0 && size <= config.eraseTypes[i - 1].size)) {
            Bad(Key(where, "eraseTypes") + "[" + std::to_string(i) + "].size",
                "must be a power of two of at least a page, larger than the type before, not " +
                    std::to_string(size));
        }
    }
}

void FlashFromJson(const Json& json, const std::string& where, SimChipRecord& record) {
    Keys(json, where, FlashKeys());
    FlashConfig& config = record.flashConfig;
    // The part is read first because the size check below depends on its smallest erase type.
    FlashPartFromJson(json, where, config);
    ReadKey(json, where, "writeEnabled", record.flashWriteEnabled);
    ReadKey(json, where, "fourByteMode", record.flashFourByteMode);
    // The configured size is the default, so a file may leave "size" out. Reading it as 32 bits
    // also bounds what the file can give.
    std::uint32_t size = static_cast<std::uint32_t>(config.size);
    ReadKey(json, where, "size", size);
    const std::size_t smallest = config.eraseTypes.front().size;
    // With a smallest erase type of 4096, a size of 8192 passes and 6144 does not. Zero needs its
    // own test, since 0 % 4096 is 0.
    if (size == 0 || size % smallest != 0 || size > kMaxSimFlashBytes) {
        Bad(Key(where, "size"), "must be a whole number of " + std::to_string(smallest) +
                                    "-byte sectors, at most " + std::to_string(kMaxSimFlashBytes) +
                                    " bytes, not " + std::to_string(size));
    }
    config.size = size;
    // Starts from a new memory, so nothing of the record's earlier flash survives, even when the
    // file has no "pages". It is created only after the size has been checked against its limit.
    Tarvik::Sim::FlashMemory memory(size);
    if (json.contains("pages")) {
        const Json& pages = json.at("pages");
        const std::string at = Key(where, "pages");
        if (!pages.is_array()) {
            Bad(at, "must be an array of pages, not " + Shown(pages));
        }
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const std::string page = at + "[" + std::to_string(i) + "]";
            Keys(pages[i], page, {"offset", "bytes"});
            // A run without "offset" starts at address 0, and one without "bytes" writes nothing.
            std::uint32_t offset = 0;
            ReadKey(pages[i], page, "offset", offset);
            std::vector<std::uint8_t> bytes;
            if (pages[i].contains("bytes")) {
                bytes = FromHex(pages[i].at("bytes"), Key(page, "bytes"), size);
            }
            // The order of the tests matters: `size - offset` is unsigned and would wrap around if
            // offset were larger. In a flash of 4096 bytes, 96 bytes at 4000 just fit and 97 do
            // not.
            if (offset > size || bytes.size() > size - offset) {
                Bad(page, "lies outside the flash of " + std::to_string(size) + " bytes");
            }
            memory.Write(offset, bytes.data(), bytes.size());
        }
    }
    // Moved in last, so the record's flash is replaced once every run has been accepted.
    record.flash = std::move(memory);
}

SimChipRecord ChipFromJson(const Json& json, const std::string& where, SimChipRecord record) {
    Keys(json, where, {"vid", "pid", "state", "flash"});
    // Separate from state.usb.vid: a file that sets just this one leaves the USB parameters at the
    // base record's value. The same goes for pid.
    ReadKey(json, where, "vid", record.vid);
    ReadKey(json, where, "pid", record.pid);
    if (json.contains("state")) {
        record.state = StateFromJson(json.at("state"), Key(where, "state"), record.state);
    }
    // Without this key the chip keeps the flash settings and contents of the record passed in.
    if (json.contains("flash")) {
        FlashFromJson(json.at("flash"), Key(where, "flash"), record);
    }
    return record;
}

// Refuses text nested deeper than the format ever needs, before a parser recurses into it.
void CheckDepth(const std::string& text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so an escaped quote does
            // not end the string, and after an escaped backslash the next quote does. Brackets
            // inside strings are not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // kMaxSimStateDepth levels are still accepted; the next opening bracket is refused.
            if (++depth > kMaxSimStateDepth) {
                Bad("the file", "is nested deeper than " + std::to_string(kMaxSimStateDepth) +
                                    " levels of arrays and objects");
            }
        } else if (c == ']' || c == '}') {
            // Brackets are not matched by kind, and the depth may fall below zero on a stray
            // closing one. That is left to the parser, which stops at such a character.
            --depth;
        }
    }
}
}  // namespace

Json ChipStateToJson(const ChipState& s) {
    Json json{{"chipCurrent", FieldsToJson(s.chipCurrent, kChipCopyFields)},
              {"chipPowerUp", FieldsToJson(s.chipPowerUp, kChipCopyFields)},
              {"spiCurrent", FieldsToJson(s.spiCurrent, kSpiCopyFields)},
              {"spiPowerUp", FieldsToJson(s.spiPowerUp, kSpiCopyFields)},
              {"usb", FieldsToJson(s.usb, kUsbFields)}};
    for (const auto& [key, member] : kStrings) {
        json[key] = Tarvik::detail::Utf16ToUtf8(s.*member);
    }
    json["eeprom"] = Tarvik::detail::HexText(ToVector(s.eeprom));
    json["password"] = Tarvik::detail::HexText(ToVector(s.password));
    // Appends the plain fields after the keys already there; the two sets of names do not overlap.
    json.update(FieldsToJson(s, kStateFields));
    return json;
}

// `base` supplies the value of each key that is missing. Error paths begin with "state", and no
// file name is added.
ChipState ChipStateFromJson(const Json& json, ChipState base) {
    return StateFromJson(json, "state", std::move(base));
}

SimState FactorySimState(int count) {
    SimState state;
    // Counts from 1 because the serial numbers do: the first chip is TV000001. A count of zero or
    // less gives a state without chips.
    for (int i = 1; i <= count; ++i) {
        SimChipRecord chip;
        // Makes the USB parameters in the chip's state agree with the ids of its record, which are
        // stored separately.
        chip.state.usb.vid = chip.vid;
        chip.state.usb.pid = chip.pid;
        char serial[16];
        std::snprintf(serial, sizeof serial, "TV%06d", i);
        chip.state.serial = Tarvik::detail::Utf8ToUtf16(serial);
        state.chips.push_back(std::move(chip));
    }
    return state;
}

SimState ParseSimState(const std::string& text, const std::string& name, int factoryChips) {
    try {
        // The cheapest check comes first, before the text is scanned or parsed; CheckDepth then
        // has to pass before the parser may recurse.
        if (text.size() > kMaxSimStateBytes) {
            Bad("the file", "is larger than any simulator state (" + std::to_string(text.size()) +
                                " bytes; at most " + std::to_string(kMaxSimStateBytes) + ")");
        }
        CheckDepth(text);
        Json json;
        try {
            json = Json::parse(text);
        } catch (const Json::exception& error) {
            // Turns the JSON library's exception into a StateError, so that the handler at the end
            // gives it the same prefix and hint as other refusals.
            Bad("the file", std::string("is not JSON: ") + error.what());
        }
        Keys(json, "", {"format", "version", "chips"});
        // Preset to the expected value, so a file without the key passes the comparison; the
        // version below works the same way.
        std::string format = kFormat;
        ReadKey(json, "", "format", format);
        if (format != kFormat) {
            Bad("format",
                "is \"" + format + "\", not \"" + kFormat + "\": not a simulator state file");
        }
        std::uint32_t version = kVersion;
        ReadKey(json, "", "version", version);
        if (version < 1 || version > kVersion) {
            Bad("version", std::to_string(version) + " is not a version this tool reads (" +
                               std::to_string(kVersion) + ")");
        }
        if (!json.contains("chips")) {
            // A file without "chips", even a bare {}, stands for new chips. The count is forced
            // into range, so 0 gives one chip. An empty array, in contrast, is refused below.
            return FactorySimState(std::clamp(factoryChips, 1, kMaxSimChips));
        }
        const Json& chips = json.at("chips");
        if (!chips.is_array()) {
            Bad("chips", "must be an array of chips, not " + Shown(chips));
        }
        if (chips.empty() || chips.size() > static_cast<std::size_t>(kMaxSimChips)) {
            Bad("chips", "holds " + std::to_string(chips.size()) + " chips; from 1 to " +
                             std::to_string(kMaxSimChips) + ", as with --sim-chips");
        }
        // A chip keeps the factory values of its place: chip 2 has serial TV000002.
        SimState state = FactorySimState(static_cast<int>(chips.size()));
        for (std::size_t i = 0; i < chips.size(); ++i) {
            // The factory record is moved into the call and comes back with the file's values laid
            // over it. If that throws, the whole state is dropped, so the moved-from entry is
            // never seen.
            state.chips[i] = ChipFromJson(chips[i], "chips[" + std::to_string(i) + "]",
                                          std::move(state.chips[i]));
        }
        return state;
    } catch (const StateError& error) {
        // The one place that names the file. The inner message already holds the key path, such as
        // chips[0].state.usb.vid.
        throw StateError(StateError::Kind::Other,
                         "cannot use the simulator state " + name + ": " + error.what(),
                         kSimStateHint);
    }
}

std::string SimStateText(const SimState& state) {
    Json chips = Json::array();
    for (const SimChipRecord& chip : state.chips) {
        Json record{{"vid", chip.vid}, {"pid", chip.pid}, {"state", ChipStateToJson(chip.state)}};
        // A chip without flash gets no "flash" key: an entry of size 0 would be refused when the
        // file is read back.
        if (!chip.flash.empty()) {
            record["flash"] = FlashToJson(chip);
        }
        chips.push_back(std::move(record));
    }
    // Format and version go in first, and the ordered type keeps them at the top of the file.
    const Json json{{"format", kFormat}, {"version", kVersion}, {"chips", chips}};
    return json.dump(2) + "\n";
}
}  // namespace Tarvik::Sim
