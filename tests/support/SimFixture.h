// One-line set-up for tests against the simulator: a host with one chip, the library pointed at
// it and the link initialised for the chip's IDs. At the end every test checks that the library
// used the host's handles correctly.
#pragma once

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/Protocol.h>
#include <tarvik/sim/SimHost.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace Tarvik::Test {

using Sim::Report64;
using Access = HidHost::Access;
using Outcome = HidHost::Outcome;

inline constexpr std::uint16_t kVid = 0x1234;
inline constexpr std::uint16_t kPid = 0x0042;

// A 64-byte report whose first bytes are `head` and whose rest is zero.
inline Report64 Bytes(std::initializer_list<std::uint8_t> head) {
    Report64 report{};
    std::size_t i = 0;
    for (std::uint8_t b : head) {
        report[i++] = b;
    }
    return report;
}

// A 64-byte report with the given bytes at the given offsets and zero elsewhere.
inline Report64 BytesAt(std::initializer_list<std::pair<std::size_t, std::uint8_t>> fields) {
    Report64 report{};
    for (const auto& [offset, value] : fields) {
        report[offset] = value;
    }
    return report;
}

// The command codes of a list of requests, for checking exchange sequences at a glance.
inline std::vector<int> Commands(const std::vector<Report64>& requests) {
    std::vector<int> codes;
    for (const Report64& r : requests) {
        codes.push_back(r[0]);
    }
    return codes;
}

// Command code and byte 1 of each request (sub-code or parameter), as command * 256 + byte 1.
inline std::vector<int> CommandsWithParam(const std::vector<Report64>& requests) {
    std::vector<int> codes;
    for (const Report64& r : requests) {
        codes.push_back(r[0] * 256 + r[1]);
    }
    return codes;
}

// The seam's events as short words: "w42/3c" a write (command/byte 1), "r" a read, "s4" a
// sleep.
inline std::vector<std::string> SeamTrace(const Sim::SimHost& sim) {
    std::vector<std::string> out;
    char word[16];
    for (const Sim::SimHost::Event& e : sim.Events()) {
        switch (e.kind) {
        case Sim::SimHost::Event::Kind::Write:
            std::snprintf(word, sizeof word, "w%02x/%02x", e.wire[1], e.wire[2]);
            out.emplace_back(word);
            break;
        case Sim::SimHost::Event::Kind::Read:
            out.emplace_back("r");
            break;
        case Sim::SimHost::Event::Kind::Sleep:
            std::snprintf(word, sizeof word, "s%u", e.ms);
            out.emplace_back(word);
            break;
        default:
            break;
        }
    }
    return out;
}

class SimTest : public ::testing::Test {
protected:
    Sim::SimHost sim;
    Sim::SimHost::DeviceId chip = sim.AddChip(kVid, kPid);
    Sim::ScopedHost use{sim};
    DevSettings settings{kVid, kPid};
    DevFunctions functions;
    DevSpecial special;

    Sim::ChipState& State() { return sim.Chip(chip).State(); }
    std::vector<Report64> Sent() const { return sim.Requests(chip); }
    // Connects the link and forgets what that cost, so that a test sees only its own reports.
    void Connect() {
        ASSERT_TRUE(settings.GetConnectionStatus());
        sim.ClearEvents();
    }
    // The chip's next answer is changed by `edit`.
    template <typename Edit>
    void EditAnswer(Edit edit, int count = 1) {
        sim.EditNextAnswers(chip, edit, count);
    }

    void TearDown() override {
        for (const std::string& problem : sim.Problems()) {
            ADD_FAILURE() << "host misuse: " << problem;
        }
    }
};

}  // namespace Tarvik::Test
