// The soak's USB operations: the USB key parameters and the strings.
#include "Soak.h"

namespace Tarvik::Test {

// ---- USB key parameters and strings -----------------------------------------------------------

Op Soak::MakeUsbOp() {
    // The lambdas below bind s by reference to the member settings_, so an operation made here
    // must not outlive the Soak.
    DevSettings& s = settings_;
    // Both bounds are inclusive, so there are eleven equally likely draws; 7 and 8 share the
    // string getter, and 10 falls to default.
    switch (Pick(rng_, 0, 10)) {
    case 0: {
        if (Chance(rng_, 0.5)) {
            // The empty third argument leaves apply unset, so OperationStep expects every block to
            // stay as it was. It consults the value check only for results of 0 or more.
            return {"GetVid",
                    [&s] { return s.GetVid(); },
                    {},
                    [](long long r, const ChipState& st) { return r == st.usb.vid; }};
        }
        // No result of its own: the IDs are 0 and 0 when the read failed.
        auto ids = std::make_shared<std::array<std::uint32_t, 2>>();
        Op op{"GetVidPid", [=, &s] {
                  s.GetVidPid(&(*ids)[0], &(*ids)[1]);
                  return 0LL;
              }};
        // Unlike value and after, post runs for failures too. With no chip reached st is null, and
        // only the pair 0 and 0 passes.
        op.post = [=](long long, const ChipState* st) {
            return (st != nullptr && (*ids)[0] == st->usb.vid && (*ids)[1] == st->usb.pid) ||
                   ((*ids)[0] == 0 && (*ids)[1] == 0);
        };
        // Its result does not tell whether the exchange went through: the link's checks, which
        // go by results, leave it out.
        op.exchanges = false;
        return op;
    }
    case 1:
        return {"GetPid",
                [&s] { return s.GetPid(); },
                {},
                [](long long r, const ChipState& st) { return r == st.usb.pid; }};
    case 2: {
        // Drawn here rather than inside the lambdas, so that the call and the expected state share
        // the same numbers.
        const auto vid = static_cast<std::uint32_t>(rng_()),
                   pid = static_cast<std::uint32_t>(rng_());
        return {"SetVidPid", [=, &s] { return s.SetVidPid(vid, pid); },
                [=](ChipState& st) {
                    // Only the low 16 bits are expected on the chip: a drawn 0x12345678 must be
                    // stored as 0x5678.
                    st.usb.vid = static_cast<std::uint16_t>(vid);
                    st.usb.pid = static_cast<std::uint16_t>(pid);
                }};
    }
    case 3:
        switch (Pick(rng_, 0, 2)) {
        case 0:
            return {"GetPwrConfigSrc",
                    [&s] { return s.GetPwrConfigSrc(); },
                    {},
                    [](long long r, const ChipState& st) {
                        const std::uint8_t p = st.usb.pwrOptions;
                        // Bit 7 is tested before bit 6: 0xC0 and 0x80 give 0, 0x40 gives 1, and
                        // 0x20 gives ERR_FIELD_VALUE.
                        return r == ((p & 0x80) != 0 ? 0 : (p & 0x40) != 0 ? 1 : ERR_FIELD_VALUE);
                    }};
        case 1:
            return {"GetPwrConfigRmtWkupCpbl",
                    [&s] { return s.GetPwrConfigRmtWkupCpbl(); },
                    {},
                    [](long long r, const ChipState& st) {
                        return r == ((st.usb.pwrOptions & 0x20) != 0 ? 1 : 0);
                    }};
        default: {
            // Neither expected source is -7, so a call that returns 0 without filling src fails
            // the after check.
            auto src = std::make_shared<int>(-7);
            auto wake = std::make_shared<bool>(false);
            Op op{"GetPwrConfig", [=, &s] { return s.GetPwrConfig(src.get(), wake.get()); }};
            // Success is accepted only if the chip held at least one of the two source bits.
            op.value = [](long long r, const ChipState& st) {
                return r == 0 && (st.usb.pwrOptions & 0xC0) != 0;
            };
            // Runs only after value has accepted a result of 0, so when bit 7 is clear bit 6 must
            // be set and the source is 1.
            op.after = [=](const ChipState& st) {
                const std::uint8_t p = st.usb.pwrOptions;
                return *src == ((p & 0x80) != 0 ? 0 : 1) && *wake == ((p & 0x20) != 0);
            };
            return op;
        }
        }
    case 4: {
        const int src = Pick(rng_, 0, 1);
        const bool wake = Chance(rng_, 0.5);
        return {"SetPwrConfig", [=, &s] { return s.SetPwrConfig(src, wake); },
                [=](ChipState& st) {
                    // The whole byte is replaced, not merged: source 0 with wake-up gives 0xA0,
                    // source 1 without it gives 0x40, and bits 0 to 4 end up clear.
                    st.usb.pwrOptions =
                        static_cast<std::uint8_t>((src == 0 ? 0x80 : 0x40) | (wake ? 0x20 : 0));
                }};
    }
    case 5:
        return {"GetReqdCurrentLd",
                [&s] { return s.GetReqdCurrentLd(); },
                {},
                [](long long r, const ChipState& st) { return r == 2 * st.usb.reqCurrent; }};
    case 6: {
        // Even values from 100 to 500, so that halving loses nothing and the stored 50 to 250 fits
        // in a byte.
        const int current = 2 * Pick(rng_, 50, 250);
        return {"SetReqdCurrentLd", [=, &s] { return s.SetReqdCurrentLd(current); },
                [=](ChipState& st) { st.usb.reqCurrent = static_cast<std::uint8_t>(current / 2); }};
    }
    case 7:
    case 8: {
        const bool manufacturer = Pick(rng_, 0, 1) == 0;
        // Room for 29 UTF-16 units and the terminating zero. The array is shared because call
        // fills it and after reads it, both once this function has returned.
        auto text = std::make_shared<std::array<char16_t, 30>>();
        Op op{manufacturer ? "GetStringManufacturer" : "GetStringDescriptor", [=, &s] {
                  return manufacturer ? s.GetStringManufacturer(text->data())
                                      : s.GetStringDescriptor(text->data());
              }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        // The comparison stops at the first zero in the buffer, and the chip's string is cut to 29
        // units to match.
        op.after = [=](const ChipState& st) {
            return std::u16string(text->data()) ==
                   Truncated(manufacturer ? st.manufacturer : st.product);
        };
        return op;
    }
    case 9: {
        auto text = std::make_shared<std::array<char16_t, 30>>();
        Op op{"GetSerialNumber", [=, &s] { return s.GetSerialNumber(text->data()); }};
        op.value = [](long long r, const ChipState&) { return r == 0; };
        op.after = [=](const ChipState& st) {
            return std::u16string(text->data()) == Truncated(st.serial);
        };
        return op;
    }
    default: {
        const bool manufacturer = Pick(rng_, 0, 1) == 0;
        std::u16string text;
        // Covers the empty string up to the full 29 units, the most that the getters' 30-unit
        // buffers can take with a terminator.
        const int n = Pick(rng_, 0, 29);
        for (int i = 0; i < n; ++i) {
            // Never zero, which would end the string early when it is passed as a pointer.
            text.push_back(static_cast<char16_t>(Pick(rng_, 0x20, 0x7E)));
        }
        // A surrogate pair needs two units, and n - 2 would be a huge index for a shorter text.
        // Placed last, the pair fills indexes 27 and 28 when n is 29, right at the length limit.
        if (n >= 2 && Chance(rng_, 0.2)) {
            text[static_cast<std::size_t>(n - 2)] = 0xD83D;  // a character outside the BMP
            text[static_cast<std::size_t>(n - 1)] = 0xDE00;
        }
        // The setter's pointer comes from this shared copy, which lives as long as the call
        // lambda; the expected state uses its own capture of text.
        auto copy = std::make_shared<std::u16string>(text);
        return {manufacturer ? "SetStringManufacturer" : "SetStringDescriptor",
                [=, &s] {
                    return manufacturer ? s.SetStringManufacturer(copy->c_str())
                                        : s.SetStringDescriptor(copy->c_str());
                },
                [=](ChipState& st) { (manufacturer ? st.manufacturer : st.product) = text; }};
    }
    }
}

}  // namespace Tarvik::Test
