// Every facade method without a text or array conversion: it must send exactly what its native
// namesake sends and return the same result, through a live wrapper and through a disposed one.
#include "FacadeFixture.h"

#include <functional>

namespace Tarvik::Test {
namespace {

using C = DllConstants;

struct Natives {
    DevSettings& s;
    DevFunctions& f;
    DevSpecial& p;
};

struct PassThrough {
    const char* name;
    std::function<std::int64_t(DevIO&)> facade;
    std::function<std::int64_t(Natives&)> native;
};
void PrintTo(const PassThrough& row, std::ostream* os) { *os << row.name; }

// One row: the facade call on a DevIO and the native call on the fixture's objects.
#define ROW(name, facadeCall, nativeCall)                              \
    {                                                                  \
        name, [](DevIO& io) -> std::int64_t { return io.facadeCall; }, \
            [](Natives& n) -> std::int64_t { return n.nativeCall; }    \
    }

const PassThrough kPassThroughs[] = {
    ROW("WriteEEProm", Functions->WriteEEProm(0x12, 0x34), f.WriteEEProm(0x12, 0x34)),
    ROW("ReadEEProm", Functions->ReadEEProm(0x56), f.ReadEEProm(0x56)),
    ROW("GetGpioPinDir", Functions->GetGpioPinDir(), f.GetGpioPinDir()),
    ROW("SetGpioPinDir", Functions->SetGpioPinDir(0x0123), f.SetGpioPinDir(0x0123)),
    ROW("GetGpioPinVal", Functions->GetGpioPinVal(), f.GetGpioPinVal()),
    ROW("SetGpioPinVal", Functions->SetGpioPinVal(0x0145), f.SetGpioPinVal(0x0145)),
    ROW("GetPasswdAttmptCnt", Functions->GetPasswdAttmptCnt(), f.GetPasswdAttmptCnt()),
    ROW("GetPasswdAccessStatus", Functions->GetPasswdAccessStatus(), f.GetPasswdAccessStatus()),
    ROW("RequestSpiBusRel", Functions->RequestSpiBusRel(), f.RequestSpiBusRel()),
    ROW("CancelSpiTxfer", Functions->CancelSpiTxfer(), f.CancelSpiTxfer()),
    ROW("GetEvntCntFromIntPin", Functions->GetEvntCntFromIntPin(), f.GetEvntCntFromIntPin()),
    ROW("GetSpiBusRelExtReqStatus", Functions->GetSpiBusRelExtReqStatus(),
        f.GetSpiBusRelExtReqStatus()),
    ROW("GetSpiBusCurOwner", Functions->GetSpiBusCurOwner(), f.GetSpiBusCurOwner()),

    ROW("GetConnectionStatus", Settings->GetConnectionStatus(), s.GetConnectionStatus()),
    ROW("GetVid", Settings->GetVid(), s.GetVid()),
    ROW("GetPid", Settings->GetPid(), s.GetPid()),
    ROW("SetVidPid", Settings->SetVidPid(0x1111, 0x2222), s.SetVidPid(0x1111, 0x2222)),
    ROW("GetPwrConfigSrc", Settings->GetPwrConfigSrc(), s.GetPwrConfigSrc()),
    ROW("GetPwrConfigRmtWkupCpbl", Settings->GetPwrConfigRmtWkupCpbl(),
        s.GetPwrConfigRmtWkupCpbl()),
    ROW("SetPwrConfig", Settings->SetPwrConfig(1, true), s.SetPwrConfig(1, true)),
    ROW("GetReqdCurrentLd", Settings->GetReqdCurrentLd(), s.GetReqdCurrentLd()),
    ROW("SetReqdCurrentLd", Settings->SetReqdCurrentLd(300), s.SetReqdCurrentLd(300)),
    ROW("GetPermanentDevLockStatus", Settings->GetPermanentDevLockStatus(),
        s.GetPermanentDevLockStatus()),
    ROW("SetPermanentDevLock", Settings->SetPermanentDevLock(), s.SetPermanentDevLock()),
    ROW("GetPasswdEnStatus", Settings->GetPasswdEnStatus(), s.GetPasswdEnStatus()),
    ROW("GetGpioDfltOutput", Settings->GetGpioDfltOutput(C::PWRUP_DEFAULTS_ONLY),
        s.GetGpioDfltOutput(PWRUP_DEFAULTS_ONLY)),
    ROW("GetGpioDfltDirection", Settings->GetGpioDfltDirection(C::PWRUP_DEFAULTS_ONLY),
        s.GetGpioDfltDirection(PWRUP_DEFAULTS_ONLY)),
    ROW("GetRmtWkupEnStatus", Settings->GetRmtWkupEnStatus(C::PWRUP_DEFAULTS_ONLY),
        s.GetRmtWkupEnStatus(PWRUP_DEFAULTS_ONLY)),
    ROW("SetRmtWkupEnStatus", Settings->SetRmtWkupEnStatus(C::BOTH, true),
        s.SetRmtWkupEnStatus(C::BOTH, true)),
    ROW("GetInterruptPinMode", Settings->GetInterruptPinMode(C::PWRUP_DEFAULTS_ONLY),
        s.GetInterruptPinMode(PWRUP_DEFAULTS_ONLY)),
    ROW("SetInterruptPinMode", Settings->SetInterruptPinMode(C::BOTH, 3),
        s.SetInterruptPinMode(C::BOTH, 3)),
    ROW("GetSpiBusReleaseEnStatus", Settings->GetSpiBusReleaseEnStatus(C::CURRENT_SETTINGS_ONLY),
        s.GetSpiBusReleaseEnStatus(CURRENT_SETTINGS_ONLY)),
    ROW("SetSpiBusReleaseEnStatus",
        Settings->SetSpiBusReleaseEnStatus(C::PWRUP_DEFAULTS_ONLY, true),
        s.SetSpiBusReleaseEnStatus(PWRUP_DEFAULTS_ONLY, true)),
    ROW("SetAllSpiSettings",
        Settings->SetAllSpiSettings(C::BOTH, 123456, 0x0111, 0x0022, 3, 4, 5, 6, 2),
        s.SetAllSpiSettings(C::BOTH, 123456, 0x0111, 0x0022, 3, 4, 5, 6, 2)),
    ROW("GetSpiBitRate", Settings->GetSpiBitRate(C::CURRENT_SETTINGS_ONLY),
        s.GetSpiBitRate(CURRENT_SETTINGS_ONLY)),
    ROW("SetSpiBitRate", Settings->SetSpiBitRate(C::PWRUP_DEFAULTS_ONLY, 250000),
        s.SetSpiBitRate(PWRUP_DEFAULTS_ONLY, 250000)),
    ROW("GetSpiCsIdleValue", Settings->GetSpiCsIdleValue(C::PWRUP_DEFAULTS_ONLY),
        s.GetSpiCsIdleValue(PWRUP_DEFAULTS_ONLY)),
    ROW("GetSpiCsActiveValue", Settings->GetSpiCsActiveValue(C::CURRENT_SETTINGS_ONLY),
        s.GetSpiCsActiveValue(CURRENT_SETTINGS_ONLY)),
    ROW("SetSpiCsValues", Settings->SetSpiCsValues(C::CURRENT_SETTINGS_ONLY, 0x0155, 0x00AA),
        s.SetSpiCsValues(CURRENT_SETTINGS_ONLY, 0x0155, 0x00AA)),
    ROW("GetSpiDelayCsToData", Settings->GetSpiDelayCsToData(C::CURRENT_SETTINGS_ONLY),
        s.GetSpiDelayCsToData(CURRENT_SETTINGS_ONLY)),
    ROW("GetSpiDelayDataToData", Settings->GetSpiDelayDataToData(C::PWRUP_DEFAULTS_ONLY),
        s.GetSpiDelayDataToData(PWRUP_DEFAULTS_ONLY)),
    ROW("GetSpiDelayDataToCs", Settings->GetSpiDelayDataToCs(C::CURRENT_SETTINGS_ONLY),
        s.GetSpiDelayDataToCs(CURRENT_SETTINGS_ONLY)),
    ROW("SetSpiDelays", Settings->SetSpiDelays(C::BOTH, 7, 8, 9), s.SetSpiDelays(C::BOTH, 7, 8, 9)),
    ROW("GetSpiTxferSize", Settings->GetSpiTxferSize(C::PWRUP_DEFAULTS_ONLY),
        s.GetSpiTxferSize(PWRUP_DEFAULTS_ONLY)),
    ROW("SetSpiTxferSize", Settings->SetSpiTxferSize(C::CURRENT_SETTINGS_ONLY, 17),
        s.SetSpiTxferSize(CURRENT_SETTINGS_ONLY, 17)),
    ROW("GetSpiMode", Settings->GetSpiMode(C::CURRENT_SETTINGS_ONLY),
        s.GetSpiMode(CURRENT_SETTINGS_ONLY)),
    ROW("SetSpiMode", Settings->SetSpiMode(C::BOTH, 3), s.SetSpiMode(C::BOTH, 3)),

    ROW("GetDevCount", Special->GetDevCount(), p.GetDevCount()),
    ROW("GetSelectedDevNum", Special->GetSelectedDevNum(), p.GetSelectedDevNum()),
    ROW("SelectDev", Special->SelectDev(0), p.SelectDev(0)),
};

#undef ROW

class PassThroughTest : public FacadeTest, public ::testing::WithParamInterface<PassThrough> {
protected:
    // A chip whose state differs from the defaults everywhere a getter could look.
    void SetUp() override {
        Sim::ChipState& state = State();
        state.eeprom[0x56] = 0x9A;
        state.gpioDir = 0x0155;
        state.gpioVal = 0x0033;
        state.eventCount = 77;
        state.busOwner = 1;
        state.busRelExtReq = 1;
        state.usb.reqCurrent = 120;
        state.chipPowerUp.dfltOutput = 0x0102;
        state.chipPowerUp.dfltDir = 0x0004;
        state.chipPowerUp.options = 0x16;
        state.chipCurrent.options = 0x12;
        state.spiCurrent.bitRate = 3000000;
        state.spiCurrent.activeCsVal = 0x0010;
        state.spiCurrent.csToDataDly = 11;
        state.spiCurrent.dataToCsDly = 13;
        state.spiCurrent.spiMd = 1;
        state.spiPowerUp.idleCsVal = 0x0020;
        state.spiPowerUp.dataToDataDly = 12;
        state.spiPowerUp.txferSize = 33;
    }

