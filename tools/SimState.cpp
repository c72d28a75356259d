#include "SimState.h"

#include "Parse.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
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

// The flash memory as its pages that are not erased, so that the file stays small.
Json FlashToJson(const std::vector<std::uint8_t>& memory, bool writeEnabled) {
    Json pages = Json::array();
    for (std::size_t offset = 0; offset < memory.size(); offset += kFlashPage) {
        const std::size_t end = std::min(memory.size(), offset + kFlashPage);
        bool erased = true;
        for (std::size_t i = offset; i < end; ++i) {
            erased = erased && memory[i] == 0xFF;
        }
        if (!erased) {
            pages.push_back(
                {{"offset", offset},
                 {"bytes", HexString({memory.begin() + static_cast<std::ptrdiff_t>(offset),
                                      memory.begin() + static_cast<std::ptrdiff_t>(end)})}});
        }
    }
    return Json{{"size", memory.size()}, {"writeEnabled", writeEnabled}, {"pages", pages}};
}

std::vector<std::uint8_t> FlashFromJson(const Json& json) {
    const std::size_t size = json.at("size").get<std::size_t>();
    if (size > (16u << 20)) {
        throw OtherError("the flash is too large");
    }
    std::vector<std::uint8_t> memory(size, 0xFF);
    for (const Json& page : json.at("pages")) {
        const std::size_t offset = page.at("offset").get<std::size_t>();
        const std::vector<std::uint8_t> bytes = FromHex(page.at("bytes"), kFlashPage);
        if (offset > size || bytes.size() > size - offset) {
            throw OtherError("a flash page lies outside the flash");
        }
        std::copy(bytes.begin(), bytes.end(), memory.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return memory;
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
                record.flash = FlashFromJson(chip.at("flash"));
                Get(chip.at("flash"), "writeEnabled", record.flashWriteEnabled);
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
            record["flash"] = FlashToJson(chip.flash, chip.flashWriteEnabled);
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
