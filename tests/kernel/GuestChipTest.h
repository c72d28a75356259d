// The fixture of the guest's library tests: one emulated chip with the test IDs, plugged for
// the test, and a fresh link for its IDs.
#pragma once

#include "GuestNodes.h"

#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/Protocol.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Tarvik::Test::Guest {

using Sim::ChipState;
using Sim::SimChip;

// The selected device's path as the library reports it.
inline std::string SelectedPath() {
    char path[256] = {};
    DevSpecial().GetSelectedDevInfo(path);
    return path;
}

class GuestChipTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The link first: it closes the files the previous test's link left open, and the
        // kernel keeps a hidraw node's number taken while any file on it is open.
        settings_ = std::make_unique<DevSettings>(kVid, kPid);
        static int count = 0;
        std::string tag = std::to_string(count++);
        chip_ = PlugChip(tag.insert(0, 1, 'c'));
        ASSERT_TRUE(chip_) << "cannot plug an emulated chip";
    }
    template <typename F>
    decltype(auto) State(F&& f) {
        return chip_->With([&](SimChip& c) { return f(c.State()); });
    }

    std::unique_ptr<Sim::KernelChip> chip_;
    std::unique_ptr<DevSettings> settings_;
    DevFunctions functions_;
};

}  // namespace Tarvik::Test::Guest
