// Layout files: one region a line, START:END NAME, in hex, END the region's last byte.
#include "Regions.h"

#include <tarvik/Protocol.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace Tarvik {

namespace {

using detail::flash::Refuse;

constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxLine = 1024;
constexpr std::uint64_t kMaxAddress = 0xFFFFFFFFu;  // a layout file's addresses stay below 4 GiB

std::string_view Trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A hex address of 1 to 8 digits, with or without 0x.
std::optional<std::uint64_t> Hex(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace

int SpiFlashParseLayout(const char* text, std::size_t length, std::vector<SpiFlashRegion>* regions,
                        std::string* why) {
    if ((text == nullptr && length > 0) || regions == nullptr) {
        return ERR_PARAM_1;
    }
    if (length > kMaxFileBytes) {
        return Refuse(why, "the layout file holds more than the " + std::to_string(kMaxFileBytes) +
                               " bytes a layout file may have");
    }
    std::vector<SpiFlashRegion> found;
    const std::string_view all(text, length);
    std::size_t number = 0;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t stop = std::min(all.find('\n', at), all.size());
        const std::string_view raw = all.substr(at, stop - at);
        at = stop + 1;
        ++number;
        const std::string line = "line " + std::to_string(number) + ": ";
        if (raw.size() > kMaxLine) {
            return Refuse(why, line + "longer than " + std::to_string(kMaxLine) + " characters");
        }
        const std::string_view content = Trim(raw);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        const std::size_t colon = content.find(':');
        const std::size_t space = content.find_first_of(" \t");
        if (colon == std::string_view::npos || space == std::string_view::npos || space < colon) {
            return Refuse(why, line + "not START:END NAME");
        }
        const std::optional<std::uint64_t> start = Hex(content.substr(0, colon));
        const std::optional<std::uint64_t> end = Hex(content.substr(colon + 1, space - colon - 1));
        const std::string_view name = Trim(content.substr(space));
        if (!start || !end) {
            return Refuse(why, line + "START and END must be hex numbers of at most 8 digits");
        }
        if (*end < *start) {
            return Refuse(why, line + "END " + detail::flash::HexAddress(*end) +
                                   " lies before START " + detail::flash::HexAddress(*start));
        }
        if (name.find_first_of(" \t") != std::string_view::npos) {
            return Refuse(why, line + "a region name has no spaces");
        }
        found.push_back({std::string(name), {*start, *end - *start + 1}});
        if (found.size() > kSpiFlashMaxRegions) {
            return Refuse(why, line + "more than the " + std::to_string(kSpiFlashMaxRegions) +
                                   " regions a layout may have");
        }
    }
    const int checked =
        detail::flash::CheckRegions(found, false, kMaxAddress + 1, "layout file", why);
    if (checked != SUCCESS) {
        return checked;
    }
    *regions = std::move(found);
    return SUCCESS;
}

}  // namespace Tarvik
