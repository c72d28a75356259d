// tarvik-kernel-chip: simulated chips on the Linux kernel's HID stack, for tests of the real
// stack and for trying the library or the tool without hardware.
//
//   tarvik-kernel-chip --vid 1234 --pid 0042 [--chips N] [--transport uhid|gadget|usbip]
//                      [--fault wrong-echo]
//
// Plugs N chips (tagged 0 to N-1, serial numbers TV000001 on), prints "chip I PHYS" for each
// (the HID_PHYS of its device) and "ready", then takes one command a line on stdin:
//   unplug I | plug I | mute I | answer I | requests I | stall I | read I | late I MS | quit
// and prints "ok" (or "error: ...") after each. End of input quits; quitting unplugs every chip.
// stall, read and late are for USB chips (gadget, usbip): the chip stops reading its OUT
// endpoint, reads on, or sends each answer MS milliseconds after its request.
#include "KernelChips.h"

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

using namespace Tarvik::Sim;

int Usage() {
    std::cerr << "usage: tarvik-kernel-chip --vid HEX --pid HEX [--chips N] "
                 "[--transport uhid|gadget|usbip] [--fault wrong-echo]\n";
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

// One command on chip `chip`; false with `error` set when it cannot be done.
bool Run(const std::string& command, std::istringstream& words, KernelChip& chip,
         std::string& error) {
    auto* usb = dynamic_cast<GadgetChip*>(&chip);
    if (command == "unplug") {
        chip.Unplug();
    } else if (command == "plug") {
        if (!chip.Plug()) {
            error = std::strerror(errno);
            return false;
        }
    } else if (command == "mute" || command == "answer") {
        chip.SetAnswering(command == "answer");
    } else if (command == "requests") {
        std::cout << chip.RequestCount() << "\n";
    } else if (command == "stall" || command == "read" || command == "late") {
        unsigned ms = 0;
        if (usb == nullptr) {
            error = command + " needs a USB chip (--transport gadget or usbip)";
            return false;
        }
        if (command == "late" && !(words >> ms)) {
            error = "late needs the delay in milliseconds";
            return false;
        }
        if (command == "late") {
            usb->SetAnswerDelayMs(ms);
        } else {
            usb->SetReading(command == "read");
        }
    } else {
        error = "unknown command " + command;
        return false;
    }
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
    std::optional<Transport> transport = Transport::Uhid;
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
        } else if (arg == "--transport") {
            transport = ParseTransport(value);
        } else if (arg == "--fault" && std::string(value) == "wrong-echo") {
            wrongEcho = true;
        } else {
            return Usage();
        }
    }
    if (!haveVid || !havePid || !transport || count == 0 || count > 16) {
        return Usage();
    }

    std::vector<std::unique_ptr<KernelChip>> chips;
    for (unsigned i = 0; i < count; ++i) {
        chips.push_back(MakeKernelChip(*transport, vid, pid, std::to_string(i)));
        char serial[16];
        std::snprintf(serial, sizeof serial, "TV%06u", i + 1);
        chips.back()->With([&](SimChip& c) { c.State().serial.assign(serial, serial + 8); });
        chips.back()->SetWrongEcho(wrongEcho);
        if (!chips.back()->Plug()) {
            std::cerr << "tarvik-kernel-chip: cannot plug chip " << i << ": " << std::strerror(errno)
                      << "\n";
            return 1;
        }
        std::cout << "chip " << i << " " << chips.back()->Phys() << "\n";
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
        std::string error;
        if (!Run(command, words, *chips[index], error)) {
            std::cout << "error: " << error << std::endl;
            continue;
        }
        std::cout << "ok" << std::endl;
    }
    return 0;
}
