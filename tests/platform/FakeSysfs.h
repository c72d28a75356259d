// A sysfs tree in a temporary folder, laid out by a test as the kernel lays out hidraw nodes, for
// the hidraw backend's tests.
#pragma once

#include "link/platform/LinuxHidHost.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Test {

// A sysfs tree in a temporary folder: <root>/sys/class/hidraw/hidrawN/device links to a HID
// device folder under <root>/sys/devices, whose parent stands for the USB interface.
class FakeSysfs : public ::testing::Test {
protected:
    std::filesystem::path root;
    std::filesystem::path sys;
    std::string dev = "/dev-under-test";

    void SetUp() override {
        char pattern[] = "/tmp/tarvik-sysfs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        sys = root / "sys";
        std::filesystem::create_directories(sys / "class" / "hidraw");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    static void WriteFile(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }

    // Adds hidrawN. No uevent text leaves the uevent file out; an interface number puts a
    // bInterfaceNumber file (two hex digits) into the USB interface folder.
    void AddNode(int n, std::optional<std::string> uevent,
                 std::optional<std::string> bInterfaceNumber = std::nullopt) {
        const std::filesystem::path usbInterface =
            sys / "devices" / ("usb-" + std::to_string(n)) / "1-1:1.0";
        const std::filesystem::path hidDevice =
            usbInterface / ("0003:04D8:00DE." + std::to_string(n));
        std::filesystem::create_directories(hidDevice);
        if (uevent) {
            WriteFile(hidDevice / "uevent", *uevent);
        }
        if (bInterfaceNumber) {
            WriteFile(usbInterface / "bInterfaceNumber", *bInterfaceNumber + "\n");
        }
        const std::filesystem::path node =
            sys / "class" / "hidraw" / ("hidraw" + std::to_string(n));
        std::filesystem::create_directories(node);
        std::filesystem::create_directory_symlink(hidDevice, node / "device");
    }

    // Takes hidrawN away, as the kernel does when the device goes.
    void RemoveNode(int n) {
        std::filesystem::remove_all(sys / "class" / "hidraw" / ("hidraw" + std::to_string(n)));
        std::filesystem::remove_all(sys / "devices" / ("usb-" + std::to_string(n)));
    }

    std::vector<HidHost::Interface> List() {
        return detail::LinuxHidHost(sys.string(), dev).ListHidInterfaces();
    }
};

}  // namespace Tarvik::Test
