// A simulated chip reached through the facade: the DevIO is built after the fixture's native
// objects, so the link is initialised by the facade's settings wrapper.
#pragma once

#include "SimFixture.h"

#include <tarvik/DevIO.h>

namespace Tarvik::Test {

class FacadeTest : public SimTest {
protected:
    DevIO io{kVid, kPid};
    DevFunctions_M& Functions() { return *io.Functions; }
    DevSettings_M& Settings() { return *io.Settings; }
    DevSpecial_M& Special() { return *io.Special; }
};

// Answers every byte inverted, so that what comes back differs from what went out.
class InvertingPeripheral : public Sim::SpiPeripheral {
public:
    std::uint8_t Exchange(std::uint8_t mosi) override { return static_cast<std::uint8_t>(~mosi); }
};

}  // namespace Tarvik::Test
