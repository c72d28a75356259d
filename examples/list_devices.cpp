// Lists the chips with a given vendor and product ID on this host's real HID stack and shows
// each one's serial number: example_list_devices 0x1234 0x5678
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/HostDiagnostics.h>
#include <tarvik/Protocol.h>
#include <tarvik/ReturnCodes.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Each code unit from 0x80 up becomes one '?', so a surrogate pair prints as two. The loop runs to
// the first zero unit, so `text` must be terminated.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) {
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s VENDOR_ID PRODUCT_ID\n", argv[0]);
        return 2;
    }
    // Base 0 lets the prefix choose the notation: 0x1234 and 4660 give the same ID.
    const auto vid = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0));
    const auto pid = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));

    Tarvik::DevSettings settings(vid, pid);
    Tarvik::DevSpecial special;
    settings.GetConnectionStatus();  // one discovery pass fills the device table
    const int count = special.GetDevCount();
    std::printf("%d chip(s) with ID %04x:%04x\n", count, vid, pid);
    for (int i = 0; i < count; ++i) {
        special.SelectDev(i);
        // The selection made through `special` governs the calls on `settings`, so this must
        // follow SelectDev(i).
        const bool connected = settings.GetConnectionStatus();
        char path[256];
        special.GetSelectedDevInfo(path);
        char16_t serial[65] = {};
        // A chip that isn't connected is not asked for its serial number. The substituted error
        // code sends it to the failure branch below.
        const int result = connected ? settings.GetSerialNumber(serial) : Tarvik::ERR_REPORT_WRITE;
        if (result == 0) {
            std::printf("  %d  %s  serial %s\n", i, path, Narrow(serial).c_str());
        } else {
            // The lookup gives null for a code outside the table, hence the fallback text.
            const Tarvik::ReturnCodeInfo* info = Tarvik::DescribeReturnCode(result);
            std::printf("  %d  %s  %s (system error %d)\n", i, path,
                        info != nullptr ? info->meaning : "no answer", Tarvik::LastOpenError());
        }
    }
    // Exit status 0 means at least one chip was listed, 1 means none, and 2 is kept for wrong
    // usage.
    return count > 0 ? 0 : 1;
}
