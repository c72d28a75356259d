// Programs and reads back a page of an SPI NOR flash on a simulated chip: identification, write
// enable, page program, status polling until the flash is ready, and read.
//
// Each flash command is one SPI transaction, so the chip's transfer size is set to the length of
// the command before every transfer.
#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/sim/SimHost.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Flash = Tarvik::Sim::SpiNorFlash;

struct Bus {
    Tarvik::Sim::SimChip& chip;
    Tarvik::DevFunctions functions;

    // One transaction; false (with a message) when the transfer failed.
    bool Transact(const Bytes& tx, Bytes& rx) {
        chip.State().spiCurrent.txferSize = static_cast<std::uint16_t>(tx.size());
        rx.assign(tx.size(), 0);
        const int result = functions.TxferSpiData(tx.data(), rx.data());
        if (result != 0) {
            std::printf("SPI transfer failed: %d\n", result);
            return false;
        }
        return true;
    }
};

Bytes Command(std::uint8_t opcode, std::uint32_t address, std::size_t extra,
              std::uint8_t fill = 0) {
    Bytes tx{opcode, static_cast<std::uint8_t>(address >> 16),
             static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    tx.resize(tx.size() + extra, fill);
    return tx;
}

bool WaitReady(Bus& bus, int& statusReads) {
    Bytes rx;
    statusReads = 0;
    do {
        if (!bus.Transact({Flash::kReadStatus, 0}, rx)) {
            return false;
        }
        ++statusReads;
    } while ((rx[1] & Flash::kStatusWip) != 0 && statusReads < 1000);
    return (rx[1] & Flash::kStatusWip) == 0;
}

}  // namespace

int main() {
    constexpr std::uint16_t kVid = 0x1234;
    constexpr std::uint16_t kPid = 0x5678;
    constexpr std::uint32_t kPageAddress = 0x000300;

    Tarvik::Sim::SimHost sim;
    const auto device = sim.AddChip(kVid, kPid);
    auto flash = std::make_shared<Flash>();
    sim.Chip(device).Attach(flash);
    sim.Chip(device).SetBusyPolls(2);
    Tarvik::Sim::ScopedHost use(sim);
    Tarvik::DevSettings settings(kVid, kPid);

    Bus bus{sim.Chip(device), {}};
    Bytes rx;

    if (!bus.Transact({Flash::kReadId, 0, 0, 0}, rx)) {
        return 1;
    }
    std::printf("flash ID:         %02X %02X %02X\n", rx[1], rx[2], rx[3]);

    Bytes page = Command(Flash::kPageProgram, kPageAddress, Flash::kPageSize);
    for (std::size_t i = 0; i < Flash::kPageSize; ++i) {
        page[4 + i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    int statusReads = 0;
    if (!bus.Transact({Flash::kWriteEnable}, rx) || !bus.Transact(page, rx) ||
        !WaitReady(bus, statusReads)) {
        return 1;
    }
    std::printf("page programmed:  %zu bytes at 0x%06X, ready after %d status reads\n",
                Flash::kPageSize, static_cast<unsigned>(kPageAddress), statusReads);

    if (!bus.Transact(Command(Flash::kRead, kPageAddress, Flash::kPageSize), rx)) {
        return 1;
    }
    const bool same = std::equal(page.begin() + 4, page.end(), rx.begin() + 4);
    std::printf("read back:        %s\n", same ? "identical" : "DIFFERENT");
    std::printf("reports sent:     %zu (%zu sleeps of 4 ms)\n", sim.Requests(device).size(),
                sim.Sleeps().size());
    return same ? 0 : 1;
}
