// The soak's runtime operations: GPIO, EEPROM, the event count, bus status and SPI transfers.
#include "Soak.h"

namespace Tarvik::Test {

// ---- Runtime operations -----------------------------------------------------------------------

Op Soak::MakeRuntimeOp() {
    DevFunctions& f = functions_;
    switch (Pick(rng_, 0, 11)) {
    case 0:
        return {"GetGpioPinDir",
                [&f] { return f.GetGpioPinDir(); },
                {},
                [](long long r, const ChipState& s) { return r == s.gpioDir; }};
    case 1: {
        const auto v = static_cast<std::uint16_t>(Pick(rng_, 0, 0xFFFF));
        return {"SetGpioPinDir", [&f, v] { return f.SetGpioPinDir(v); },
                [v](ChipState& s) { s.gpioDir = v; }};
    }
    case 2:
        return {"GetGpioPinVal",
                [&f] { return f.GetGpioPinVal(); },
                {},
                [](long long r, const ChipState& s) {
                    return r == ((s.gpioVal & ~s.gpioDir) | (s.gpioInputs & s.gpioDir));
                }};
    case 3: {
        const auto v = static_cast<std::uint16_t>(Pick(rng_, 0, 0xFFFF));
        return {"SetGpioPinVal", [&f, v] { return f.SetGpioPinVal(v); },
                [v](ChipState& s) { s.gpioVal = v; }};
    }
    case 4: {
        const auto a = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        return {"ReadEEProm",
                [&f, a] { return f.ReadEEProm(a); },
                {},
                [a](long long r, const ChipState& s) { return r == s.eeprom[a]; }};
    }
    case 5:
    case 6: {
        const auto a = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        const auto c = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        return {"WriteEEProm", [&f, a, c] { return f.WriteEEProm(a, c); },
                [a, c](ChipState& s) { s.eeprom[a] = c; }};
    }
    case 7:
        return {"GetEvntCntFromIntPin",
                [&f] { return f.GetEvntCntFromIntPin(); },
                {},
                [](long long r, const ChipState& s) { return r == s.eventCount; }};
    case 8:
        switch (Pick(rng_, 0, 2)) {
        case 0:
            return {"GetSpiBusCurOwner",
                    [&f] { return f.GetSpiBusCurOwner(); },
                    {},
                    [](long long r, const ChipState& s) { return r == s.busOwner; }};
        case 1:
            return {"GetSpiBusRelExtReqStatus",
                    [&f] { return f.GetSpiBusRelExtReqStatus(); },
                    {},
                    [](long long r, const ChipState& s) { return r == s.busRelExtReq; }};
        default:
            return {"GetPasswdAccessStatus",
                    [&f] { return f.GetPasswdAccessStatus(); },
                    {},
                    [](long long r, const ChipState& s) { return r == (s.accessGranted ? 1 : 0); }};
        }
    case 9:
        return Chance(rng_, 0.5) ? Op{"CancelSpiTxfer", [&f] { return f.CancelSpiTxfer(); }}
                                 : Op{"RequestSpiBusRel", [&f] { return f.RequestSpiBusRel(); }};
    default: {
        // Buffers for the largest transfer size any chip has; the loopback sends every byte
        // back, and nothing past the target chip's transfer size may be touched.
        const std::size_t room = *MaxTxferSize() + 8;
        auto tx = std::make_shared<std::vector<std::uint8_t>>(room);
        auto rx = std::make_shared<std::vector<std::uint8_t>>(room, 0xCC);
        for (std::size_t i = 0; i < room; ++i) {
            (*tx)[i] = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        }
        Op op{"TxferSpiData", [&f, tx, rx] { return f.TxferSpiData(tx->data(), rx->data()); }};
        op.after = [tx, rx](const ChipState& s) {
            const std::size_t n = s.spiCurrent.txferSize;
            return std::equal(tx->begin(), tx->begin() + static_cast<long>(n), rx->begin()) &&
                   std::all_of(rx->begin() + static_cast<long>(n), rx->end(),
                               [](std::uint8_t b) { return b == 0xCC; });
        };
        return op;
    }
    }
}

}  // namespace Tarvik::Test
