// The checks every layout shares, its text form, and the ranges of the regions chosen.
#include "Regions.h"

#include <tarvik/Protocol.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace Tarvik {

namespace detail::flash {

int Refuse(std::string* why, const std::string& reason) {
    if (why != nullptr) {
        *why = reason;
    }
    return ERR_FLASH_REGIONS;
}

std::string HexAddress(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

int CheckRegions(const std::vector<SpiFlashRegion>& regions, bool nesting, std::uint64_t end,
                 const char* where, std::string* why) {
    const std::string in = std::string(" in the ") + where;
    if (regions.size() > kSpiFlashMaxRegions) {
        return Refuse(why, std::to_string(regions.size()) + " regions" + in + ", more than the " +
                               std::to_string(kSpiFlashMaxRegions) + " a layout may have");
    }
    std::set<std::string> names;
    for (const SpiFlashRegion& r : regions) {
        const bool printable =
            std::all_of(r.name.begin(), r.name.end(), [](char c) { return c > ' ' && c < 0x7F; });
        if (r.name.empty() || r.name.size() > kSpiFlashMaxRegionName || !printable) {
            return Refuse(
                why, "a region name" + in + " is not 1 to 64 printable characters without spaces");
        }
        if (!names.insert(r.name).second) {
            return Refuse(why, "two regions" + in + " are named " + r.name);
        }
        if (r.range.length == 0 || r.range.offset > end || r.range.length > end - r.range.offset) {
            return Refuse(why, "region " + r.name + in + " does not lie in the " + HexAddress(end) +
                                   " bytes there are");
        }
    }
    std::vector<const SpiFlashRegion*> sorted;
    sorted.reserve(regions.size());
    for (const SpiFlashRegion& r : regions) {
        sorted.push_back(&r);
    }
    // By offset, the larger first, so that a region inside another comes after it.
    std::sort(sorted.begin(), sorted.end(), [](const SpiFlashRegion* a, const SpiFlashRegion* b) {
        return a->range.offset != b->range.offset ? a->range.offset < b->range.offset
                                                  : a->range.length > b->range.length;
    });
    // The regions open at each point, outermost first: a region must start after the innermost
    // one ends (none open then), or lie inside it.
    std::vector<const SpiFlashRegion*> open;
    for (const SpiFlashRegion* r : sorted) {
        while (!open.empty() && open.back()->range.End() <= r->range.offset) {
            open.pop_back();
        }
        if (!open.empty()) {
            const SpiFlashRegion* outer = open.back();
            if (!nesting || r->range.End() > outer->range.End()) {
                return Refuse(why, "regions " + outer->name + " and " + r->name + in + " overlap");
            }
        }
        open.push_back(r);
    }
    return SUCCESS;
}

}  // namespace detail::flash

int SpiFlashLayoutText(const std::vector<SpiFlashRegion>& regions, std::string* text) {
    if (text == nullptr) {
        return ERR_PARAM_1;
    }
    std::string out;
    for (const SpiFlashRegion& r : regions) {
        if (r.range.length == 0 || r.range.End() > (std::uint64_t{1} << 32)) {
            return ERR_FLASH_REGIONS;
        }
        char line[48];
        std::snprintf(line, sizeof line, "%08llx:%08llx ",
                      static_cast<unsigned long long>(r.range.offset),
                      static_cast<unsigned long long>(r.range.End() - 1));
        out += line + r.name + "\n";
    }
    *text = std::move(out);
    return SUCCESS;
}

int SpiFlashSelectRegions(const std::vector<SpiFlashRegion>& layout,
                          const std::vector<std::string>& names, std::uint64_t flashSize,
                          std::vector<SpiFlashRange>* ranges, std::string* why) {
    if (ranges == nullptr) {
        return ERR_PARAM_1;
    }
    if (names.empty()) {
        return detail::flash::Refuse(why, "no region chosen");
    }
    std::vector<SpiFlashRange> chosen;
    for (const std::string& name : names) {
        const auto found = std::find_if(layout.begin(), layout.end(),
                                        [&](const SpiFlashRegion& r) { return r.name == name; });
        if (found == layout.end()) {
            std::string have;
            for (const SpiFlashRegion& r : layout) {
                have += (have.empty() ? "" : ", ") + r.name;
            }
            return detail::flash::Refuse(why,
                                         "the layout has no region " + name +
                                             (have.empty() ? "; it has none" : "; it has " + have));
        }
        if (found->range.offset > flashSize ||
            found->range.length > flashSize - found->range.offset) {
            if (why != nullptr) {
                *why = "region " + name + " (" + detail::flash::HexAddress(found->range.offset) +
                       " to " + detail::flash::HexAddress(found->range.End() - 1) +
                       ") does not lie in the flash of " + std::to_string(flashSize) + " bytes";
            }
            return ERR_FLASH_RANGE;
        }
        chosen.push_back(found->range);
    }
    return SpiFlashJoinRanges(chosen, ranges);
}

}  // namespace Tarvik
