// The simulator under the use tests make of it: answer edits and SPI peripherals that change the
// simulator while it answers (add chips, clear faults, attach another peripheral), and arguments
// that make no sense, refused rather than taken silently. Run under AddressSanitizer in CI, where
// a callback that frees what the simulator still uses shows as an error.
#include "SimFixture.h"

#include <memory>
#include <stdexcept>

namespace Tarvik::Test {
namespace {

constexpr std::uint8_t kReadEeprom = 0x50;

TEST_F(SimTest, AnEditThatClearsTheFaultsOrAddsChipsRunsSafely) {
    Connect();
    int edits = 0;
    sim.EditNextAnswers(
        chip,
        [&](Report64& answer) {
            ++edits;
            sim.ClearFaults();  // also drops this edit's own queue entries
            for (int i = 0; i < 64; ++i) {
                sim.AddChip(0x4321, static_cast<std::uint16_t>(i));
            }
            answer[3] = 0x5A;
        },
        3);
    State().eeprom[1] = 0x11;
    EXPECT_EQ(functions.ReadEEProm(1), 0x5A);
    EXPECT_EQ(functions.ReadEEProm(1), 0x11);  // the other edits went with the faults
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(sim.Chip(64).State().usb.pid, 63);
    EXPECT_EQ(sim.Requests(chip).back()[0], kReadEeprom);
}

// A peripheral that, in the middle of a transaction, attaches another one to its chip (so that
// the chip lets go of it) and adds chips to the host.
class Replacing : public Sim::SpiPeripheral {
public:
    Replacing(Sim::SimHost& sim, Sim::SimChip& chip) : sim_(sim), chip_(chip) {}
    std::uint8_t Exchange(std::uint8_t mosi) override {
        sim_.AddChip(0x4321, 0x0001);
        chip_.Attach(std::make_shared<Sim::SpiLoopback>());  // this object may go now
        return static_cast<std::uint8_t>(mosi + 1);
    }
    void Deselect() override { sim_.ClearFaults(); }

private:
    Sim::SimHost& sim_;
    Sim::SimChip& chip_;
};

TEST_F(SimTest, APeripheralThatReplacesItselfRunsSafely) {
    Connect();
    sim.Chip(chip).Attach(std::make_shared<Replacing>(sim, sim.Chip(chip)));
    const std::uint8_t tx[4] = {1, 2, 3, 4};
    std::uint8_t rx[4] = {};
    EXPECT_EQ(functions.TxferSpiData(tx, rx), 0);
    EXPECT_EQ(rx[0], 2);  // the replaced peripheral's answer
    EXPECT_EQ(rx[1], 2);  // the loopback's from then on
    EXPECT_EQ(rx[3], 4);
    EXPECT_TRUE(sim.Plugged(1));
}

TEST_F(SimTest, ArgumentsThatMakeNoSenseAreRefused) {
    const std::vector<std::pair<const char*, void (*)(Sim::SimHost&, int)>> cases{
        {"Completed is no fault",
         [](Sim::SimHost& s, int c) { s.FailNext(c, Access::Read, Outcome::Completed); }},
        {"negative fault count",
         [](Sim::SimHost& s, int c) { s.FailNext(c, Access::Read, Outcome::Failed, -5); }},
        {"negative edit count",
         [](Sim::SimHost& s, int c) {
             s.EditNextAnswers(
                 c, [](Report64&) {}, -1);
         }},
        {"negative drop count", [](Sim::SimHost& s, int c) { s.DropNextAnswers(c, -1); }},
        {"no such device in the order", [](Sim::SimHost& s, int) { s.SetEnumerationOrder({99}); }},
        {"negative device in the order",
         [](Sim::SimHost& s, int c) {
             s.SetEnumerationOrder({c, -1});
         }},
        {"a device twice in the order",
         [](Sim::SimHost& s, int c) {
             s.SetEnumerationOrder({c, c});
         }},
    };
    for (const auto& [what, call] : cases) {
        EXPECT_THROW(call(sim, chip), std::invalid_argument) << what;
    }
    // Nothing of it took effect.
    Connect();
    EXPECT_EQ(functions.ReadEEProm(0), 0);
    sim.SetEnumerationOrder({chip});
    sim.FailNext(chip, Access::Read, Outcome::Failed, 0);
    EXPECT_EQ(functions.ReadEEProm(0), 0);
}

}  // namespace
}  // namespace Tarvik::Test