    struct Outcome {
        std::int64_t result;
        std::vector<Report64> sent;
    };

    // Runs `call` on a fresh copy of the chip's state and connection and reports what it did.
    template <typename Call>
    Outcome Run(const Sim::ChipState& start, Call call) {
        State() = start;
        Connect();
        const std::int64_t result = call();
        return {result, Sent()};
    }
};

TEST_P(PassThroughTest, SendsAndReturnsWhatTheNativeMethodDoes) {
    const Sim::ChipState start = State();
    Natives natives{settings, functions, special};
    const Outcome native = Run(start, [&] { return GetParam().native(natives); });
    // The facade's results are 32 bits wide; the ID getters' native ones 64.
    const std::int64_t expected = static_cast<int>(native.result);
    const Outcome live = Run(start, [&] { return GetParam().facade(io); });
    EXPECT_EQ(live.result, expected);
    EXPECT_EQ(live.sent, native.sent);

    io.Functions->Dispose();
    io.Settings->Dispose();
    io.Special->Dispose();
    const Outcome disposed = Run(start, [&] { return GetParam().facade(io); });
    EXPECT_EQ(disposed.result, expected);
    EXPECT_EQ(disposed.sent, native.sent);
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, PassThroughTest, ::testing::ValuesIn(kPassThroughs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tarvik::Test
