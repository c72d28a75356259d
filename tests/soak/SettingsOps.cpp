// The soak's settings operations: both copies of the chip settings and of the SPI settings.
#include "Soak.h"

namespace Tarvik::Test {

// ---- Chip settings ----------------------------------------------------------------------------

Op Soak::MakeChipSettingsOp() {
    DevSettings& s = settings_;
    const int get = Pick(rng_, 0, 1);
    const int set = Pick(rng_, 0, 2);
    switch (Pick(rng_, 0, 11)) {
    case 0: {
        auto pins = std::make_shared<std::array<std::uint8_t, 9>>();
        auto out = std::make_shared<int>(), dir = std::make_shared<int>();
        auto wake = std::make_shared<bool>(), rel = std::make_shared<bool>();
        auto mode = std::make_shared<std::uint8_t>();
        Op op{"GetAllChipSettings(" + std::to_string(get) + ")", [=, &s] {
                  return s.GetAllChipSettings(get, pins->data(), out.get(), dir.get(), wake.get(),
                                              mode.get(), rel.get());
              }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) {
            const auto& c = ChipCopy(st, get);
            return *pins == c.pinDes && *out == c.dfltOutput && *dir == c.dfltDir &&
                   *wake == ((c.options & 0x10) != 0) && *mode == ((c.options & 0x0E) >> 1) &&
                   *rel == ((c.options & 0x01) != 0);
        };
        return op;
    }
    case 1: {
        std::array<std::uint8_t, 9> pins{};
        for (auto& p : pins) {
            p = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        }
        const int out = Pick(rng_, -70000, 140000), dir = Pick(rng_, 0, 0xFFFF);
        const bool wake = Chance(rng_, 0.5), rel = Chance(rng_, 0.5);
        const auto mode = static_cast<std::uint8_t>(Pick(rng_, 0, 9));
        return {
            "SetAllChipSettings(" + std::to_string(set) + ")",
            [=, &s] { return s.SetAllChipSettings(set, pins.data(), out, dir, wake, mode, rel); },
            ChangeChip(set, [=](Sim::ChipSettingsCopy& c) {
                c.pinDes = pins;
                c.dfltOutput = static_cast<std::uint16_t>(out);
                c.dfltDir = static_cast<std::uint16_t>(dir);
                c.options = static_cast<std::uint8_t>((rel ? 0x01 : 0) | ((mode & 7) << 1) |
                                                      (wake ? 0x10 : 0));
            })};
    }
    case 2: {
        std::array<std::uint8_t, 9> pins{};
        for (auto& p : pins) {
            p = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        }
        const int out = Pick(rng_, 0, 0xFFFF), dir = Pick(rng_, -5, 0x1FFFF);
        return {"SetGpioConfig(" + std::to_string(set) + ")",
                [=, &s] { return s.SetGpioConfig(set, pins.data(), out, dir); },
                ChangeChip(set, [=](Sim::ChipSettingsCopy& c) {
                    c.pinDes = pins;
                    c.dfltOutput = static_cast<std::uint16_t>(out);
                    c.dfltDir = static_cast<std::uint16_t>(dir);
                })};
    }
    case 3:
        if (Chance(rng_, 0.5)) {
            auto pins = std::make_shared<std::array<std::uint8_t, 9>>();
            auto out = std::make_shared<int>(), dir = std::make_shared<int>();
            Op op{"GetGpioConfig(" + std::to_string(get) + ")",
                  [=, &s] { return s.GetGpioConfig(get, pins->data(), out.get(), dir.get()); }};
            op.value = [](long long r, const ChipState&) { return r == 0; };
            op.after = [=](const ChipState& st) {
                const auto& c = ChipCopy(st, get);
                return *pins == c.pinDes && *out == c.dfltOutput && *dir == c.dfltDir;
            };
            return op;
        }
        return {
            "GetGpioDfltOutput",
            [=, &s] { return s.GetGpioDfltOutput(get); },
            {},
            [=](long long r, const ChipState& st) { return r == ChipCopy(st, get).dfltOutput; }};
    case 4:
        return {"GetGpioDfltDirection",
                [=, &s] { return s.GetGpioDfltDirection(get); },
                {},
                [=](long long r, const ChipState& st) { return r == ChipCopy(st, get).dfltDir; }};
    case 5:
        return {"GetRmtWkupEnStatus",
                [=, &s] { return s.GetRmtWkupEnStatus(get); },
                {},
                [=](long long r, const ChipState& st) {
                    return r == ((ChipCopy(st, get).options & 0x10) != 0 ? 1 : 0);
                }};
    case 6: {
        const bool on = Chance(rng_, 0.5);
        return {"SetRmtWkupEnStatus(" + std::to_string(set) + ")",
                [=, &s] { return s.SetRmtWkupEnStatus(set, on); },
                ChangeChip(set, [=](auto& c) { SetOptionBits(c, 0x10, on ? 0x10 : 0); })};
    }
    case 7:
        return {"GetInterruptPinMode",
                [=, &s] { return s.GetInterruptPinMode(get); },
                {},
                [=](long long r, const ChipState& st) {
                    return r == ((ChipCopy(st, get).options & 0x0E) >> 1);
                }};
    case 8: {
        const int mode = Pick(rng_, 0, 4);
        return {"SetInterruptPinMode(" + std::to_string(set) + ")",
                [=, &s] { return s.SetInterruptPinMode(set, mode); }, ChangeChip(set, [=](auto& c) {
                    SetOptionBits(c, 0x0E, static_cast<std::uint8_t>(mode << 1));
                })};
    }
    case 9:
        return {"GetSpiBusReleaseEnStatus",
                [=, &s] { return s.GetSpiBusReleaseEnStatus(get); },
                {},
                [=](long long r, const ChipState& st) {
                    return r == (ChipCopy(st, get).options & 0x01);
                }};
    case 10: {
        const bool on = Chance(rng_, 0.5);
        return {"SetSpiBusReleaseEnStatus(" + std::to_string(set) + ")",
                [=, &s] { return s.SetSpiBusReleaseEnStatus(set, on); },
                ChangeChip(set, [=](auto& c) { SetOptionBits(c, 0x01, on ? 0x01 : 0); })};
    }
    default: {
        auto pins = std::make_shared<std::array<std::uint8_t, 9>>();
        Op op{"GetGpioPinDesignations(" + std::to_string(get) + ")",
              [=, &s] { return s.GetGpioPinDesignations(get, pins->data()); }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) { return *pins == ChipCopy(st, get).pinDes; };
        return op;
    }
    }
}

// ---- SPI settings -----------------------------------------------------------------------------

Op Soak::MakeSpiSettingsOp() {
    DevSettings& s = settings_;
    const int get = Pick(rng_, 0, 1);
    const int set = Pick(rng_, 0, 2);
    auto word = [this] { return static_cast<std::uint16_t>(Pick(rng_, 0, 0xFFFF)); };
    auto size = [this] { return static_cast<std::uint16_t>(Pick(rng_, 0, kMaxTxferSize)); };
    const std::string sel = "(" + std::to_string(set) + ")";
    switch (Pick(rng_, 0, 12)) {
    case 0: {
        auto v = std::make_shared<std::array<std::uint16_t, 6>>();
        auto rate = std::make_shared<std::uint32_t>();
        auto mode = std::make_shared<std::uint8_t>();
        Op op{"GetAllSpiSettings(" + std::to_string(get) + ")", [=, &s] {
                  return s.GetAllSpiSettings(get, rate.get(), &(*v)[0], &(*v)[1], &(*v)[2],
                                             &(*v)[3], &(*v)[4], &(*v)[5], mode.get());
              }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) {
            const auto& c = SpiCopy(st, get);
            return *rate == c.bitRate && (*v)[0] == c.idleCsVal && (*v)[1] == c.activeCsVal &&
                   (*v)[2] == c.csToDataDly && (*v)[3] == c.dataToDataDly &&
                   (*v)[4] == c.dataToCsDly && (*v)[5] == c.txferSize && *mode == c.spiMd;
        };
        return op;
    }
    case 1: {
        const auto rate = static_cast<std::uint32_t>(rng_());
        const std::uint16_t a = word(), b = word(), c = word(), d = word(), e = word(), n = size();
        const auto mode = static_cast<std::uint8_t>(Pick(rng_, 0, 3));
        return {
            "SetAllSpiSettings" + sel,
            [=, &s] { return s.SetAllSpiSettings(set, rate, a, b, c, d, e, n, mode); },
            ChangeSpi(set, [=](Sim::SpiSettingsCopy& x) { x = {rate, a, b, c, d, e, n, mode}; })};
    }
    case 2:
        return {"GetSpiBitRate",
                [=, &s] { return s.GetSpiBitRate(get); },
                {},
                [=](long long r, const ChipState& st) {
                    return static_cast<std::uint32_t>(r) == SpiCopy(st, get).bitRate;
                }};
    case 3: {
        const auto rate = static_cast<std::uint32_t>(Pick(rng_, 1000, 20000000));
        return {"SetSpiBitRate" + sel, [=, &s] { return s.SetSpiBitRate(set, rate); },
                ChangeSpi(set, [=](auto& x) { x.bitRate = rate; })};
    }
    case 4:
        return {"GetSpiCsIdleValue",
                [=, &s] { return s.GetSpiCsIdleValue(get); },
                {},
                [=](long long r, const ChipState& st) { return r == SpiCopy(st, get).idleCsVal; }};
    case 5: {
        if (Chance(rng_, 0.5)) {
            return {"GetSpiCsActiveValue",
                    [=, &s] { return s.GetSpiCsActiveValue(get); },
                    {},
                    [=](long long r, const ChipState& st) {
                        return r == SpiCopy(st, get).activeCsVal;
                    }};
        }
        auto v = std::make_shared<std::array<std::uint16_t, 2>>();
        Op op{"GetSpiCsValues(" + std::to_string(get) + ")",
              [=, &s] { return s.GetSpiCsValues(get, &(*v)[0], &(*v)[1]); }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) {
            const auto& c = SpiCopy(st, get);
            return (*v)[0] == c.idleCsVal && (*v)[1] == c.activeCsVal;
        };
        return op;
    }
    case 6: {
        const std::uint16_t idle = word(), active = word();
        return {"SetSpiCsValues" + sel, [=, &s] { return s.SetSpiCsValues(set, idle, active); },
                ChangeSpi(set, [=](auto& x) {
                    x.idleCsVal = idle;
                    x.activeCsVal = active;
                })};
    }
    case 7: {
        const int which = Pick(rng_, 0, 3);
        if (which == 3) {
            auto v = std::make_shared<std::array<std::uint16_t, 3>>();
            Op op{"GetSpiDelays(" + std::to_string(get) + ")",
                  [=, &s] { return s.GetSpiDelays(get, &(*v)[0], &(*v)[1], &(*v)[2]); }};
            op.value = [](long long r, const ChipState&) { return r == 0; };
            op.after = [=](const ChipState& st) {
                const auto& c = SpiCopy(st, get);
                return (*v)[0] == c.csToDataDly && (*v)[1] == c.dataToDataDly &&
                       (*v)[2] == c.dataToCsDly;
            };
            return op;
        }
        const char* const kNames[] = {"GetSpiDelayCsToData", "GetSpiDelayDataToData",
                                      "GetSpiDelayDataToCs"};
        return {kNames[which],
                [=, &s] {
                    return which == 0   ? s.GetSpiDelayCsToData(get)
                           : which == 1 ? s.GetSpiDelayDataToData(get)
                                        : s.GetSpiDelayDataToCs(get);
                },
                {},
                [=](long long r, const ChipState& st) {
                    const auto& x = SpiCopy(st, get);
                    return r == (which == 0   ? x.csToDataDly
                                 : which == 1 ? x.dataToDataDly
                                              : x.dataToCsDly);
                }};
    }
    case 8: {
        const std::uint16_t a = word(), b = word(), c = word();
        return {"SetSpiDelays" + sel, [=, &s] { return s.SetSpiDelays(set, a, b, c); },
                ChangeSpi(set, [=](auto& x) {
                    x.csToDataDly = a;
                    x.dataToDataDly = b;
                    x.dataToCsDly = c;
                })};
    }
    case 9:
        return {"GetSpiTxferSize",
                [=, &s] { return s.GetSpiTxferSize(get); },
                {},
                [=](long long r, const ChipState& st) { return r == SpiCopy(st, get).txferSize; }};
    case 10: {
        const std::uint16_t n = size();
        return {"SetSpiTxferSize" + sel, [=, &s] { return s.SetSpiTxferSize(set, n); },
                ChangeSpi(set, [=](auto& x) { x.txferSize = n; })};
    }
    case 11:
        return {"GetSpiMode",
                [=, &s] { return s.GetSpiMode(get); },
                {},
                [=](long long r, const ChipState& st) { return r == SpiCopy(st, get).spiMd; }};
    default: {
        const auto mode = static_cast<std::uint8_t>(Pick(rng_, 0, 3));
        return {"SetSpiMode" + sel, [=, &s] { return s.SetSpiMode(set, mode); },
                ChangeSpi(set, [=](auto& x) { x.spiMd = mode; })};
    }
    }
}

}  // namespace Tarvik::Test
