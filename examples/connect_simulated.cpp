// Connects to a simulated chip and prints what the link found and the chip's status.
#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/sim/SimHost.h>

#include <cstdio>

int main() {
    constexpr std::uint16_t kVid = 0x1234;
    constexpr std::uint16_t kPid = 0x5678;

    Tarvik::Sim::SimHost sim;
    // A second interface with other IDs, so the enumeration holds something besides the chip the
    // settings object asks for.
    sim.AddInterface(u"HID\\VID_046D&PID_C31C&MI_00", u"sim://keyboard");
    sim.AddChip(kVid, kPid);
    // Put in place before the library objects are made and kept until main returns, so the calls
    // below run against the simulator.
    Tarvik::Sim::ScopedHost use(sim);

    Tarvik::DevSettings settings(kVid, kPid);
    Tarvik::DevSpecial special;
    Tarvik::DevFunctions functions;

    // Asked before the device details are read; the result also decides the exit status, 0 when
    // connected and 1 otherwise.
    const bool connected = settings.GetConnectionStatus();
    char path[256];
    special.GetSelectedDevInfo(path);
    std::printf("connected:        %s\n", connected ? "yes" : "no");
    std::printf("devices found:    %d\n", special.GetDevCount());
    std::printf("selected device:  %d (%s)\n", special.GetSelectedDevNum(), path);
    std::printf("SPI bus owner:    %d\n", functions.GetSpiBusCurOwner());
    std::printf("bus release req.: %d\n", functions.GetSpiBusRelExtReqStatus());
    std::printf("password tries:   %d\n", functions.GetPasswdAttmptCnt());
    std::printf("password access:  %d\n", functions.GetPasswdAccessStatus());
    return connected ? 0 : 1;
}
