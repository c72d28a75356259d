// The fuzz target for FMAPs: any image gives areas that lie in it, nest without overlapping in
// part and keep every promise, or a refusal with a reason; never a crash.
#include "LayoutChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Tarvik::SpiFlashRegion> regions;
    std::string why;
    const int result = Tarvik::SpiFlashFindFmap(data, size, &regions, &why);
    Tarvik::Fuzz::CheckLayout(result, regions, why, size, true);
    return 0;
}
