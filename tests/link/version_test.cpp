// The version a program compiles against and the one the library reports are the same, and the
// numeric form orders as the text does.
#include <tarvik/Version.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Version, LibraryReportsTheVersionOfItsHeader) {
    EXPECT_STREQ(Tarvik::LibraryVersion(), TARVIK_VERSION_STRING);
    EXPECT_EQ(Tarvik::LibraryVersionNumber(), TARVIK_VERSION_NUMBER);
    const std::string parts = std::to_string(TARVIK_VERSION_MAJOR) + "." +
                              std::to_string(TARVIK_VERSION_MINOR) + "." +
                              std::to_string(TARVIK_VERSION_PATCH);
    EXPECT_EQ(parts, TARVIK_VERSION_STRING);
    EXPECT_EQ(TARVIK_VERSION_NUMBER,
              TARVIK_VERSION_MAJOR * 10000 + TARVIK_VERSION_MINOR * 100 + TARVIK_VERSION_PATCH);
    static_assert(TARVIK_VERSION_MINOR < 100 && TARVIK_VERSION_PATCH < 100,
                  "the numeric version holds two digits of minor and patch");
}

}  // namespace
