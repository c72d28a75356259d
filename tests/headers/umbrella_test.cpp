// <tarvik/Tarvik.h> compiles on its own (it is the first include here) and holds the public API:
// a name of every public header is in reach through it alone, and it includes every header of
// include/tarvik/ but the simulator's, so that a header added later cannot be left out of it.
#include <tarvik/Tarvik.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

namespace Tarvik::Test {
namespace {

#ifndef TARVIK_API
#error "<tarvik/Tarvik.h> does not reach <tarvik/Export.h>"
#endif
#ifndef TARVIK_VERSION_STRING
#error "<tarvik/Tarvik.h> does not reach <tarvik/Version.h>"
#endif

// One name of each public header, reached through the umbrella alone.
static_assert(std::is_class_v<DevFunctions>);                        // DevFunctions.h
static_assert(std::is_class_v<DevIO>);                               // DevIO.h
static_assert(std::is_class_v<DevSettings>);                         // DevSettings.h
static_assert(std::is_class_v<DevSpecial>);                          // DevSpecial.h
static_assert(std::is_abstract_v<HidHost>);                          // HidHost.h
static_assert(std::is_function_v<decltype(LastOpenError)>);          // HostDiagnostics.h
static_assert(CMD_SPI_TXFER == 0x42);                                // Protocol.h
static_assert(std::is_function_v<decltype(DescribeReturnCode)>);     // ReturnCodes.h
static_assert(std::is_base_of_v<HidHost, TracingHidHost>);           // TracingHidHost.h
static_assert(std::is_function_v<decltype(Ext::SetSpiPollPolicy)>);  // ext/SpiPacing.h
static_assert(std::is_class_v<SpiFlash>);                            // flash/SpiFlash.h
static_assert(
    std::is_function_v<decltype(SpiFlashDecodeProtection)>);      // flash/SpiFlashProtection.h
static_assert(std::is_function_v<decltype(SpiFlashJoinRanges)>);  // flash/SpiFlashRange.h

TEST(Umbrella, IncludesEveryPublicHeaderButTheSimulators) {
    const std::filesystem::path root = std::filesystem::path(TARVIK_INCLUDE_DIR) / "tarvik";
    std::ifstream file(root / "Tarvik.h");
    ASSERT_TRUE(file) << "cannot read " << (root / "Tarvik.h").string();
    std::stringstream text;
    text << file.rdbuf();
    const std::string umbrella = text.str();
    std::set<std::string> included;
    const std::regex include(R"(#include <tarvik/([^>]+)>)");
    for (auto it = std::sregex_iterator(umbrella.begin(), umbrella.end(), include);
         it != std::sregex_iterator(); ++it) {
        included.insert((*it)[1]);
    }

    std::set<std::string> headers{"Version.h"};  // made by the build, not in the folder
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).generic_string();
        if (entry.path().extension() == ".h" && name != "Tarvik.h" && name.rfind("sim/", 0) != 0) {
            headers.insert(name);
        }
    }
    EXPECT_GT(headers.size(), 10u);
    EXPECT_EQ(included, headers);
}

}  // namespace
}  // namespace Tarvik::Test
