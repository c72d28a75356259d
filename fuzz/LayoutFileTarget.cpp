// The fuzz target for layout files: any text is read as a layout that keeps every promise, or
// refused with a reason; never a crash.
#include "LayoutChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Tarvik::SpiFlashRegion> regions;
    std::string why;
    const int result =
        Tarvik::SpiFlashParseLayout(reinterpret_cast<const char*>(data), size, &regions, &why);
    Tarvik::Fuzz::CheckLayout(result, regions, why, std::uint64_t{1} << 32, false);
    return 0;
}
