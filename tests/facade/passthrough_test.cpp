// Every facade method without a text or array conversion: it must send exactly what its native
// namesake sends and return the same result, through a live wrapper and through a disposed one.
// The methods and their arguments are the operation table's (harness/Operations.h).
#include "FacadeFixture.h"
#include "Operations.h"

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace Tarvik::Test {
namespace {

// The facade rows of the operation table that pass their arguments on, each with its native
// namesake's call.
std::vector<Harness::Operation> PassThroughs() {
    std::vector<Harness::Operation> rows;
    for (Harness::Operation& row : Harness::FacadeOperations()) {
        if (row.native) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

class PassThroughTest : public FacadeTest,
                        public ::testing::WithParamInterface<Harness::Operation> {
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
    Harness::Api api{settings, functions, special, io};
    const Outcome native = Run(start, [&] { return GetParam().native(api); });
    // The facade's results are 32 bits wide; the ID getters' native ones 64.
    const std::int64_t expected = static_cast<int>(native.result);
    const Outcome live = Run(start, [&] { return GetParam().call(api); });
    EXPECT_EQ(live.result, expected);
    EXPECT_EQ(live.sent, native.sent);

    io.Functions->Dispose();
    io.Settings->Dispose();
    io.Special->Dispose();
    const Outcome disposed = Run(start, [&] { return GetParam().call(api); });
    EXPECT_EQ(disposed.result, expected);
    EXPECT_EQ(disposed.sent, native.sent);
}

// Every pass-through method of the table, and no fewer than today's 50.
TEST(PassThroughTable, HoldsEveryPassThroughMethod) { EXPECT_GE(PassThroughs().size(), 50u); }

std::string RowName(const ::testing::TestParamInfo<Harness::Operation>& info) {
    std::string name = info.param.Owner() + "_" + info.param.Method();
    for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, PassThroughTest, ::testing::ValuesIn(PassThroughs()),
                         RowName);

}  // namespace
}  // namespace Tarvik::Test
