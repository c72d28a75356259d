// The fuzz target for the flash descriptor of firmware images: any image gives regions that lie
// in it and keep every promise, or a refusal with a reason; never a crash.
#include "LayoutChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Tarvik::SpiFlashRegion> regions;
    std::string why;
    const int result = Tarvik::SpiFlashFindDescriptor(data, size, &regions, &why);
    Tarvik::Fuzz::CheckLayout(result, regions, why, size, false);
    return 0;
}
