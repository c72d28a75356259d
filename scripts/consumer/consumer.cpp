// Talks to a simulated chip through the library as an outside project sees it.
#include <tarvik/DevFunctions.h>
#include <tarvik/DevIO.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Version.h>
#include <tarvik/sim/SimHost.h>

#include <cstdio>
#include <cstring>

int main() {
    Tarvik::Sim::SimHost sim;
    sim.AddChip(0x1234, 0x5678);
    Tarvik::Sim::ScopedHost use(sim);
    Tarvik::DevIO io(0x1234, 0x5678);
    const int count = io.Special->GetDevCount();
    const bool connected = io.Settings->GetConnectionStatus();
    const int owner = io.Functions->GetSpiBusCurOwner();
    std::printf("connected %d, devices %d, bus owner %d\n", connected, io.Special->GetDevCount(),
                owner);
    // The installed header and the library it found are of one release.
    const bool sameVersion = std::strcmp(Tarvik::LibraryVersion(), TARVIK_VERSION_STRING) == 0;
    std::printf("tarvik %s (compiled against %s)\n", Tarvik::LibraryVersion(),
                TARVIK_VERSION_STRING);
    return connected && count == 0 && owner == 0 && sameVersion ? 0 : 1;
}
