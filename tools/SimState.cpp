#include "SimState.h"

#include "Parse.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <tuple>

namespace Tarvik::Tool {

namespace {

using Tarvik::Sim::ChipSettingsCopy;
using Tarvik::Sim::ChipState;
using Tarvik::Sim::SpiSettingsCopy;

constexpr const char* kFormat = "tarvik-sim-state";
constexpr int kVersion = 1;
constexpr std::size_t kFlashPage = 256;

// The temporary file's open flags: bytes as written, not handed to child processes.
#ifdef _WIN32
constexpr int kTemporaryFlags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_NOINHERIT;
#else
constexpr int kTemporaryFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
#endif

// Puts `from` in the place of `to` in one step, also where `to` exists (which rename does not do
// on Windows). 0, or -1 with errno set.
int ReplaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    if (::MoveFileExA(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    errno = EACCES;
    return -1;
#else
    return ::rename(from.c_str(), to.c_str());
#endif
}

template <std::size_t N>
std::vector<std::uint8_t> ToVector(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Bytes from a hex string; throws when the string is not hex or longer than `max`.
std::vector<std::uint8_t> FromHex(const Json& json, std::size_t max) {
    const std::string text = json.get<std::string>();
    std::vector<std::uint8_t> bytes = ParseHexBytes({text}, "hex string");
    if (text.size() % 2 != 0 || bytes.size() > max) {
        throw OtherError("a hex string has the wrong length");
    }
    return bytes;
}

template <std::size_t N>
void HexInto(const Json& json, const char* key, std::array<std::uint8_t, N>& bytes) {
    if (json.contains(key)) {
        const std::vector<std::uint8_t> read = FromHex(json.at(key), N);
        bytes.fill(0);
        std::copy(read.begin(), read.end(), bytes.begin());
    }
}

template <typename T>
void Get(const Json& json, const char* key, T& value) {
    if (json.contains(key)) {
        value = json.at(key).get<T>();
    }
}

// A field of a settings copy and the key that names it in the state file.
template <typename Copy, typename T>
struct Field {
    const char* key;
    T Copy::*member;
};
template <typename Copy, typename T>
Field(const char*, T Copy::*) -> Field<Copy, T>;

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

// A settings copy as an object of its fields, in the order of `fields`.
template <typename Copy, typename Fields>
Json CopyToJson(const Copy& c, const Fields& fields) {
    Json json = Json::object();
    std::apply([&](const auto&... field) { ((json[field.key] = c.*field.member), ...); }, fields);
    return json;
}

// The fields that `json` holds; the others keep their values.
template <typename Copy, typename Fields>
void CopyFromJson(const Json& json, Copy& c, const Fields& fields) {
    std::apply([&](const auto&... field) { (Get(json, field.key, c.*field.member), ...); }, fields);
}

using Tarvik::Sim::SpiNorFlash;
using FlashConfig = SpiNorFlash::Config;

// The flash part's plain settings and the keys that name them.
constexpr auto kFlashConfigFields = std::make_tuple(
    Field{"pageSize", &FlashConfig::pageSize}, Field{"sfdp", &FlashConfig::sfdp},
    Field{"fourByteOpcodes", &FlashConfig::fourByteOpcodes},
    Field{"enterExitFourByte", &FlashConfig::enterExitFourByte},
    Field{"status", &FlashConfig::status}, Field{"writeProtectPin", &FlashConfig::writeProtectPin},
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

bool PowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The flash as its part's settings and its pages that are not erased, so that the file stays
// small however large the flash is.
Json FlashToJson(const SimChipRecord& chip) {
    const Tarvik::Sim::FlashMemory& memory = chip.flash;
    Json pages = Json::array();
    for (const auto& [blockOffset, block] : memory.Blocks()) {
        for (std::size_t at = 0; at < block.size(); at += kFlashPage) {
            const std::size_t end = std::min(block.size(), at + kFlashPage);
            const auto first = block.begin() + static_cast<std::ptrdiff_t>(at);
            const auto last = block.begin() + static_cast<std::ptrdiff_t>(end);
            if (std::any_of(first, last, [](std::uint8_t b) { return b != 0xFF; })) {
                pages.push_back(
                    {{"offset", blockOffset + at}, {"bytes", HexString({first, last})}});
            }
        }
    }
    Json json = CopyToJson(chip.flashConfig, kFlashConfigFields);
    json["size"] = memory.size();
    json["jedecId"] = HexString(ToVector(chip.flashConfig.jedecId));
    for (const auto& [mode, name] : kAddressings) {
        if (mode == chip.flashConfig.addressing) {
            json["addressing"] = name;
        }
    }
    Json types = Json::array();
    for (const SpiNorFlash::EraseType& type : chip.flashConfig.eraseTypes) {
        types.push_back(CopyToJson(type, kEraseTypeFields));
    }
    json["eraseTypes"] = types;
    json["writeEnabled"] = chip.flashWriteEnabled;
    json["fourByteMode"] = chip.flashFourByteMode;
    json["pages"] = pages;
    return json;
}

void FlashFromJson(const Json& json, SimChipRecord& chip) {
    FlashConfig& config = chip.flashConfig;
    CopyFromJson(json, config, kFlashConfigFields);
    Get(json, "size", config.size);
    HexInto(json, "jedecId", config.jedecId);
    if (json.contains("addressing")) {
        const std::string name = json.at("addressing").get<std::string>();
        const auto* found = std::find_if(std::begin(kAddressings), std::end(kAddressings),
                                         [&](const auto& entry) { return name == entry.second; });
        if (found == std::end(kAddressings)) {
            throw OtherError("the flash's addressing is none of auto, 3, 3or4 and 4");
        }
        config.addressing = found->first;
    }
    if (json.contains("eraseTypes")) {
        config.eraseTypes.clear();
        for (const Json& entry : json.at("eraseTypes")) {
            SpiNorFlash::EraseType type{};
            CopyFromJson(entry, type, kEraseTypeFields);
            config.eraseTypes.push_back(type);
        }
    }
    Get(json, "writeEnabled", chip.flashWriteEnabled);
    Get(json, "fourByteMode", chip.flashFourByteMode);

    const std::size_t size = config.size;
    if (size == 0 || size > SpiNorFlash::kMaxSize) {
        throw OtherError("the flash's size is not between 1 byte and 256 MiB");
    }
    if (!PowerOfTwo(config.pageSize) || config.pageSize > 4096) {
        throw OtherError("the flash's page size is not a power of two up to 4096");
    }
    std::size_t smallest = size;
    for (const SpiNorFlash::EraseType& type : config.eraseTypes) {
        if (!PowerOfTwo(type.size) || type.size < config.pageSize) {
            throw OtherError("a flash erase size is not a power of two of at least a page");
        }
        smallest = std::min<std::size_t>(smallest, type.size);
    }
    if (size % smallest != 0) {
        throw OtherError("the flash is not a whole number of its smallest erase blocks");
    }
    chip.flash = Tarvik::Sim::FlashMemory(size);
    if (!json.contains("pages")) {
        return;
    }
    for (const Json& page : json.at("pages")) {
        const std::size_t offset = page.at("offset").get<std::size_t>();
        const std::vector<std::uint8_t> bytes = FromHex(page.at("bytes"), kFlashPage);
        if (offset > size || bytes.size() > size - offset) {
            throw OtherError("a flash page lies outside the flash");
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            chip.flash[offset + i] = bytes[i];
        }
    }
}

}  // namespace

Json ChipStateToJson(const ChipState& s) {
    return Json{{"chipCurrent", CopyToJson(s.chipCurrent, kChipCopyFields)},
                {"chipPowerUp", CopyToJson(s.chipPowerUp, kChipCopyFields)},
                {"spiCurrent", CopyToJson(s.spiCurrent, kSpiCopyFields)},
                {"spiPowerUp", CopyToJson(s.spiPowerUp, kSpiCopyFields)},
                {"usb",
                 {{"vid", s.usb.vid},
                  {"pid", s.usb.pid},
                  {"pwrOptions", s.usb.pwrOptions},
                  {"reqCurrent", s.usb.reqCurrent}}},
                {"manufacturer", Utf16ToUtf8(s.manufacturer)},
                {"product", Utf16ToUtf8(s.product)},
                {"serial", Utf16ToUtf8(s.serial)},
                {"eeprom", HexString(ToVector(s.eeprom))},
                {"gpioDir", s.gpioDir},
                {"gpioVal", s.gpioVal},
                {"gpioInputs", s.gpioInputs},
                {"eventCount", s.eventCount},
                {"busRelExtReq", s.busRelExtReq},
                {"busOwner", s.busOwner},
                {"statusByte9", s.statusByte9},
                {"password", HexString(ToVector(s.password))},
                {"passwdAttempts", s.passwdAttempts},
                {"accessGranted", s.accessGranted}};
}

ChipState ChipStateFromJson(const Json& json, ChipState s) {
    if (json.contains("chipCurrent")) {
        CopyFromJson(json.at("chipCurrent"), s.chipCurrent, kChipCopyFields);
    }
    if (json.contains("chipPowerUp")) {
        CopyFromJson(json.at("chipPowerUp"), s.chipPowerUp, kChipCopyFields);
    }
    if (json.contains("spiCurrent")) {
        CopyFromJson(json.at("spiCurrent"), s.spiCurrent, kSpiCopyFields);
    }
    if (json.contains("spiPowerUp")) {
        CopyFromJson(json.at("spiPowerUp"), s.spiPowerUp, kSpiCopyFields);
    }
    if (json.contains("usb")) {
        const Json& usb = json.at("usb");
        Get(usb, "vid", s.usb.vid);
        Get(usb, "pid", s.usb.pid);
        Get(usb, "pwrOptions", s.usb.pwrOptions);
        Get(usb, "reqCurrent", s.usb.reqCurrent);
    }
    for (auto [key, text] : {std::pair{"manufacturer", &s.manufacturer},
                             std::pair{"product", &s.product}, std::pair{"serial", &s.serial}}) {
        if (json.contains(key)) {
            *text = Utf8ToUtf16(json.at(key).get<std::string>(), key);
        }
    }
    HexInto(json, "eeprom", s.eeprom);
    HexInto(json, "password", s.password);
    Get(json, "gpioDir", s.gpioDir);
    Get(json, "gpioVal", s.gpioVal);
    Get(json, "gpioInputs", s.gpioInputs);
    Get(json, "eventCount", s.eventCount);
    Get(json, "busRelExtReq", s.busRelExtReq);
    Get(json, "busOwner", s.busOwner);
    Get(json, "statusByte9", s.statusByte9);
    Get(json, "passwdAttempts", s.passwdAttempts);
    Get(json, "accessGranted", s.accessGranted);
    return s;
}

SimState FactorySimState(int count) {
    SimState state;
    for (int i = 1; i <= count; ++i) {
        SimChipRecord chip;
        chip.state.usb.vid = chip.vid;
        chip.state.usb.pid = chip.pid;
        char serial[16];
        std::snprintf(serial, sizeof serial, "TV%06d", i);
        chip.state.serial = Utf8ToUtf16(serial, "serial");
        state.chips.push_back(std::move(chip));
    }
    return state;
}

std::optional<SimState> LoadSimState(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw OtherError("cannot open the simulator state " + path + ": " + std::strerror(errno));
    }
    try {
        const Json json = Json::parse(in);
        if (json.value("format", "") != kFormat) {
            throw OtherError("not a simulator state file");
        }
        SimState state;
        for (const Json& chip : json.at("chips")) {
            SimChipRecord record = FactorySimState(1).chips.front();
            Get(chip, "vid", record.vid);
            Get(chip, "pid", record.pid);
            record.state = ChipStateFromJson(chip.value("state", Json::object()), record.state);
            if (chip.contains("flash")) {
                FlashFromJson(chip.at("flash"), record);
            }
            state.chips.push_back(std::move(record));
        }
        if (state.chips.empty()) {
            throw OtherError("the file holds no chip");
        }
        return state;
    } catch (const Failure& failure) {
        throw OtherError("cannot use the simulator state " + path + ": " + failure.Message(),
                         "remove the file to start from factory defaults");
    } catch (const Json::exception& error) {
        throw OtherError("cannot use the simulator state " + path + ": " + error.what(),
                         "remove the file to start from factory defaults");
    }
}

void SaveSimState(const std::string& path, const SimState& state) {
    Json chips = Json::array();
    for (const SimChipRecord& chip : state.chips) {
        Json record{{"vid", chip.vid}, {"pid", chip.pid}, {"state", ChipStateToJson(chip.state)}};
        if (!chip.flash.empty()) {
            record["flash"] = FlashToJson(chip);
        }
        chips.push_back(std::move(record));
    }
    const Json json{{"format", kFormat}, {"version", kVersion}, {"chips", chips}};
    const std::string text = json.dump(2) + "\n";

    // Written beside the target and renamed over it, so that an interrupted run leaves the old
    // state whole.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), kTemporaryFlags, 0600);
    if (fd < 0) {
        throw OtherError("cannot write the simulator state " + path + ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw OtherError("cannot write the simulator state " + path + ": " +
                             std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || ReplaceFile(temporary, path) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw OtherError("cannot write the simulator state " + path + ": " + std::strerror(error));
    }
}

}  // namespace Tarvik::Tool
