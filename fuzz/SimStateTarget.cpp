// The fuzz target for the simulator's state-file loader: any text is refused with a StateError
// that names the file, or gives a state whose written text reads back as the same state. No
// other exception, no crash, no unbounded memory (the loader bounds size, nesting and chip
// count).
#include "SimState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tarvik::Sim;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int factoryChips = 1 + static_cast<int>(size % kMaxSimChips);
    try {
        const SimState state = ParseSimState(text, "fuzz.json", factoryChips);
        const std::string written = SimStateText(state);
        if (SimStateText(ParseSimState(written, "fuzz.json")) != written) {
            std::fprintf(stderr, "sim state fuzz target: a written state reads back otherwise\n");
            std::abort();
        }
    } catch (const StateError& failure) {
        const std::string message = failure.what();
        if (message.rfind("cannot use the simulator state fuzz.json: ", 0) != 0) {
            std::fprintf(stderr, "sim state fuzz target: a refusal without the file's name\n");
            std::abort();
        }
    }
    return 0;
}
