// Writes a few EEPROM bytes of a simulated chip and reads them back, stopping at the first
// failure with the return code's name and meaning.
#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/ReturnCodes.h>
#include <tarvik/sim/SimHost.h>

#include <cstdio>

namespace {
int Fail(const char* what, int code) {
    const Tarvik::ReturnCodeInfo* info = Tarvik::DescribeReturnCode(code);
    std::fprintf(stderr, "%s: %d %s: %s\n", what, code, info ? info->name : "?",
                 info ? info->meaning : "not a return code");
    return 1;
}
}  // namespace

int main() {
    Tarvik::Sim::SimHost sim;
    sim.AddChip(0x1234, 0x5678);
    Tarvik::Sim::ScopedHost use(sim);
    Tarvik::DevSettings settings(0x1234, 0x5678);
    Tarvik::DevFunctions functions;

    const std::uint8_t message[] = {'T', 'a', 'r', 'v', 'i', 'k'};
    for (std::uint8_t i = 0; i < sizeof message; ++i) {
        if (const int r = functions.WriteEEProm(static_cast<std::uint8_t>(0x20 + i), message[i]);
            r != 0) {
            return Fail("write", r);
        }
    }
    std::printf("EEPROM 0x20: ");
    for (std::uint8_t i = 0; i < sizeof message; ++i) {
        const int r = functions.ReadEEProm(static_cast<std::uint8_t>(0x20 + i));
        if (r < 0) {
            return Fail("read", r);
        }
        std::printf("%c", static_cast<char>(r));
    }
    std::printf("\n");
    return 0;
}
