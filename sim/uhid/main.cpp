// tarvik-uhid-chip: simulated chips on the Linux kernel's /dev/uhid, for tests of the real HID
// stack and for trying the library or the tool without hardware.
//
//   tarvik-uhid-chip --vid 1234 --pid 0042 [--chips N] [--fault wrong-echo]
//
// Plugs N chips (tagged 0 to N-1), prints "ready", then takes one command a line on stdin:
//   unplug I | plug I | mute I | answer I | requests I | quit
// and prints "ok" (or "error: ...") after each. End of input quits; quitting unplugs every chip.
#include "UhidChip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Tarvik::Sim::UhidChip;

int Usage() {
    std::cerr << "usage: tarvik-uhid-chip --vid HEX --pid HEX [--chips N] [--fault wrong-echo]\n";
    return 2;
}

bool ParseHex16(const char* text, std::uint16_t& value) {
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text, &end, 16);
    if (end == text || *end != '\0' || parsed > 0xFFFF) {
        return false;
    }
    value = static_cast<std::uint16_t>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    bool haveVid = false;
    bool havePid = false;
    unsigned count = 1;
    bool wrongEcho = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) {
            return Usage();
        }
        ++i;
        if (arg == "--vid") {
            haveVid = ParseHex16(value, vid);
        } else if (arg == "--pid") {
            havePid = ParseHex16(value, pid);
        } else if (arg == "--chips") {
            count = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (arg == "--fault" && std::string(value) == "wrong-echo") {
            wrongEcho = true;
        } else {
            return Usage();
        }
    }
    if (!haveVid || !havePid || count == 0 || count > 16) {
        return Usage();
    }

    std::vector<std::unique_ptr<UhidChip>> chips;
    for (unsigned i = 0; i < count; ++i) {
        chips.push_back(std::make_unique<UhidChip>(vid, pid, std::to_string(i)));
        chips.back()->SetWrongEcho(wrongEcho);
        if (!chips.back()->Plug()) {
            std::cerr << "tarvik-uhid-chip: cannot create a device on /dev/uhid: "
                      << std::strerror(errno) << "\n";
            return 1;
        }
    }
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        unsigned index = 0;
        words >> command;
        if (command == "quit") {
            break;
        }
        if (!(words >> index) || index >= chips.size()) {
            std::cout << "error: expected a command and a chip number below " << chips.size()
                      << std::endl;
            continue;
        }
        UhidChip& chip = *chips[index];
        if (command == "unplug") {
            chip.Unplug();
        } else if (command == "plug") {
            if (!chip.Plug()) {
                std::cout << "error: " << std::strerror(errno) << std::endl;
                continue;
            }
        } else if (command == "mute") {
            chip.SetAnswering(false);
        } else if (command == "answer") {
            chip.SetAnswering(true);
        } else if (command == "requests") {
            std::cout << chip.RequestCount() << "\n";
        } else {
            std::cout << "error: unknown command " << command << std::endl;
            continue;
        }
        std::cout << "ok" << std::endl;
    }
    return 0;
}
