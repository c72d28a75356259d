// What a layout parser's fuzz target asserts of the regions it was given: the promises of
// <tarvik/flash/SpiFlashLayout.h>, and that the text form reads back as the same regions.
#pragma once

#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlashLayout.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace Tarvik::Fuzz {

[[noreturn]] inline void LayoutFault(const char* what) {
    std::fprintf(stderr, "layout fuzz target: %s\n", what);
    std::abort();
}

// A parser's result: 0 with regions that keep every promise, or ERR_FLASH_REGIONS with a reason.
inline void CheckLayout(int result, const std::vector<SpiFlashRegion>& regions,
                        const std::string& why, std::uint64_t end, bool nesting) {
    if (result != SUCCESS) {
        if (result != ERR_FLASH_REGIONS || why.empty()) {
            LayoutFault("a refusal without ERR_FLASH_REGIONS and a reason");
        }
        return;
    }
    if (regions.size() > kSpiFlashMaxRegions) {
        LayoutFault("more regions than a layout may have");
    }
    std::set<std::string> names;
    for (const SpiFlashRegion& r : regions) {
        if (r.name.empty() || r.name.size() > kSpiFlashMaxRegionName ||
            !names.insert(r.name).second) {
            LayoutFault("a name empty, too long or twice");
        }
        for (const char c : r.name) {
            if (c <= ' ' || c >= 0x7F) {
                LayoutFault("a name with a character that is not printable");
            }
        }
        if (r.range.length == 0 || r.range.offset > end || r.range.length > end - r.range.offset) {
            LayoutFault("a region empty or outside");
        }
    }
    for (const SpiFlashRegion& a : regions) {
        for (const SpiFlashRegion& b : regions) {
            const bool overlap = &a != &b && a.range.offset < b.range.End() &&
                                 b.range.offset < a.range.End();
            const bool inside = a.range.offset >= b.range.offset && a.range.End() <= b.range.End();
            const bool around = b.range.offset >= a.range.offset && b.range.End() <= a.range.End();
            if (overlap && (!nesting || (!inside && !around))) {
                LayoutFault("regions overlap");
            }
        }
    }
    std::string text;
    std::vector<SpiFlashRegion> again;
    if (SpiFlashLayoutText(regions, &text) != SUCCESS ||
        SpiFlashParseLayout(text.data(), text.size(), &again) != SUCCESS ||
        again.size() != regions.size()) {
        if (!nesting) {  // nested areas are no layout file; others must read back
            LayoutFault("the text form does not read back");
        }
        return;
    }
    for (std::size_t i = 0; i < regions.size(); ++i) {
        if (again[i].name != regions[i].name || !(again[i].range == regions[i].range)) {
            LayoutFault("the text form reads back as other regions");
        }
    }
}

}  // namespace Tarvik::Fuzz
