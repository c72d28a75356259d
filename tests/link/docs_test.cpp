// docs/troubleshooting.md has one row for every return code, with the library's own name,
// meaning and hint, and no row for a code the library does not have.
#include <tarvik/ReturnCodes.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The cells of a Markdown table row, trimmed; empty when the line is not a row.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    if (line.size() < 2 || line.front() != '|' || line.back() != '|') {
        return cells;
    }
    std::stringstream row(line.substr(1, line.size() - 2));
    for (std::string cell; std::getline(row, cell, '|');) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

TEST(Docs, TroubleshootingListsEveryReturnCodeAsTheLibraryDescribesIt) {
    std::ifstream file(TARVIK_DOCS_DIR "/troubleshooting.md");
    ASSERT_TRUE(file) << TARVIK_DOCS_DIR "/troubleshooting.md";
    std::map<int, std::vector<std::string>> rows;
    for (std::string line; std::getline(file, line);) {
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() != 4 || cells[0].find_first_of("0123456789") == std::string::npos ||
            cells[0].find_first_not_of("-0123456789") != std::string::npos) {
            continue;  // the head, the rule, or not the table
        }
        EXPECT_TRUE(rows.emplace(std::stoi(cells[0]), cells).second) << "twice: " << line;
    }
    for (const Tarvik::ReturnCodeInfo& info : Tarvik::ReturnCodes()) {
        const auto row = rows.find(info.code);
        ASSERT_NE(row, rows.end()) << "no row for " << info.name;
        EXPECT_EQ(row->second[1], "`" + std::string(info.name) + "`");
        EXPECT_EQ(row->second[2], info.meaning) << info.name;
        EXPECT_FALSE(row->second[3].empty()) << info.name << ": nothing on what to do";
        EXPECT_NE(row->second[3].find(info.hint), std::string::npos)
            << info.name << ": the library's hint \"" << info.hint << "\" is missing";
        rows.erase(row);
    }
    for (const auto& [code, cells] : rows) {
        ADD_FAILURE() << "a row for " << code << ", which is not a return code";
    }
}

}  // namespace
