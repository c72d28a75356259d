// Every public operation sends exactly the number of command reports it is meant to: one per
// getter, two per copy a setter changes, 1 + chunks + polls for an SPI transfer, none for the
// selection and link queries or for a call refused on its arguments.
#include "OperationCounts.h"

#include "SimFixture.h"

#include <cctype>
#include <ostream>
#include <set>
#include <string>

namespace Tarvik::Harness {
// Failure messages name the row by its operation.
void PrintTo(const OperationCount& row, std::ostream* os) { *os << row.operation; }
}  // namespace Tarvik::Harness

namespace Tarvik::Test {
namespace {

class ReportCounts : public SimTest, public ::testing::WithParamInterface<Harness::OperationCount> {
protected:
    DevIO io{kVid, kPid};
};

TEST_P(ReportCounts, SendsTheExpectedNumberOfReports) {
    const Harness::OperationCount& row = GetParam();
    if (row.prepare) {
        row.prepare(sim.Chip(chip));
    }
    Connect();
    Harness::Api api{settings, functions, special, io};
    const std::int64_t result = row.call(api);
    if (row.succeeds) {
        EXPECT_GE(result, 0) << row.operation;
    } else {
        EXPECT_LT(result, 0) << row.operation;
    }
    EXPECT_EQ(static_cast<int>(Sent().size()), row.reports)
        << row.operation << " sent the commands " << ::testing::PrintToString(Commands(Sent()));
}

std::string TestName(const ::testing::TestParamInfo<Harness::OperationCount>& info) {
    std::string name;
    for (char c : info.param.operation) {
        const bool word = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (word) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, ReportCounts,
                         ::testing::ValuesIn(Harness::AllOperationCounts()), TestName);

// The table names every public method of the three native classes and of the facade's three
// wrappers at least once.
TEST(ReportCountTable, CoversEveryPublicOperation) {
    const char* methods[] = {"GetDevCount",
                             "GetSelectedDevNum",
                             "GetSelectedDevInfo",
                             "SelectDev",
                             "GetConnectionStatus",
                             "DllCleanUp",
                             "TxferSpiData",
                             "GetSpiBusRelExtReqStatus",
                             "GetSpiBusCurOwner",
                             "GetPasswdAttmptCnt",
                             "GetPasswdAccessStatus",
                             "RequestSpiBusRel",
                             "CancelSpiTxfer",
                             "GetGpioPinDir",
                             "SetGpioPinDir",
                             "GetGpioPinVal",
                             "SetGpioPinVal",
                             "ReadEEProm",
                             "WriteEEProm",
                             "EnterAccessPasswd",
                             "GetEvntCntFromIntPin",
                             "GetVid",
                             "GetPid",
                             "GetVidPid",
                             "SetVidPid",
                             "GetPwrConfigSrc",
                             "GetPwrConfigRmtWkupCpbl",
                             "GetPwrConfig",
                             "SetPwrConfig",
                             "GetReqdCurrentLd",
                             "SetReqdCurrentLd",
                             "GetSerialNumber",
                             "GetStringManufacturer",
                             "GetStringDescriptor",
                             "SetStringManufacturer",
                             "SetStringDescriptor",
                             "GetAllChipSettings",
                             "SetAllChipSettings",
                             "GetGpioPinDesignations",
                             "GetGpioDfltOutput",
                             "GetGpioDfltDirection",
                             "GetGpioConfig",
                             "SetGpioConfig",
                             "GetRmtWkupEnStatus",
                             "SetRmtWkupEnStatus",
                             "GetInterruptPinMode",
                             "SetInterruptPinMode",
                             "GetSpiBusReleaseEnStatus",
                             "SetSpiBusReleaseEnStatus",
                             "GetPermanentDevLockStatus",
                             "SetPermanentDevLock",
                             "GetPasswdEnStatus",
                             "SetPasswdEnStatus",
                             "SetNewPasswd",
                             "GetAllSpiSettings",
                             "SetAllSpiSettings",
                             "GetSpiBitRate",
                             "SetSpiBitRate",
                             "GetSpiCsIdleValue",
                             "GetSpiCsActiveValue",
                             "GetSpiCsValues",
                             "SetSpiCsValues",
                             "GetSpiDelayCsToData",
                             "GetSpiDelayDataToData",
                             "GetSpiDelayDataToCs",
                             "GetSpiDelays",
                             "SetSpiDelays",
                             "GetSpiTxferSize",
                             "SetSpiTxferSize",
                             "GetSpiMode",
                             "SetSpiMode"};
    std::set<std::string> named;
    for (const Harness::OperationCount& row : Harness::AllOperationCounts()) {
        named.insert(row.operation.substr(0, row.operation.find('(')));
    }
    for (const char* method : methods) {
        EXPECT_EQ(named.count(method), 1u) << method << " has no row";
    }
}

}  // namespace
}  // namespace Tarvik::Test
