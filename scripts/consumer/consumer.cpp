// Talks to a simulated chip through the library as an outside project sees it.
#include <tarvik/DevFunctions.h>
#include <tarvik/DevIO.h>
#include <tarvik/DevSettings.h>
#include <tarvik/sim/SimHost.h>

#include <cstdio>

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
    return connected && count == 0 && owner == 0 ? 0 : 1;
}
