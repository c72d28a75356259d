// Every public operation sends exactly the number of command reports it is meant to: one per
// getter, two per copy a setter changes, 1 + chunks + polls for an SPI transfer, none for the
// selection and link queries or for a call refused on its arguments.
#include "Operations.h"
#include "PublicMethods.h"

#include "SimFixture.h"

#include <cctype>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <utility>

namespace Tarvik::Harness {
// Failure messages name the row by its operation.
void PrintTo(const Operation& row, std::ostream* os) { *os << row.operation; }
}  // namespace Tarvik::Harness

namespace Tarvik::Test {
namespace {

class ReportCounts : public SimTest, public ::testing::WithParamInterface<Harness::Operation> {
protected:
    DevIO io{kVid, kPid};
};

TEST_P(ReportCounts, SendsTheExpectedNumberOfReports) {
    const Harness::Operation& row = GetParam();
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

std::string TestName(const ::testing::TestParamInfo<Harness::Operation>& info) {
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
                         ::testing::ValuesIn(Harness::AllOperations()), TestName);

// The table names every public method of the three native classes, of the facade's three
// wrappers and of DevIO at least once: the methods as the public headers declare them, so that a
// method added there fails this test until the table has its row.
TEST(ReportCountTable, CoversEveryPublicOperation) {
    std::set<std::pair<std::string, std::string>> named;
    for (const Harness::Operation& row : Harness::AllOperations()) {
        named.insert({row.Owner(), row.Method()});
    }
    for (const Harness::PublicMethod& method : Harness::kPublicMethods) {
        EXPECT_EQ(named.count({Harness::OwnerOf(method.owner), method.name}), 1u)
            << method.owner << "::" << method.name << " has no row";
    }
    EXPECT_GT(std::size(Harness::kPublicMethods), 100u) << "the public headers were not read";
}

}  // namespace
}  // namespace Tarvik::Test
