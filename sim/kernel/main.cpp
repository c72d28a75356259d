// tarvik-kernel-chip: simulated chips on the Linux kernel's HID stack, for tests of the real
// stack and for trying the library or the tool without hardware.
//
//   tarvik-kernel-chip --vid 1234 --pid 0042 [--chips N] [--transport uhid|gadget|usbip]
//                      [--fault wrong-echo]
//
// Plugs N chips (tagged 0 to N-1, serial numbers TV000001 on), prints "chip I PHYS" for each
// (the HID_PHYS of its device) and "ready", then takes one command a line on stdin:
//   unplug I | plug I | mute I | answer I | requests I | stall I | read I | late I MS |
//   flash I KIB ERASE_MS | freeze I erase|program N | quit
// and prints "ok" (or "error: ...") after each. End of input quits; quitting unplugs every chip.
// stall, read and late are for USB chips (gadget, usbip): the chip stops reading its OUT
// endpoint, reads on, or sends each answer MS milliseconds after its request. flash puts an SPI
// NOR flash of KIB KiB on the chip's bus, erased, its busy times passing in real time (a 4 KiB
// erase ERASE_MS long). freeze mutes the chip (as mute does) at the flash's Nth erase, once the
// erase has begun, or in the middle of its Nth page program transaction, and prints "frozen I":
// a test then kills the program that was talking to it.
#include "KernelChips.h"

#include <tarvik/sim/SpiNorFlash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Tarvik::Sim;

// The program's output: lines from the main thread and from the chips' threads, whole.
std::mutex outputMutex;
void Say(const std::string& line) {
    const std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

// A flash on a chip's bus that mutes its chip at a chosen moment of a write (see freeze above).
class FreezingFlash final : public SpiPeripheral {
public:
    FreezingFlash(KernelChip& chip, unsigned index, std::size_t bytes, unsigned eraseMs)
        : chip_(chip), index_(index) {
        SpiNorFlash::Config config;
        config.size = bytes;
        config.busyStatusReads = 0;
        for (SpiNorFlash::EraseType& type : config.eraseTypes) {
            type.timeUs = eraseMs * 1000 * (type.size / 4096);
        }
        flash_ = std::make_unique<SpiNorFlash>(config);
        const auto start = std::chrono::steady_clock::now();
        flash_->SetClock([start] {
            return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
        });
    }
    // Called with the chip's lock held (from the main thread, through KernelChip::With).
    void Arm(bool erase, unsigned nth) {
        armedErase_ = erase;
        armedAt_ = nth;
        erases_ = 0;
        programs_ = 0;
    }

    void Select() override {
        opcode_ = -1;
        clocked_ = 0;
        flash_->Select();
    }
    std::uint8_t Exchange(std::uint8_t mosi) override {
        if (clocked_++ == 0) {
            opcode_ = mosi;
        }
        // The program's address and a few data bytes are in: the transaction is under way.
        constexpr unsigned kMidProgram = 10;
        if ((opcode_ == SpiNorFlash::kPageProgram || opcode_ == SpiNorFlash::kPageProgram4) &&
            clocked_ == kMidProgram && ++programs_ == armedAt_ && !armedErase_) {
            Freeze();
        }
        return flash_->Exchange(mosi);
    }
    void Deselect() override {
        flash_->Deselect();
        const bool erase =
            opcode_ >= 0 && clocked_ >= 4 &&
            std::any_of(flash_->Settings().eraseTypes.begin(), flash_->Settings().eraseTypes.end(),
                        [&](const SpiNorFlash::EraseType& type) {
                            return opcode_ == type.opcode || opcode_ == type.opcode4;
                        });
        if (erase && ++erases_ == armedAt_ && armedErase_) {
            Freeze();
        }
    }

private:
    void Freeze() {
        chip_.SetAnswering(false);
        armedAt_ = 0;
        Say("frozen " + std::to_string(index_));
    }

    KernelChip& chip_;
    unsigned index_;
    std::unique_ptr<SpiNorFlash> flash_;
    int opcode_ = -1;
    unsigned clocked_ = 0;
    bool armedErase_ = false;
    unsigned armedAt_ = 0;  // 0: not armed
    unsigned erases_ = 0;
    unsigned programs_ = 0;
};

std::vector<std::shared_ptr<FreezingFlash>> flashes;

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
bool Run(const std::string& command, std::istringstream& words, KernelChip& chip, unsigned index,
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
        Say(std::to_string(chip.RequestCount()));
    } else if (command == "flash") {
        unsigned kib = 0;
        unsigned eraseMs = 0;
        if (!(words >> kib >> eraseMs) || kib == 0 || kib * 1024 > SpiNorFlash::kMaxSize) {
            error = "flash needs its size in KiB and a 4 KiB erase's time in milliseconds";
            return false;
        }
        auto flash = std::make_shared<FreezingFlash>(chip, index, std::size_t{kib} * 1024, eraseMs);
        chip.With([&](SimChip& c) { c.Attach(flash); });
        flashes[index] = flash;
    } else if (command == "freeze") {
        std::string what;
        unsigned nth = 0;
        if (!flashes[index] || !(words >> what >> nth) || (what != "erase" && what != "program") ||
            nth == 0) {
            error = "freeze needs a flash (the flash command), erase or program, and N from 1";
            return false;
        }
        chip.With([&](SimChip&) { flashes[index]->Arm(what == "erase", nth); });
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
    flashes.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        chips.push_back(MakeKernelChip(*transport, vid, pid, std::to_string(i)));
        char serial[16];
        std::snprintf(serial, sizeof serial, "TV%06u", i + 1);
        chips.back()->With([&](SimChip& c) { c.State().serial.assign(serial, serial + 8); });
        chips.back()->SetWrongEcho(wrongEcho);
        if (!chips.back()->Plug()) {
            std::cerr << "tarvik-kernel-chip: cannot plug chip " << i << ": "
                      << std::strerror(errno) << "\n";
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
            Say("error: expected a command and a chip number below " +
                std::to_string(chips.size()));
            continue;
        }
        std::string error;
        if (!Run(command, words, *chips[index], index, error)) {
            Say("error: " + error);
            continue;
        }
        Say("ok");
    }
    return 0;
}
