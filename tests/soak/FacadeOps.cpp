// The soak's operations through the object facade (DevIO and its wrappers).
#include "Soak.h"

namespace Tarvik::Test {

// ---- The object facade ------------------------------------------------------------------------

// Text results become 0 when present and, when absent, ERR_REPORT_WRITE: the facade hides
// which failure it was, and the checks then take the weakest reading of it.
namespace {
long long TextResult(const Text& text) { return text ? 0 : ERR_REPORT_WRITE; }
}  // namespace

Op Soak::MakeFacadeOp() {
    DevFunctions_M& f = *io_.Functions;
    DevSettings_M& s = *io_.Settings;
    const int get = Pick(rng_, 0, 1);
    const int set = Pick(rng_, 0, 2);
    switch (Pick(rng_, 0, 9)) {
    case 0: {
        // Arrays of any length up to a little more than the largest transfer size: shorter than
        // the target's size is refused after the settings read, with the receive array zeroed.
        const auto n = static_cast<std::size_t>(Pick(rng_, 0, *MaxTxferSize() + 8));
        auto tx = std::make_shared<ByteArray>(std::vector<std::uint8_t>(n));
        for (std::uint8_t& b : **tx) {
            b = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        }
        auto rx = std::make_shared<ByteArray>(std::vector<std::uint8_t>(n, 0xCC));
        Op op{"DevFunctions_M::TxferSpiData", [&f, tx, rx] { return f.TxferSpiData(*tx, *rx); }};
        op.post = [tx, rx, n](long long r, const ChipState* st) {
            if (!*rx || (*rx)->size() != n) {
                return false;
            }
            const auto& got = **rx;
            const std::size_t size = st ? st->spiCurrent.txferSize : 0;
            if (r == SUCCESS) {
                return size <= n &&
                       std::equal(got.begin(), got.begin() + static_cast<long>(size),
                                  (*tx)->begin()) &&
                       std::all_of(got.begin() + static_cast<long>(size), got.end(),
                                   [](std::uint8_t b) { return b == 0; });
            }
            if (r == ERR_PARAM_1) {
                return st && size > n &&
                       std::all_of(got.begin(), got.end(), [](std::uint8_t b) { return b == 0; });
            }
            return true;
        };
        return op;
    }
    case 1: {
        auto text = std::make_shared<Text>();
        Op op{"DevSettings_M::GetSerialNumber", [&s, text] {
                  *text = s.GetSerialNumber();
                  return TextResult(*text);
              }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [text](const ChipState& st) { return **text == Truncated(st.serial); };
        return op;
    }
    case 2: {
        auto text = std::make_shared<Text>();
        Op op{"DevSettings_M::GetStringManufacturer", [&s, text] {
                  *text = s.GetStringManufacturer();
                  return TextResult(*text);
              }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [text](const ChipState& st) { return **text == Truncated(st.manufacturer); };
        return op;
    }
    case 3: {
        std::u16string text;
        const int n = Pick(rng_, 0, 29);
        for (int i = 0; i < n; ++i) {
            text.push_back(static_cast<char16_t>(Pick(rng_, 0x20, 0x7E)));
        }
        return {"DevSettings_M::SetStringDescriptor",
                [&s, text] { return s.SetStringDescriptor(text); },
                [text](ChipState& st) { st.product = text; }};
    }
    case 4: {
        // Twelve elements: only the first nine are the designations.
        std::vector<std::uint8_t> pins(12);
        for (std::uint8_t& p : pins) {
            p = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        }
        const int out = Pick(rng_, 0, 0xFFFF), dir = Pick(rng_, 0, 0xFFFF);
        return {"DevSettings_M::SetGpioConfig(" + std::to_string(set) + ")",
                [=, &s] { return s.SetGpioConfig(set, ByteArray(pins), out, dir); },
                ChangeChip(set, [=](Sim::ChipSettingsCopy& c) {
                    std::copy_n(pins.begin(), 9, c.pinDes.begin());
                    c.dfltOutput = static_cast<std::uint16_t>(out);
                    c.dfltDir = static_cast<std::uint16_t>(dir);
                })};
    }
    case 5: {
        auto pins = std::make_shared<ByteArray>(std::vector<std::uint8_t>(10, 0x5A));
        Op op{"DevSettings_M::GetGpioPinDesignations(" + std::to_string(get) + ")",
              [=, &s] { return s.GetGpioPinDesignations(get, *pins); }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) {
            const auto& c = ChipCopy(st, get);
            return (*pins)->size() == 10 &&
                   std::equal(c.pinDes.begin(), c.pinDes.end(), (*pins)->begin()) &&
                   (**pins)[9] == 0x5A;
        };
        op.post = [pins](long long r, const ChipState*) {
            return r == SUCCESS || std::all_of((*pins)->begin(), (*pins)->end(),
                                               [](std::uint8_t b) { return b == 0x5A; });
        };
        return op;
    }
    case 6:
        return {"DevSettings_M::GetVid",
                [&s] { return s.GetVid(); },
                {},
                [](long long r, const ChipState& st) { return r == st.usb.vid; }};
    case 7: {
        const auto n = static_cast<std::uint16_t>(Pick(rng_, 0, kMaxTxferSize));
        return {"DevSettings_M::SetSpiTxferSize(" + std::to_string(set) + ")",
                [=, &s] { return s.SetSpiTxferSize(set, n); },
                ChangeSpi(set, [=](auto& x) { x.txferSize = n; })};
    }
    case 8: {
        const auto a = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        const auto c = static_cast<std::uint8_t>(Pick(rng_, 0, 255));
        return {"DevFunctions_M::WriteEEProm", [=, &f] { return f.WriteEEProm(a, c); },
                [a, c](ChipState& st) { st.eeprom[a] = c; }};
    }
    default: {
        const std::u16string passwd = u"facade-pw";
        const std::u16string current = Chance(rng_, 0.5) ? u"facade-pw" : u"soakpass";
        return {"DevSettings_M::SetNewPasswd", [=, &s] { return s.SetNewPasswd(current, passwd); },
                [](ChipState& st) {
                    st.chipPowerUp.options &= 0x1F;
                    st.chipPowerUp.accessCtrl = ACCESS_PASSWD;
                    st.password = PasswordField("facade-pw");
                }};
    }
    }
}

}  // namespace Tarvik::Test
