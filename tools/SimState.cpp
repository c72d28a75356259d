/*
 * Carries the simulated chips from one run of the tool to the next in a JSON file. Reading starts
 * from factory values and lays the keys present over them, refusing unknown keys and values out of
 * range; a refusal names its key path, and ParseSimState adds the file's name. Tables of Field
 * entries drive writing, reading and the lists of known keys, which keeps the three in step.
 * SimStateFile takes a lock and reads the text in its constructor, Load parses it, Save puts a new
 * file in its place, and the destructor lets go of the lock, so one run's load and save are not
 * mixed with another's.
 */
#include "SimState.h"

#include "Parse.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include <tarvik/sim/SpiNorFlash.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <type_traits>

namespace Tarvik::Tool {

namespace {

using Tarvik::Sim::ChipSettingsCopy;
using Tarvik::Sim::ChipState;
using Tarvik::Sim::SpiSettingsCopy;
using Tarvik::Sim::UsbKeyParams;

constexpr const char* kFormat = "tarvik-sim-state";
// ParseSimState accepts 1 up to this number, so raising it means that files of each earlier
// version must still read correctly.
constexpr std::uint32_t kVersion = 1;
// The unit in which FlashToJson saves flash contents, unrelated to the part's own pageSize. It is
// also the most bytes FlashFromJson takes for one entry, so a smaller value would refuse pages in
// files already written.
constexpr std::size_t kFlashPage = 256;
constexpr std::size_t kShownValue = 40;  // the longest value an error quotes
constexpr const char* kHint = "correct the file, or remove it to start from factory defaults";

// A refusal of the value at `where` (a key path such as chips[0].state.usb.vid).
[[noreturn]] void Bad(const std::string& where, const std::string& why) {
    throw OtherError(where + ": " + why);
}

// An empty `where` stands for the top of the file, which gives "version" instead of ".version".
std::string Key(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
}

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
    constexpr std::uint64_t kMax = std::numeric_limits<T>::max();
    // The JSON library keeps numbers written without a minus sign as unsigned, and negative ones
    // as signed, -0 among them. So -0 reads as 0, while -1 and 1.0 are refused.
    const bool whole = value.is_number_unsigned() ||
                       (value.is_number_integer() && value.get<std::int64_t>() == 0);  // -0
    // The comparison is made in 64 bits before the narrowing cast: 300 for a one-byte field is
    // refused, where the cast alone would make it 44.
    if (!whole || value.get<std::uint64_t>() > kMax) {
        Bad(where,
            "must be a whole number from 0 to " + std::to_string(kMax) + ", not " + Shown(value));
    }
    out = static_cast<T>(value.get<std::uint64_t>());
}

void Read(const Json& value, const std::string& where, bool& out) {
    if (!value.is_boolean()) {
        Bad(where, "must be true or false, not " + Shown(value));
    }
    out = value.get<bool>();
}

// The length must be exactly N here, unlike HexInto, which fills a short value up with zeros. Each
// element goes through the integer overload, so an error names its index.
template <std::size_t N>
void Read(const Json& value, const std::string& where, std::array<std::uint8_t, N>& out) {
    if (!value.is_array() || value.size() != N) {
        Bad(where, "must be an array of " + std::to_string(N) + " numbers, not " + Shown(value));
    }
    for (std::size_t i = 0; i < N; ++i) {
        Read(value[i], where + "[" + std::to_string(i) + "]", out[i]);
    }
}

void Read(const Json& value, const std::string& where, std::string& out) {
    if (!value.is_string()) {
        Bad(where, "must be a string, not " + Shown(value));
    }
    out = value.get<std::string>();
}

// An absent key leaves `out` as it was. All defaults rest on this: callers pass in a value that
// already holds the factory setting.
template <typename T>
void ReadKey(const Json& object, const std::string& where, const std::string& key, T& out) {
    if (object.contains(key)) {
        Read(object.at(key), Key(where, key), out);
    }
}

// Checks that `json` is an object with no keys but `keys`.
void Keys(const Json& json, const std::string& where, const std::vector<std::string>& keys) {
    // Needs to come before any lookup: contains() is simply false for a value that is not an
    // object, so a number or an array would otherwise pass as an object with every key left out.
    if (!json.is_object()) {
        Bad(where.empty() ? "the file" : where, "must be an object, not " + Shown(json));
    }
    for (const auto& item : json.items()) {
        // Since keys are optional, a misspelt one would otherwise go unnoticed and leave its field
        // at the default.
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
    std::string text;
    Read(json, where, text);
    // Once isxdigit has passed, a character up to '9' is a decimal digit and the rest are letters.
    // Setting bit 0x20 lowers them: 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
    auto digit = [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) == 0 ? -1
               : c <= '9'                                        ? c - '0'
                                                                 : (c | 0x20) - 'a' + 10;
    };
    // The even length checked here is what lets the loop below read text[i + 1]. An empty string
    // passes and gives no bytes.
    if (text.size() % 2 != 0 || text.size() > 2 * max) {
        Bad(where, "must hold at most " + std::to_string(max) +
                       " bytes as two hex digits each, not " + std::to_string(text.size()) +
                       " digits");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            Bad(where, "must be hex digits, not " + Shown(json));
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// A value shorter than the array is allowed and its tail becomes zero: "0102" in an array of four
// bytes gives 01 02 00 00. The fill makes sure that no earlier bytes stay behind the new ones.
template <std::size_t N>
void HexInto(const Json& object, const std::string& where, const char* key,
             std::array<std::uint8_t, N>& bytes) {
    if (object.contains(key)) {
        const std::vector<std::uint8_t> read = FromHex(object.at(key), Key(where, key), N);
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
    const char* key;
    T Owner::*member;
};
// Lets an entry such as Field{"vid", &UsbKeyParams::vid} take both Owner and T from the member
// pointer, so the tables below need not spell out the types.
template <typename Owner, typename T>
Field(const char*, T Owner::*) -> Field<Owner, T>;

// Tables like this one are tuples because the members may differ in type. One entry makes a field
// saved, read back and accepted as a key, so a new member needs just a line here. The key text is
// part of the file format: after a rename, files holding the old key are refused as having an
// unknown one.
constexpr auto kChipCopyFields = std::make_tuple(
    Field{"pinDes", &ChipSettingsCopy::pinDes}, Field{"dfltOutput", &ChipSettingsCopy::dfltOutput},
    Field{"dfltDir", &ChipSettingsCopy::dfltDir}, Field{"options", &ChipSettingsCopy::options},
    Field{"accessCtrl", &ChipSettingsCopy::accessCtrl});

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

// These are kept apart from kStateFields because the chip holds UTF-16 and the file UTF-8, so they
// need a conversion and a length check that Read does not do.
constexpr std::pair<const char*, std::u16string ChipState::*> kStrings[] = {
    {"manufacturer", &ChipState::manufacturer},
    {"product", &ChipState::product},
    {"serial", &ChipState::serial},
};

template <typename Fields>
std::vector<std::string> KeysOf(const Fields& fields) {
    std::vector<std::string> keys;
    // The fold over the comma operator visits the entries from left to right, so the keys come out
    // in the table's order, which is also the order shown in an unknown-key error.
    std::apply([&](const auto&... field) { (keys.push_back(field.key), ...); }, fields);
    return keys;
}

// A record as an object of its fields, in the order of `fields`.
template <typename Owner, typename Fields>
Json FieldsToJson(const Owner& owner, const Fields& fields) {
    Json json = Json::object();
    // Json is the ordered variant, so keys stay in the order they are added. The same record
    // therefore gives the same text each time, which the comparison in SimStateFile::Save depends
    // on.
    std::apply([&](const auto&... field) { ((json[field.key] = owner.*field.member), ...); },
               fields);
    return json;
}

// The fields that `json` holds; the others keep their values.
template <typename Owner, typename Fields>
void FieldsFromJson(const Json& json, const std::string& where, Owner& owner,
                    const Fields& fields) {
    // Looks up just the keys of the table and does not notice others, so a caller must have run
    // Keys on `json` first.
    std::apply(
        [&](const auto&... field) { (ReadKey(json, where, field.key, owner.*field.member), ...); },
        fields);
}

// A settings copy (or the USB parameters) under `key`, when the object has it.
template <typename Owner, typename Fields>
void RecordFromJson(const Json& parent, const std::string& where, const char* key, Owner& owner,
                    const Fields& fields) {
    // The object may be partial: a "usb" with nothing but "vid" changes that one field and leaves
    // the rest of `owner` alone.
    if (parent.contains(key)) {
        const std::string at = Key(where, key);
        Keys(parent.at(key), at, KeysOf(fields));
        FieldsFromJson(parent.at(key), at, owner, fields);
    }
}

// Has to name every key that ChipStateToJson writes; if one were missing, the tool would refuse
// its own file. The table-driven keys follow by themselves, but a key handled by name in
// StateFromJson must be added to the literal list too.
const std::vector<std::string>& StateKeys() {
    static const std::vector<std::string> keys = [] {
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

// Lays the keys present over `s`, which is taken by value: when a check throws halfway, the
// caller's state is not left half changed.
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
        // Without this an absent key would carry on with the empty `text` and wipe the factory
        // string. A key that is present with "" does clear it.
        if (!json.contains(key)) {
            continue;
        }
        std::u16string units;
        // The conversion throws a usage Failure that knows just the bare key. It is replaced by
        // one with the whole path, such as chips[0].state.serial.
        try {
            units = Utf8ToUtf16(text, key);
        } catch (const Failure&) {
            Bad(Key(where, key), "is not valid UTF-8");
        }
        // The length is counted in UTF-16 units, so a character outside the basic plane, such as
        // an emoji, counts as two.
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

using Tarvik::Sim::SpiNorFlash;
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
// Bounds the part's own pageSize setting, whereas kFlashPage is about how contents are split up in
// the file.
constexpr std::size_t kMaxFlashPage = 4096;
constexpr std::size_t kMaxEraseTypes = 4;

// The name of `value` in a table of values and their names in the file.
template <typename Value, std::size_t N>
const char* NameOf(const std::pair<Value, const char*> (&table)[N], Value value) {
    for (const auto& [entry, name] : table) {
        if (entry == value) {
            return name;
        }
    }
    // A value that is not in the table is written under the first name, so the result is never
    // null and the file can still be read back.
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
    // The names are strings even where they look like numbers: "3" is accepted, but a bare 3 is
    // refused by the string overload of Read.
    ReadKey(json, where, key, name);
    const auto* found = std::find_if(std::begin(table), std::end(table),
                                     [&](const auto& entry) { return name == entry.second; });
    if (found == std::end(table)) {
        std::string names;
        for (std::size_t i = 0; i < N; ++i) {
            // Joins the names as a sentence would: four entries give "auto, 3, 3or4 or 4", two
            // give "legacy or common".
            names += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + table[i].second;
        }
        Bad(Key(where, key), "must be " + names + ", not " + Shown(json.at(key)));
    }
    value = found->first;
}

// Taking 1 away flips the lowest set bit and all below it, so the AND is zero only when one bit
// was set: 4096 & 4095 is 0, but 6 & 5 is 4. Zero would pass that test too and is excluded first.
bool PowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The flash as its part's settings and its pages that are not erased, so that the file stays
// small however large the flash is.
Json FlashToJson(const SimChipRecord& chip) {
    Json pages = Json::array();
    for (const auto& [blockOffset, block] : chip.flash.Blocks()) {
        for (std::size_t at = 0; at < block.size(); at += kFlashPage) {
            const auto first = block.begin() + static_cast<std::ptrdiff_t>(at);
            // The end is held to the block, so a block whose length is not a multiple of 256 gets
            // a shorter last page instead of a read past its end.
            const auto last = block.begin() +
                              static_cast<std::ptrdiff_t>(std::min(block.size(), at + kFlashPage));
            // Erased flash reads as 0xFF, so a page with nothing else in it is left out. A wholly
            // erased flash gives an empty "pages" array.
            if (std::any_of(first, last, [](std::uint8_t b) { return b != 0xFF; })) {
                // The offset counts from the start of the flash, not of the block, so the file
                // does not depend on how the memory is divided.
                pages.push_back(
                    {{"offset", blockOffset + at}, {"bytes", HexString({first, last})}});
            }
        }
    }
    // Besides the part's settings, writeEnabled and the fourByteMode further down come from the
    // chip record itself, so those two modes also carry over from one run to the next.
    Json json{{"size", chip.flash.size()}, {"writeEnabled", chip.flashWriteEnabled}};
    json["jedecId"] = HexString(ToVector(chip.flashConfig.jedecId));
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

// Same duty as StateKeys: a key that FlashToJson writes by name must be in the literal list, while
// those of kFlashConfigFields are added by the loop.
const std::vector<std::string>& FlashKeys() {
    static const std::vector<std::string> keys = [] {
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
    FieldsFromJson(json, where, config, kFlashConfigFields);
    HexInto(json, where, "jedecId", config.jedecId);
    NamedFromJson(json, where, "addressing", kAddressings, config.addressing);
    NamedFromJson(json, where, "protection", kProtections, config.protection);
    if (json.contains("eraseTypes")) {
        const Json& types = json.at("eraseTypes");
        const std::string at = Key(where, "eraseTypes");
        if (!types.is_array() || types.empty() || types.size() > kMaxEraseTypes) {
            Bad(at, "must be an array of 1 to " + std::to_string(kMaxEraseTypes) +
                        " erase types, not " + Shown(types));
        }
        // A list in the file replaces the whole earlier list rather than merging with it, so
        // naming one type leaves a part with just that one.
        config.eraseTypes.clear();
        for (std::size_t i = 0; i < types.size(); ++i) {
            const std::string type = at + "[" + std::to_string(i) + "]";
            Keys(types[i], type, KeysOf(kEraseTypeFields));
            // Each entry starts from a fresh EraseType, so a key left out does not take its value
            // from the type before it or from the one it replaces.
            SpiNorFlash::EraseType read{};
            FieldsFromJson(types[i], type, read, kEraseTypeFields);
            config.eraseTypes.push_back(read);
        }
    }
    // The checks wait until everything is read because the values depend on each other: the erase
    // sizes are measured against pageSize, and either may come from the file or from the defaults.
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
    // With pages of 256 bytes, the sizes 4096, 32768, 65536 pass, while 4096, 4096 fails at index
    // 1. Ascending powers of two also mean that the first size is the smallest and divides all the
    // others, which FlashFromJson relies on when it checks the total size.
    for (std::size_t i = 0; i < config.eraseTypes.size(); ++i) {
        const std::uint32_t size = config.eraseTypes[i].size;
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
    // Has to run before the size is checked, as the smallest sector comes from the erase types it
    // reads.
    FlashPartFromJson(json, where, config);
    ReadKey(json, where, "writeEnabled", record.flashWriteEnabled);
    ReadKey(json, where, "fourByteMode", record.flashFourByteMode);
    std::uint32_t size = static_cast<std::uint32_t>(config.size);
    ReadKey(json, where, "size", size);
    // front() needs at least one erase type; the reader above refuses an empty list from the file.
    const std::size_t smallest = config.eraseTypes.front().size;
    // With sectors of 4096 bytes, a size of 10000 leaves a remainder of 1808 and is refused. Zero
    // needs its own test because its remainder is 0.
    if (size == 0 || size % smallest != 0 || size > kMaxSimFlashBytes) {
        Bad(Key(where, "size"), "must be a whole number of " + std::to_string(smallest) +
                                    "-byte sectors, at most " + std::to_string(kMaxSimFlashBytes) +
                                    " bytes, not " + std::to_string(size));
    }
    config.size = size;
    // The contents are built anew and do not start from record.flash, so without "pages" nothing
    // of the earlier contents stays. Leaving out erased pages in FlashToJson relies on a new
    // FlashMemory reading as 0xFF.
    Tarvik::Sim::FlashMemory memory(size);
    if (json.contains("pages")) {
        const Json& pages = json.at("pages");
        const std::string at = Key(where, "pages");
        if (!pages.is_array()) {
            Bad(at, "must be an array of pages, not " + Shown(pages));
        }
        // Entries need not be sorted, aligned or full pages. Where two overlap, the later one in
        // the array wins.
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const std::string page = at + "[" + std::to_string(i) + "]";
            Keys(pages[i], page, {"offset", "bytes"});
            std::uint32_t offset = 0;
            ReadKey(pages[i], page, "offset", offset);
            std::vector<std::uint8_t> bytes;
            if (pages[i].contains("bytes")) {
                bytes = FromHex(pages[i].at("bytes"), Key(page, "bytes"), kFlashPage);
            }
            // Written as a subtraction so that no sum can overflow; the first test makes sure that
            // size - offset does not go below zero. In a flash of 4096 bytes, offset 4000 leaves
            // room for 96, so 100 bytes are refused.
            if (offset > size || bytes.size() > size - offset) {
                Bad(page, "lies outside the flash of " + std::to_string(size) + " bytes");
            }
            for (std::size_t b = 0; b < bytes.size(); ++b) {
                memory[offset + b] = bytes[b];
            }
        }
    }
    record.flash = std::move(memory);
}

// The record's own vid and pid are separate from those in state.usb: setting "vid" here does not
// change the other pair. Without a "flash" key the record keeps the flash it came with.
SimChipRecord ChipFromJson(const Json& json, const std::string& where, SimChipRecord record) {
    Keys(json, where, {"vid", "pid", "state", "flash"});
    ReadKey(json, where, "vid", record.vid);
    ReadKey(json, where, "pid", record.pid);
    if (json.contains("state")) {
        record.state = StateFromJson(json.at("state"), Key(where, "state"), record.state);
    }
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
            if (++depth > kMaxSimStateDepth) {
                Bad("the file", "is nested deeper than " + std::to_string(kMaxSimStateDepth) +
                                    " levels of arrays and objects");
            }
        } else if (c == ']' || c == '}') {
            // A stray closing bracket can take the depth below zero. That needs no error here,
            // since the JSON parser stops at such a bracket itself.
            --depth;
        }
    }
}

std::string SystemError(const std::string& doing, const std::string& path, int error) {
    return "cannot " + doing + " the simulator state " + path + ": " + std::strerror(error);
}

// What the state path names.
enum class Found { Nothing, File, Link, Folder, Other };

// The file system in each platform's form: the lock that invocations on one state queue up for,
// the state file opened without following a link, a new file created exclusively beside it and
// put in its place in one step. Each returns a descriptor, 0 or -1 with errno set.
#ifdef _WIN32

// Windows locks files, not folders: a lock file beside the state, locked whole.
int TakeLock(const std::string& folder, const std::string& name) {
    // The lock file is left in place when the lock is released; the lock is held on the open
    // descriptor, and the mere presence of the file means nothing.
    const std::string lock = folder + "/." + name + ".lock";
    const int fd =
        ::_open(lock.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return -1;
    }
    // The zeroed structure puts the start of the locked range at offset 0, and the two MAXDWORD
    // halves make its length cover any file. Without the flag to fail at once, the call waits for
    // the other holder.
    OVERLAPPED whole{};
    if (!::LockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK, 0,
                      MAXDWORD, MAXDWORD, &whole)) {
        ::_close(fd);
        // LockFileEx reports through GetLastError and leaves errno alone, but the constructor of
        // SimStateFile builds its message from errno.
        errno = EACCES;
        return -1;
    }
    return fd;
}

int OpenExisting(int, const std::string& folder, const std::string& name, Found& found) {
    const std::string path = folder + "/" + name;
    // Asks about the name itself and not about what a link leads to, which is how a link can be
    // recognised before anything is opened.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        found = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Found::Nothing
                                                                               : Found::Other;
        errno = found == Found::Nothing ? ENOENT : EACCES;
        return -1;
    }
    // The link test comes first because a link to a folder carries both attributes and would
    // otherwise be reported as a folder.
    found = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Found::Link
            : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? Found::Folder
                                                             : Found::File;
    if (found != Found::File) {
        return -1;
    }
    return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// With _O_EXCL an existing name fails with EEXIST, which Save takes as the sign to try another
// name.
int CreateExclusive(int, const std::string& folder, const std::string& name) {
    return ::_open((folder + "/" + name).c_str(),
                   _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int Flush(int fd) { return ::_commit(fd); }

int Replace(int, const std::string& folder, const std::string& from, const std::string& to) {
    // The write-through flag makes the call return only after the move has reached the disk.
    if (::MoveFileExA((folder + "/" + from).c_str(), (folder + "/" + to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    errno = EACCES;
    return -1;
}

void Remove(int, const std::string& folder, const std::string& name) {
    ::_unlink((folder + "/" + name).c_str());
}

#else

// The folder's lock, not the file's: the file is replaced at every write, and a lock on the
// folder needs no write permission. The folder's descriptor is the one every later call uses.
int TakeLock(const std::string& folder, const std::string&) {
    // O_CLOEXEC matters for the lock as well: flock belongs to the open file description, so a
    // child process that inherited the descriptor could keep the folder locked after this process
    // is done.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // Waits until the other holder lets go. A signal can break the wait with EINTR, and then it
    // starts again.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // errno is kept aside because close() may change it before the caller reads it.
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

int OpenExisting(int folderFd, const std::string&, const std::string& name, Found& found) {
    // O_NOFOLLOW makes a link in the last part of the name fail with ELOOP, which is reported as
    // Found::Link. O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        found = errno == ENOENT ? Found::Nothing : errno == ELOOP ? Found::Link : Found::Other;
        return -1;
    }
    struct stat info {};
    // Asks about the open descriptor and not the name, so the kind that is checked belongs to the
    // very file that is read later, even if the name is given to another file in between.
    if (::fstat(fd, &info) != 0) {
        found = Found::Other;
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    found = S_ISREG(info.st_mode)   ? Found::File
            : S_ISDIR(info.st_mode) ? Found::Folder
                                    : Found::Other;
    if (found != Found::File) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int CreateExclusive(int folderFd, const std::string&, const std::string& name) {
    const int fd = ::openat(folderFd, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The umask can only take permission bits away from the 0600 given at creation; fchmod sets
    // them exactly. If that fails, the new file is removed again so that it is not left behind.
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {  // whatever the umask
        const int error = errno;
        ::close(fd);
        ::unlinkat(folderFd, name.c_str(), 0);
        errno = error;
        return -1;
    }
    return fd;
}

int Flush(int fd) { return ::fsync(fd); }

int Replace(int folderFd, const std::string&, const std::string& from, const std::string& to) {
    // POSIX rename swaps the name in one step, so whoever opens the state file gets the old one or
    // the new one whole.
    return ::renameat(folderFd, from.c_str(), folderFd, to.c_str());
}

void Remove(int folderFd, const std::string&, const std::string& name) {
    ::unlinkat(folderFd, name.c_str(), 0);
}

#endif

}  // namespace

// The counterpart of StateFromJson: each key written here must be known to StateKeys and read
// there, or it is refused or lost at the next load. The eeprom and password arrays are written at
// full length, zeros included.
Json ChipStateToJson(const ChipState& s) {
    Json json{{"chipCurrent", FieldsToJson(s.chipCurrent, kChipCopyFields)},
              {"chipPowerUp", FieldsToJson(s.chipPowerUp, kChipCopyFields)},
              {"spiCurrent", FieldsToJson(s.spiCurrent, kSpiCopyFields)},
              {"spiPowerUp", FieldsToJson(s.spiPowerUp, kSpiCopyFields)},
              {"usb", FieldsToJson(s.usb, kUsbFields)}};
    for (const auto& [key, member] : kStrings) {
        json[key] = Utf16ToUtf8(s.*member);
    }
    json["eeprom"] = HexString(ToVector(s.eeprom));
    json["password"] = HexString(ToVector(s.password));
    json.update(FieldsToJson(s, kStateFields));
    return json;
}

// `base` supplies the value of every key that `json` leaves out. Errors name their place from
// "state" on, as there is no chip index here.
ChipState ChipStateFromJson(const Json& json, ChipState base) {
    return StateFromJson(json, "state", std::move(base));
}

SimState FactorySimState(int count) {
    SimState state;
    // Counts from 1 because the number goes into the serial: the first chip is TV000001. A count
    // of zero or less gives a state without chips.
    for (int i = 1; i <= count; ++i) {
        SimChipRecord chip;
        // The USB parameters inside the chip start out equal to the record's own IDs. From here on
        // the two pairs are stored and read separately.
        chip.state.usb.vid = chip.vid;
        chip.state.usb.pid = chip.pid;
        char serial[16];
        std::snprintf(serial, sizeof serial, "TV%06d", i);
        chip.state.serial = Utf8ToUtf16(serial, "serial");
        state.chips.push_back(std::move(chip));
    }
    return state;
}

// The cheap checks come first: length, then nesting, and only then the parser. Every Failure from
// the steps inside is caught at the end and thrown again with the name of the state and the hint
// on how to recover.
SimState ParseSimState(const std::string& text, const std::string& name, int factoryChips) {
    try {
        if (text.size() > kMaxSimStateBytes) {
            Bad("the file", "is larger than any simulator state (" + std::to_string(text.size()) +
                                " bytes; at most " + std::to_string(kMaxSimStateBytes) + ")");
        }
        CheckDepth(text);
        Json json;
        // The library's exception is turned into a Failure here so that the outer catch, which
        // handles only Failure, can add the name and the hint.
        try {
            json = Json::parse(text);
        } catch (const Json::exception& error) {
            Bad("the file", std::string("is not JSON: ") + error.what());
        }
        Keys(json, "", {"format", "version", "chips"});
        // Starts with the right value so that a file without "format" is accepted; the version
        // below works the same way. A file holding just {} therefore means factory chips.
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
        // A missing "chips" asks for the factory set, with the count brought into range: 0 becomes
        // 1. An empty array is a different matter and is refused below.
        if (!json.contains("chips")) {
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
            // The factory chip is moved out, overlaid and put back. If a later chip is refused,
            // the whole state is dropped with the exception, so no caller sees a partly read one.
            state.chips[i] = ChipFromJson(chips[i], "chips[" + std::to_string(i) + "]",
                                          std::move(state.chips[i]));
        }
        return state;
    } catch (const Failure& failure) {
        throw OtherError("cannot use the simulator state " + name + ": " + failure.Message(),
                         kHint);
    }
}

// Equal states must give equal text, because SimStateFile compares these texts to decide whether
// to write. Anything that varies from run to run, such as a time, would make every Save rewrite
// the file.
std::string SimStateText(const SimState& state) {
    Json chips = Json::array();
    for (const SimChipRecord& chip : state.chips) {
        Json record{{"vid", chip.vid}, {"pid", chip.pid}, {"state", ChipStateToJson(chip.state)}};
        // The key is left out for a chip without flash. Writing it with size 0 would produce a
        // file that FlashFromJson refuses.
        if (!chip.flash.empty()) {
            record["flash"] = FlashToJson(chip);
        }
        chips.push_back(std::move(record));
    }
    const Json json{{"format", kFormat}, {"version", kVersion}, {"chips", chips}};
    return json.dump(2) + "\n";
}

SimStateFile::SimStateFile(std::string path) : path_(std::move(path)) {
    if (path_.empty()) {
        throw UsageError("--sim-state: give the name of the file that keeps the state");
    }
    if (path_ == "-") {
        throw UsageError(
            "--sim-state: the state is read and written again, so it needs a file, "
            "not standard input and output");
    }
#ifdef _WIN32
    const std::size_t slash = path_.find_last_of("/\\");
#else
    const std::size_t slash = path_.rfind('/');
#endif
    // "state.json" gives folder "." and name "state.json"; "/s.json" gives "/" and "s.json";
    // "a/b.json" gives "a" and "b.json". "a/" leaves an empty name and is refused below.
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") {
        throw UsageError("--sim-state: " + path_ + " names a folder; give a file");
    }
    // The lock is taken before the file is looked at and may wait for another run to finish.
    // Reading first would allow that run to save in between, and this one would then overwrite its
    // changes.
    folderFd_ = TakeLock(folder_, name_);
    if (folderFd_ < 0) {
        throw OtherError(SystemError("open and lock the folder of", path_, errno));
    }

    // A refusal lets go of the lock (the destructor does not run for a constructor that throws).
    auto refuse = [this](int fd, const std::string& why, const std::string& hint) {
        // Callers pass -1 when there is no open file, which holds for every refusal before the
        // size check: OpenExisting returns an open descriptor only together with Found::File.
        if (fd >= 0) {
            ::close(fd);
        }
        ::close(folderFd_);
        return OtherError("cannot use the simulator state " + path_ + ": " + why, hint);
    };
    Found found = Found::Nothing;
    const int fd = OpenExisting(folderFd_, folder_, name_, found);
    switch (found) {
    case Found::Nothing:
        // text_ stays unset, so Load returns nothing and the caller picks the defaults. The lock
        // is still held for the Save to come.
        return;  // factory defaults, written at the end
    case Found::Link:
        throw refuse(-1,
                     "it is a symbolic link, which the tool does not follow (a write would "
                     "replace the link with a file)",
                     "give the path of the file itself");
    case Found::Folder:
        throw refuse(-1, "it is a folder", "give a file");
    case Found::Other:
        throw refuse(-1, fd < 0 && errno != 0 ? std::strerror(errno) : "it is not a regular file",
                     "give a file");
    case Found::File:
        break;
    }
    if (fd < 0) {
        throw refuse(-1, std::strerror(errno), "");
    }
    struct stat info {};
    // Refuses a large file before reading any of it. If fstat fails, the read loop below still
    // applies the limit.
    if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kMaxSimStateBytes) {
        throw refuse(fd,
                     "it is larger than any simulator state (" + std::to_string(info.st_size) +
                         " bytes; at most " + std::to_string(kMaxSimStateBytes) + ")",
                     kHint);
    }
    std::string text;
    int error = 0;
    char buffer[1 << 16];
    // Stops as soon as the text is over the limit, so a file that grows while it is read costs at
    // most one buffer of 65536 bytes beyond it.
    while (text.size() <= kMaxSimStateBytes) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (error != 0) {
        throw refuse(fd, std::strerror(error), "");
    }
    if (text.size() > kMaxSimStateBytes) {
        throw refuse(fd,
                     "it is larger than any simulator state (at most " +
                         std::to_string(kMaxSimStateBytes) + " bytes)",
                     kHint);
    }
    ::close(fd);
    // Set only after a complete read. An empty file gives an empty text, not an unset one, so Load
    // reports it as not being JSON instead of treating it as absent.
    text_ = std::move(text);
}

SimStateFile::~SimStateFile() {
    if (folderFd_ >= 0) {
        ::close(folderFd_);  // releases the lock
    }
}

std::optional<SimState> SimStateFile::Load(int factoryChips) {
    // No text means that no file was there, which the caller has to tell apart from a file that
    // cannot be used; the latter throws.
    if (!text_) {
        return std::nullopt;
    }
    SimState state = ParseSimState(*text_, path_, factoryChips);
    // Keeps the state as this tool would write it, not the file's own text. A file with other
    // spacing or with keys left out is therefore not rewritten as long as the state itself stays
    // the same.
    kept_ = SimStateText(state);
    return state;
}

void SimStateFile::Save(const SimState& state) {
    const std::string text = SimStateText(state);
    // kept_ is unset until a Load or a Save has succeeded. A first Save without a loaded file
    // therefore writes even when the state is all defaults.
    if (kept_ && *kept_ == text) {
        return;
    }
    // A name of its own, created exclusively and readable by its owner only: a file or link
    // planted under a guessable name is never followed, truncated or reused.
    std::random_device random;
    std::string temporary;
    int fd = -1;
    // Only a name already taken is worth another try; any other error, such as a missing
    // permission, would come back each time and ends the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[32];
        // Needs 22 of the 32 characters: a dot, twice eight hex digits, ".tmp" and the closing
        // zero.
        std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
        temporary = "." + name_ + suffix;
        // The temporary file lies in the state's own folder because a rename works in one step
        // only within one file system.
        fd = CreateExclusive(folderFd_, folder_, temporary);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        throw OtherError(SystemError("write", path_, errno));
    }
    int error = 0;
    for (std::size_t done = 0; error == 0 && done < text.size();) {
        const auto n =
            ::write(fd, text.data() + done,
                    static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 30)));
        // An interrupted write falls through both branches with `done` unchanged, so the loop
        // simply tries the same bytes again.
        if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n > 0) {
            done += static_cast<std::size_t>(n);
        }
    }
    // The bytes have to be on the disk before the rename. Otherwise a power failure could leave
    // the state's name on a file with incomplete contents.
    if (error == 0 && Flush(fd) != 0) {
        error = errno;
    }
    // Closed before the replacement, since Windows does not move a file that is still open this
    // way. The close runs after an error too, but does not hide the first error.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && Replace(folderFd_, folder_, temporary, name_) != 0) {
        error = errno;
    }
    // Up to a successful Replace the old state file has not been touched, so removing the
    // temporary file leaves everything as it was.
    if (error != 0) {
        Remove(folderFd_, folder_, temporary);
        throw OtherError(SystemError("write", path_, error));
    }
    // Updated last, so that a failed Save is not taken for a finished one and the next call tries
    // again.
    kept_ = text;
}

// The lock ends when this returns. A caller that wants to load, change and save without another
// run coming in between has to keep one SimStateFile for all of it.
std::optional<SimState> LoadSimState(const std::string& path) {
    SimStateFile file(path);
    return file.Load();
}

// The constructor still reads an existing file and refuses a link, a folder or an oversized one,
// but its contents are not parsed. As nothing was loaded, the state is written even if the file
// already holds the same.
void SaveSimState(const std::string& path, const SimState& state) {
    SimStateFile file(path);
    file.Save(state);
}

}  // namespace Tarvik::Tool
