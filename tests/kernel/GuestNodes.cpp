/*
 * Finds emulated chips' hidraw nodes by polling sysfs, since a node shows up some time after a
 * chip is plugged. PlugChip makes a chip, plugs it and waits until FindNode matches its physical
 * path, so a returned chip has a sysfs entry. The /dev file may lag behind that entry, which is
 * why OpenNode has a retry loop of its own.
 */
#include "GuestNodes.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace Tarvik::Test::Guest {

namespace {

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void PauseMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

std::optional<HidrawNode> FindNode(const std::string& phys) {
    std::error_code ec;
    // With the error code passed in, a missing hidraw class directory gives an empty loop and no
    // match instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", ec)) {
        std::string uevent = ReadText(entry.path() / "device" / "uevent");
        // The closing newline makes the match whole: a path ending in input1 does not match one
        // ending in input10.
        if (uevent.find("HID_PHYS=" + phys + "\n") != std::string::npos) {
            return HidrawNode{"/dev/" + entry.path().filename().string(), uevent};
        }
    }
    return std::nullopt;
}

std::optional<HidrawNode> WaitForNode(const std::string& phys, unsigned timeoutMs) {
    const std::int64_t end = NowMs() + timeoutMs;
    for (;;) {
        if (auto node = FindNode(phys)) {
            return node;
        }
        // Checked after the lookup, so even a timeout of 0 looks once.
        if (NowMs() > end) {
            return std::nullopt;
        }
        PauseMs(2);
    }
}

bool WaitForNoNode(const std::string& phys, unsigned timeoutMs) {
    const std::int64_t end = NowMs() + timeoutMs;
    while (FindNode(phys)) {
        if (NowMs() > end) {
            return false;
        }
        PauseMs(2);
    }
    return true;
}

int OpenNode(const std::string& devPath, int flags) {
    // 500 tries with 2 ms pauses give the node at least a second to become openable.
    for (int attempt = 0; attempt < 500; ++attempt) {
        int fd = open(devPath.c_str(), flags | O_CLOEXEC);
        if (fd >= 0) {
            return fd;
        }
        PauseMs(2);
    }
    return -1;
}

bool NodeOpens(const std::string& devPath) {
    const int fd = OpenNode(devPath, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

Sim::Transport GuestTransport() {
    const char* name = std::getenv("TARVIK_GUEST_CHIP");
    // An unset variable and a name ParseTransport rejects both end up as uhid.
    return Sim::ParseTransport(name != nullptr ? name : "uhid").value_or(Sim::Transport::Uhid);
}

std::unique_ptr<Sim::KernelChip> MakeChip(const std::string& tag, std::uint16_t vid,
                                          std::uint16_t pid, Sim::Transport transport) {
    auto chip = Sim::MakeKernelChip(transport, vid, pid, tag);
    const char* fault = std::getenv("TARVIK_UHID_FAULT");
    chip->SetWrongEcho(fault != nullptr && std::string(fault) == "wrong-echo");
    return chip;
}

bool PlugAndWait(Sim::KernelChip& chip) { return chip.Plug() && WaitForNode(chip.Phys()); }

std::unique_ptr<Sim::KernelChip> PlugChip(const std::string& tag, std::uint16_t vid,
                                          std::uint16_t pid, Sim::Transport transport) {
    auto chip = MakeChip(tag, vid, pid, transport);
    // On failure the chip is destroyed here, so the caller has nothing to unplug.
    return PlugAndWait(*chip) ? std::move(chip) : nullptr;
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace Tarvik::Test::Guest
