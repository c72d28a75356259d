// Talks to a simulated chip through the library as an outside project sees it; the umbrella
// header comes first, so that it is seen to compile on its own.
#include <tarvik/Tarvik.h>

#include <tarvik/DevFunctions.h>
#include <tarvik/DevIO.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Version.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SimHost.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <cstdio>
#include <cstring>
#include <memory>

int main() {
    Tarvik::Sim::SimHost sim;
    const auto chip = sim.AddChip(0x1234, 0x5678);
    sim.Chip(chip).Attach(std::make_shared<Tarvik::Sim::SpiNorFlash>());
    Tarvik::Sim::ScopedHost use(sim);
    Tarvik::DevIO io(0x1234, 0x5678);
    const int count = io.Special->GetDevCount();
    const bool connected = io.Settings->GetConnectionStatus();
    const int owner = io.Functions->GetSpiBusCurOwner();
    Tarvik::SpiFlashInfo flash;
    const int probe = Tarvik::SpiFlash().Probe(&flash);
    std::printf("connected %d, devices %d, bus owner %d, flash of %llu bytes\n", connected,
                io.Special->GetDevCount(), owner, static_cast<unsigned long long>(flash.size));
    // The installed header and the library it found are of one release.
    const bool sameVersion = std::strcmp(Tarvik::LibraryVersion(), TARVIK_VERSION_STRING) == 0;
    std::printf("tarvik %s (compiled against %s)\n", Tarvik::LibraryVersion(),
                TARVIK_VERSION_STRING);
    return connected && count == 0 && owner == 0 && probe == 0 && flash.size == 65536 && sameVersion
               ? 0
               : 1;
}
