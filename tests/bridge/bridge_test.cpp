// A Bridge: every operation sends the bytes its described namesake sends, on the Bridge's own
// chip; opening by path, serial number and position; the refusals of a chip that is held; the
// claim released on close, destruction and move; a chip that goes away; the flash layer on a
// Bridge.
#include "SimFixture.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevIO.h>
#include <tarvik/HostDiagnostics.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Test {
namespace {

// One operation as a call on "settings" and "functions" objects: the described pair, or a Bridge
// standing for both.
struct Row {
    const char* name;
    // Results are widened to 64 bits, so that int, bool and unsigned results can all be compared
    // in one type.
    std::function<std::int64_t(DevSettings&, DevFunctions&)> described;
    std::function<std::int64_t(Bridge&)> bridge;
};

// The same call text for both forms.
#define ROW(name, call)                                                            \
    Row {                                                                          \
        name,                                                                      \
            [](DevSettings& s [[maybe_unused]],                                    \
               DevFunctions& f [[maybe_unused]]) -> std::int64_t { return call; }, \
            [](Bridge& b) -> std::int64_t {                                        \
                [[maybe_unused]] Bridge& s = b;                                    \
                [[maybe_unused]] Bridge& f = b;                                    \
                return call;                                                       \
            }                                                                      \
    }

// The inputs and output buffers of the rows stand at namespace scope because the lambdas of ROW
// capture nothing. The rows share them, so a row must not count on what another left there.
const std::uint8_t kPins[9] = {1, 2, 0, 1, 2, 0, 1, 2, 0};
std::uint8_t pinsOut[9];
std::uint32_t word32;
std::uint16_t words[7];
std::uint8_t byteOut;
int intOut[2];
bool flags[3];
char16_t text[65];
const std::uint8_t kTx[8] = {1, 2, 3, 4, 5, 6, 7, 8};
std::uint8_t rx[8];

// Builds the table that SameBytes runs through. The names become test names, so they have to be
// unique and made of letters, digits and underscores. GetVidPid's call is a comma expression
// ending in 0: that row always returns 0 and is judged by its requests.
std::vector<Row> Rows() {
    return {
        ROW("TxferSpiData", f.TxferSpiData(kTx, rx)),
        ROW("GetSpiBusRelExtReqStatus", f.GetSpiBusRelExtReqStatus()),
        ROW("GetSpiBusCurOwner", f.GetSpiBusCurOwner()),
        ROW("GetPasswdAttmptCnt", f.GetPasswdAttmptCnt()),
        ROW("GetPasswdAccessStatus", f.GetPasswdAccessStatus()),
        ROW("RequestSpiBusRel", f.RequestSpiBusRel()),
        ROW("CancelSpiTxfer", f.CancelSpiTxfer()),
        ROW("GetGpioPinDir", f.GetGpioPinDir()),
        ROW("SetGpioPinDir", f.SetGpioPinDir(0x1A5)),
        ROW("GetGpioPinVal", f.GetGpioPinVal()),
        ROW("SetGpioPinVal", f.SetGpioPinVal(0x0F0)),
        ROW("ReadEEProm", f.ReadEEProm(7)),
        ROW("WriteEEProm", f.WriteEEProm(7, 0x42)),
        ROW("EnterAccessPasswd", f.EnterAccessPasswd("Secret-1")),
        ROW("GetEvntCntFromIntPin", f.GetEvntCntFromIntPin()),
        ROW("GetVid", s.GetVid()),
        ROW("GetPid", s.GetPid()),
        ROW("GetVidPid", (s.GetVidPid(&word32, &word32), 0)),
        ROW("SetVidPid", s.SetVidPid(0x1111, 0x2222)),
        ROW("GetPwrConfigSrc", s.GetPwrConfigSrc()),
        ROW("GetPwrConfigRmtWkupCpbl", s.GetPwrConfigRmtWkupCpbl()),
        ROW("GetPwrConfig", s.GetPwrConfig(&intOut[0], &flags[0])),
        ROW("SetPwrConfig", s.SetPwrConfig(1, true)),
        ROW("GetReqdCurrentLd", s.GetReqdCurrentLd()),
        ROW("SetReqdCurrentLd", s.SetReqdCurrentLd(250)),
        ROW("GetSerialNumber", s.GetSerialNumber(text)),
        ROW("GetStringManufacturer", s.GetStringManufacturer(text)),
        ROW("GetStringDescriptor", s.GetStringDescriptor(text)),
        ROW("SetStringManufacturer", s.SetStringManufacturer(u"Maker")),
        ROW("SetStringDescriptor", s.SetStringDescriptor(u"Board")),
        ROW("GetAllChipSettings", s.GetAllChipSettings(1, pinsOut, &intOut[0], &intOut[1],
                                                       &flags[0], &byteOut, &flags[1])),
        ROW("SetAllChipSettings", s.SetAllChipSettings(2, kPins, 0x55, 0x1AA, true, 3, true)),
        ROW("GetGpioPinDesignations", s.GetGpioPinDesignations(0, pinsOut)),
        ROW("GetGpioDfltOutput", s.GetGpioDfltOutput(1)),
        ROW("GetGpioDfltDirection", s.GetGpioDfltDirection(0)),
        ROW("GetGpioConfig", s.GetGpioConfig(0, pinsOut, &intOut[0], &intOut[1])),
        ROW("SetGpioConfig", s.SetGpioConfig(1, kPins, 0x3, 0x4)),
        ROW("GetRmtWkupEnStatus", s.GetRmtWkupEnStatus(0)),
        ROW("SetRmtWkupEnStatus", s.SetRmtWkupEnStatus(2, true)),
        ROW("GetInterruptPinMode", s.GetInterruptPinMode(1)),
        ROW("SetInterruptPinMode", s.SetInterruptPinMode(0, 3)),
        ROW("GetSpiBusReleaseEnStatus", s.GetSpiBusReleaseEnStatus(0)),
        ROW("SetSpiBusReleaseEnStatus", s.SetSpiBusReleaseEnStatus(1, true)),
        ROW("GetPermanentDevLockStatus", s.GetPermanentDevLockStatus()),
        ROW("GetPasswdEnStatus", s.GetPasswdEnStatus()),
        ROW("SetPasswdEnStatus", s.SetPasswdEnStatus(true, "Secret-1")),
        ROW("SetNewPasswd", s.SetNewPasswd("Secret-1", "Secret-2")),
        ROW("GetAllSpiSettings", s.GetAllSpiSettings(0, &word32, &words[0], &words[1], &words[2],
                                                     &words[3], &words[4], &words[5], &byteOut)),
        ROW("SetAllSpiSettings", s.SetAllSpiSettings(2, 1000000, 1, 0, 2, 3, 4, 8, 1)),
        ROW("GetSpiBitRate", s.GetSpiBitRate(0)),
        ROW("SetSpiBitRate", s.SetSpiBitRate(2, 500000)),
        ROW("GetSpiCsIdleValue", s.GetSpiCsIdleValue(1)),
        ROW("GetSpiCsActiveValue", s.GetSpiCsActiveValue(0)),
        ROW("GetSpiCsValues", s.GetSpiCsValues(0, &words[0], &words[1])),
        ROW("SetSpiCsValues", s.SetSpiCsValues(0, 0x1FF, 0)),
        ROW("GetSpiDelayCsToData", s.GetSpiDelayCsToData(0)),
        ROW("GetSpiDelayDataToData", s.GetSpiDelayDataToData(1)),
        ROW("GetSpiDelayDataToCs", s.GetSpiDelayDataToCs(0)),
        ROW("GetSpiDelays", s.GetSpiDelays(1, &words[0], &words[1], &words[2])),
        ROW("SetSpiDelays", s.SetSpiDelays(2, 1, 2, 3)),
        ROW("GetSpiTxferSize", s.GetSpiTxferSize(0)),
        ROW("SetSpiTxferSize", s.SetSpiTxferSize(0, 8)),
        ROW("GetSpiMode", s.GetSpiMode(1)),
        ROW("SetSpiMode", s.SetSpiMode(1, 3)),
        ROW("GetConnectionStatus", s.GetConnectionStatus()),
    };
}

// GoogleTest finds this by argument-dependent lookup and shows the row's name instead of a dump of
// the object's bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Each row on the described link of one host and on a Bridge of another, from the same chip
// state: the same result and the same requests, byte for byte.
class SameBytes : public ::testing::TestWithParam<Row> {};

// Each form gets a host of its own, so a row that writes settings in the described run cannot
// change what the Bridge then finds.
TEST_P(SameBytes, AsTheDescribedOperation) {
    Sim::SimHost described;
    Sim::SimHost bridged;
    for (Sim::SimHost* host : {&described, &bridged}) {
        host->AddChip(kVid, kPid);
        // The TxferSpiData row passes no lengths. Eight is the size of both kTx and rx, so the
        // transfer stays inside them.
        host->Chip(0).State().spiCurrent.txferSize = 8;
    }
    std::int64_t describedResult = 0;
    {
        // The described classes take no host and use the current one, which this sets until the
        // end of the block.
        Sim::ScopedHost use(described);
        DevSettings settings(kVid, kPid);
        DevFunctions functions;
        ASSERT_TRUE(settings.GetConnectionStatus());
        // The status call above has opened the link already. Clearing now leaves only the
        // operation's own traffic in the record, as the clearing after Open does for the Bridge.
        described.ClearEvents();
        describedResult = GetParam().described(settings, functions);
    }
    Bridge bridge;
    // The second argument ties the Bridge to this host, whatever the current host is. The tests
    // further down leave it out and get the current one.
    ASSERT_EQ(bridge.Open(bridged.Path(0), &bridged), SUCCESS);
    bridged.ClearEvents();
    EXPECT_EQ(GetParam().bridge(bridge), describedResult);
    EXPECT_EQ(bridged.Requests(0), described.Requests(0));
    EXPECT_EQ(SeamTrace(bridged), SeamTrace(described));
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, SameBytes, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Three chips on one host; the library's own link points at it too.
class Bridges : public ::testing::Test {
protected:
    // Members are built in the order of their declaration: the host has to come before the chips
    // added to it and before the ScopedHost that refers to it, which is also destroyed first.
    Sim::SimHost sim;
    // The chips get the ids 0, 1 and 2 and the serial numbers TV000001, TV000002 and TV000003, so
    // a serial number is one ahead of its id.
    std::vector<Sim::SimHost::DeviceId> chips{sim.AddChip(kVid, kPid), sim.AddChip(kVid, kPid),
                                              sim.AddChip(kVid, kPid)};
    Sim::ScopedHost use{sim};

    // Any misuse that the host recorded fails the test here, even when each result in the test's
    // body was as expected.
    void TearDown() override {
        for (const std::string& problem : sim.Problems()) {
            ADD_FAILURE() << "host misuse: " << problem;
        }
    }
};

TEST_F(Bridges, OpenByPathSerialAndPositionReachTheirOwnChip) {
    // Cell 3 marks the chips: 0x31 on chip 1, 0x32 on chip 2, and 0 left on chip 0. Each read
    // below then tells which chip has answered.
    sim.Chip(1).State().eeprom[3] = 0x31;
    sim.Chip(2).State().eeprom[3] = 0x32;
    // This order differs from that of the ids, so a position mistaken for an id would reach the
    // wrong chip.
    sim.SetEnumerationOrder({2, 0, 1});
    Bridge byPath;
    Bridge bySerial;
    Bridge byIndex;
    EXPECT_EQ(byPath.Open(sim.Path(1)), SUCCESS);
    EXPECT_EQ(bySerial.OpenSerial(kVid, kPid, u"TV000003"), SUCCESS);
    EXPECT_EQ(byIndex.OpenIndex(kVid, kPid, 1), SUCCESS);  // chip 0, second in the listing
    EXPECT_EQ(byPath.ReadEEProm(3), 0x31);
    EXPECT_EQ(bySerial.ReadEEProm(3), 0x32);
    EXPECT_EQ(byIndex.ReadEEProm(3), 0);
    EXPECT_EQ(bySerial.Path(), sim.Path(2));
    EXPECT_TRUE(sim.Claimed(0) && sim.Claimed(1) && sim.Claimed(2));
    for (auto id : chips) {
        EXPECT_EQ(sim.Requests(id).size(), 1u) << "chip " << id;  // nothing but its own read
    }
}

TEST_F(Bridges, ListingTellsPathsAndSerialNumbersInDiscoveryOrderAndHoldsNothing) {
    sim.SetEnumerationOrder({1, 2, 0});
    // An interface with other ids, which the listing has to leave out: the count below stays at
    // three.
    sim.AddInterface(u"HID\\VID_9999&PID_0001", u"sim://keyboard");
    std::vector<BridgeListing> listed;
    ASSERT_EQ(Bridge::List(kVid, kPid, listed), SUCCESS);
    ASSERT_EQ(listed.size(), 3u);
    // The enumeration order 1, 2, 0 expressed in serial numbers, each one ahead of its chip's id.
    const char16_t* serials[] = {u"TV000002", u"TV000003", u"TV000001"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listed[i].serial, serials[i]);
        EXPECT_FALSE(listed[i].inUse);
    }
    EXPECT_EQ(listed[0].path, sim.Path(1));
    EXPECT_EQ(sim.OpenHandles(), 0);
    // No request was sent to any chip, so the serial numbers came from the host's listing.
    EXPECT_TRUE(sim.AllRequests().empty());  // the host knew the serial numbers
    // The described link numbers them alike.
    DevSettings settings(kVid, kPid);
    DevSpecial special;
    settings.GetConnectionStatus();
    // Position 2 is the last in the order 1, 2, 0, which is chip 0, and so must match listed[2].
    ASSERT_EQ(special.SelectDev(2), SUCCESS);
    char path[256] = {};
    special.GetSelectedDevInfo(path);
    // Widens the path char by char, which gives the right text only while the path is ASCII.
    EXPECT_EQ(std::u16string(path, path + std::strlen(path)), listed[2].path);
    // 0x10000 is one more than a 16-bit id can hold; it is refused rather than cut down to 0.
    EXPECT_EQ(Bridge::List(0x10000, kPid, listed), ERR_PARAM_1);
}

TEST_F(Bridges, AHostWithoutSerialNumbersIsAskedUnderAShortClaimOfEachChip) {
    // The listing now has to open each chip and ask it for its serial number, which is why claims
    // and waiting come into play here.
    sim.SetSerialsKnown(false);
    sim.HoldElsewhere(2, true);  // held by a process that uses it
    std::vector<BridgeListing> listed;
    ASSERT_EQ(Bridge::List(kVid, kPid, listed), SUCCESS);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].serial, u"TV000001");
    EXPECT_EQ(listed[1].serial, u"TV000002");
    // The held chip cannot be asked. It stays in the list, with an empty serial number and inUse
    // set, so the caller still learns that it is there.
    EXPECT_EQ(listed[2].serial, u"");
    EXPECT_TRUE(listed[2].inUse);
    EXPECT_EQ(sim.OpenHandles(), 0);  // every claim let go again
    EXPECT_FALSE(sim.Claimed(0) || sim.Claimed(1));
    // The held chip was waited for a short, bounded time, in short steps.
    unsigned waited = 0;
    // Adds up the single sleeps. Only chip 2 is held, so the total is the price of one held chip:
    // at least 300 ms and at most 400 ms.
    for (unsigned ms : sim.Sleeps()) {
        waited += ms;
    }
    EXPECT_GE(waited, 300u);
    EXPECT_LE(waited, 400u);
    Bridge bridge;
    // Chip 2 cannot tell its serial number while it is held, so the answer is "in use" and not
    // "not present".
    EXPECT_EQ(bridge.OpenSerial(kVid, kPid, u"TV000003"), ERR_DEV_IN_USE);
    // A held chip does not stand in the way of another one whose serial number can be read.
    EXPECT_EQ(bridge.OpenSerial(kVid, kPid, u"TV000002"), SUCCESS);
}

// The same Bridge goes through all the failures in turn, so each Open also shows that the one
// before it left nothing behind.
TEST_F(Bridges, OpeningFailsWithAClearResult) {
    Bridge bridge;
    EXPECT_EQ(bridge.Open(u"sim://nothing/here"), ERR_DEV_NOT_PRESENT);
    EXPECT_EQ(bridge.LastOpenError(), 2);
    EXPECT_EQ(bridge.OpenSerial(kVid, kPid, u"NO-SUCH"), ERR_DEV_NOT_PRESENT);
    // Three chips have the positions 0 to 2, so 3 is the first one past the end. The next line
    // tries the other side of the range.
    EXPECT_EQ(bridge.OpenIndex(kVid, kPid, 3), ERR_DEV_INDEX);
    EXPECT_EQ(bridge.OpenIndex(kVid, kPid, -1), ERR_DEV_INDEX);
    sim.SetOpenError(1, 13);  // EACCES
    EXPECT_EQ(bridge.Open(sim.Path(1)), ERR_DEV_OPEN);
    EXPECT_EQ(bridge.LastOpenError(), 13);
    // Chips 0 and 2 now share a serial number. The open is refused instead of settling for the
    // first match.
    sim.Chip(2).State().serial = u"TV000001";
    EXPECT_EQ(bridge.OpenSerial(kVid, kPid, u"TV000001"), ERR_DEV_AMBIGUOUS);
    EXPECT_FALSE(bridge.IsOpen());
    EXPECT_EQ(sim.OpenHandles(), 0);
    // A Bridge that is not open sends nothing and says so.
    EXPECT_EQ(bridge.GetGpioPinVal(), ERR_REPORT_WRITE);
    EXPECT_EQ(bridge.GetVid(), ERR_REPORT_WRITE);
    EXPECT_FALSE(bridge.GetConnectionStatus());
    // The calls on the closed Bridge failed before any request was sent, and the failed opens sent
    // none either.
    EXPECT_TRUE(sim.AllRequests().empty());
}

TEST_F(Bridges, PathsAloneAreListedWithoutOpeningAnything) {
    // Chip 1 is not named here and is listed after the named ones, giving 2, 0, 1.
    sim.SetEnumerationOrder({2, 0});
    sim.SetSerialsKnown(false);  // a listing that asked for serial numbers would open the chips
    std::vector<std::u16string> paths;
    ASSERT_EQ(Bridge::ListPaths(kVid, kPid, paths), SUCCESS);
    EXPECT_EQ(paths, (std::vector<std::u16string>{sim.Path(2), sim.Path(0), sim.Path(1)}));
    // Every event has to be a listing; a single open or request would show up as another kind.
    for (const Sim::SimHost::Event& event : sim.Events()) {
        EXPECT_EQ(event.kind, Sim::SimHost::Event::Kind::List);
    }
    EXPECT_EQ(Bridge::ListPaths(kVid, 0x10000, paths), ERR_PARAM_1);
    // The vector held three paths from the call before, so a refused call empties it.
    EXPECT_TRUE(paths.empty());
}

// The transfer with the buffers' lengths (the Python binding's): a buffer shorter than the
// transfer size is refused after the settings read and before any chunk, byte for byte as the
// facade's transfer refuses it on the described link.
TEST_F(Bridges, TheSizedTransferRefusesAShortBufferBeforeAnyChunk) {
    const std::uint8_t tx[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Sim::SimHost described;
    described.AddChip(kVid, kPid);
    described.Chip(0).State().spiCurrent.txferSize = 8;
    {
        Sim::ScopedHost useDescribed(described);
        const DevSettings_M settings(kVid, kPid);
        DevFunctions_M functions;
        // One byte short of the transfer size of 8 that was set on the chip above.
        ByteArray shortReceive = std::vector<std::uint8_t>(7, 0);
        EXPECT_EQ(functions.TxferSpiData(std::vector<std::uint8_t>(tx, tx + 8), shortReceive),
                  ERR_PARAM_1);
    }
    sim.Chip(1).State().spiCurrent.txferSize = 8;
    Bridge bridge;
    ASSERT_EQ(bridge.Open(sim.Path(1)), SUCCESS);
    std::uint8_t received[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // A null buffer is refused from the arguments alone, so not even the settings are read. A
    // short buffer can be recognised only once the chip has told its transfer size, which costs
    // the one request seen below.
    EXPECT_EQ(bridge.TxferSpiData(nullptr, 8, received, 8), ERR_PARAM_1);
    EXPECT_TRUE(sim.Requests(1).empty());
    EXPECT_EQ(bridge.TxferSpiData(tx, 8, received, 7), ERR_PARAM_1);
    EXPECT_EQ(sim.Requests(1), described.Requests(0));  // the settings read alone
    EXPECT_EQ(bridge.TxferSpiData(tx, 7, received, 8), ERR_PARAM_1);
    // The buffer was filled with 0xEE beforehand; a refused transfer leaves its first byte as it
    // was.
    EXPECT_EQ(received[0], 0xEE);
    // Drops the requests of the refused calls, so that the commands collected below belong to the
    // successful transfer alone.
    sim.ClearEvents();
    EXPECT_EQ(bridge.TxferSpiData(tx, 8, received, 8), SUCCESS);
    EXPECT_TRUE(std::equal(tx, tx + 8, received));  // the loopback's answer
    std::vector<std::uint8_t> commands;
    // The first byte of a request is its command. The settings read has to come first and a
    // transfer chunk last; how many chunks lie between is left open.
    for (const Report64& request : sim.Requests(1)) {
        commands.push_back(request[0]);
    }
    EXPECT_EQ(commands.front(), CMD_GET_SPI_SETTINGS);
    EXPECT_EQ(commands.back(), CMD_SPI_TXFER);
}

// A claim counts the same whoever holds it: a Bridge, the process-wide link or another process.
// The test tries each of them as the holder.
TEST_F(Bridges, AChipHeldInThisProcessIsRefusedAsAnotherProcessWouldBe) {
    Bridge first;
    ASSERT_EQ(first.Open(sim.Path(0)), SUCCESS);
    Bridge second;
    EXPECT_EQ(second.Open(sim.Path(0)), ERR_DEV_IN_USE);
    EXPECT_EQ(second.LastOpenError(), kDeviceInUse);
    // The described link is refused the Bridge's chip, and keeps working with another.
    DevSettings settings(kVid, kPid);
    DevFunctions functions;
    // With nothing selected the described link goes for the first chip, which the Bridge holds. It
    // reports the failure and does not move on to a free chip by itself.
    EXPECT_FALSE(settings.GetConnectionStatus());
    EXPECT_EQ(LastOpenError(), kDeviceInUse);
    EXPECT_EQ(functions.GetGpioPinVal(), ERR_REPORT_WRITE);
    DevSpecial special;
    // Chip 1 is free, so choosing it is enough for the same settings object to connect.
    ASSERT_EQ(special.SelectDev(1), SUCCESS);
    EXPECT_TRUE(settings.GetConnectionStatus());
    // ... and a Bridge is refused the described link's chip.
    EXPECT_EQ(second.Open(sim.Path(1)), ERR_DEV_IN_USE);
    // Another process's claim.
    sim.HoldElsewhere(2, true);
    EXPECT_EQ(second.Open(sim.Path(2)), ERR_DEV_IN_USE);
    // The same Bridge then opens the chip at once: a refused Open leaves the object fit for
    // another try.
    sim.HoldElsewhere(2, false);
    EXPECT_EQ(second.Open(sim.Path(2)), SUCCESS);
    // Closing lets go: the chip can be had again.
    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_FALSE(sim.Claimed(0));
    EXPECT_EQ(Bridge().Open(sim.Path(0)), SUCCESS);  // and that one is destroyed at once
    EXPECT_FALSE(sim.Claimed(0));
}

TEST_F(Bridges, AMovedBridgeKeepsTheChipAndTheClaimGoesWithTheLastOwner) {
    Bridge a;
    ASSERT_EQ(a.Open(sim.Path(0)), SUCCESS);
    // The value stands on chip 0 only, so reading 0x77 after each move shows that the new owner
    // talks to the same chip.
    sim.Chip(0).State().eeprom[1] = 0x77;
    Bridge b(std::move(a));
    EXPECT_FALSE(a.IsOpen());  // NOLINT(bugprone-use-after-move): moved from is closed
    EXPECT_EQ(a.ReadEEProm(1), ERR_REPORT_WRITE);
    EXPECT_EQ(b.ReadEEProm(1), 0x77);
    Bridge c;
    ASSERT_EQ(c.Open(sim.Path(1)), SUCCESS);
    c = std::move(b);  // c's own chip is let go first
    // The assignment released chip 1, which c held, and kept the claim on chip 0 that came over
    // from b.
    EXPECT_FALSE(sim.Claimed(1));
    EXPECT_TRUE(sim.Claimed(0));
    EXPECT_EQ(c.ReadEEProm(1), 0x77);
    { Bridge gone(std::move(c)); }
    // The temporary owner took the claim out of c and released it at the end of its block,
    // although c itself is still alive.
    EXPECT_FALSE(sim.Claimed(0));
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(Bridges, AChipThatGoesAwayGivesTheDeviceErrorsUntilOpenedAgainBySerial) {
    Bridge bridge;
    ASSERT_EQ(bridge.OpenSerial(kVid, kPid, u"TV000002"), SUCCESS);
    sim.Unplug(1);
    EXPECT_EQ(bridge.GetGpioPinVal(), ERR_REPORT_WRITE);
    EXPECT_FALSE(bridge.GetConnectionStatus());
    // The same chip comes back under a new path, so the path that the Bridge remembers no longer
    // leads to it.
    sim.Plug(1, u"sim://tarvik/replugged");
    const auto before = sim.Events().size();
    EXPECT_EQ(bridge.GetGpioPinVal(), ERR_REPORT_WRITE);  // gone stays gone: no other chip
    // The count is unchanged: the failed call did not even turn to the host, neither to list nor
    // to open.
    EXPECT_EQ(sim.Events().size(), before);
    // Looking for the serial number finds the chip's new path. No Close is needed before opening
    // again.
    EXPECT_EQ(bridge.OpenSerial(kVid, kPid, u"TV000002"), SUCCESS);
    EXPECT_EQ(bridge.Path(), u"sim://tarvik/replugged");
    EXPECT_GE(bridge.GetGpioPinVal(), 0);
}

TEST_F(Bridges, ATimeOutReopensTheSamePathAtTheNextCall) {
    Bridge bridge;
    ASSERT_EQ(bridge.Open(sim.Path(0)), SUCCESS);
    // Only the next read times out; reads after it work normally, so the second call can succeed.
    sim.FailNext(0, Access::Read, Outcome::TimedOut);
    EXPECT_EQ(bridge.GetGpioPinVal(), ERR_REPORT_READ);
    // The time-out gave up the handle and the claim with it. Until the next call, another user
    // could take the chip.
    EXPECT_FALSE(sim.Claimed(0));
    EXPECT_GE(bridge.GetGpioPinVal(), 0);
    EXPECT_TRUE(sim.Claimed(0));
    EXPECT_EQ(sim.Enumerations(), 0);  // the path alone, never a listing
}

TEST_F(Bridges, StringsAndPolicyBelongToTheBridge) {
    Bridge bridge;
    ASSERT_EQ(bridge.Open(sim.Path(0)), SUCCESS);
    EXPECT_EQ(bridge.GetSpiPollPolicy(), Ext::SpiPollPolicy::Described);
    EXPECT_EQ(bridge.SetSpiPollPolicy(Ext::SpiPollPolicy::Fast), SUCCESS);
    // A value outside the enumeration is refused, not stored.
    EXPECT_EQ(bridge.SetSpiPollPolicy(static_cast<Ext::SpiPollPolicy>(7)), ERR_PARAM_1);
    // The Bridge was set to Fast above, yet the process-wide link still has its own setting.
    EXPECT_EQ(Ext::GetSpiPollPolicy(), Ext::SpiPollPolicy::Described);  // the process's link
    EXPECT_EQ(bridge.SetSpiSizedTransfer(true), SUCCESS);
    EXPECT_TRUE(bridge.GetSpiSizedTransfer());
    EXPECT_FALSE(Ext::GetSpiSizedTransfer());
    char16_t serial[65] = {};
    EXPECT_EQ(bridge.GetSerialNumber(serial), SUCCESS);
    EXPECT_EQ(std::u16string(serial), u"TV000001");
    Bridge closed;
    // On a closed Bridge the setter reports an error, while the getter, which has no way to report
    // one, answers false.
    EXPECT_EQ(closed.SetSpiPollPolicy(Ext::SpiPollPolicy::Fast), ERR_REPORT_WRITE);
    EXPECT_FALSE(closed.GetSpiSizedTransfer());
}

TEST_F(Bridges, TheFlashLayerWorksOnABridgeAndLeavesTheOtherChipsAlone) {
    std::vector<std::shared_ptr<Sim::SpiNorFlash>> flashes;
    for (auto id : chips) {
        Sim::SpiNorFlash::Config config;
        config.size = 64 * 1024;
        config.busyStatusReads = 0;
        flashes.push_back(std::make_shared<Sim::SpiNorFlash>(config));
        // The flash takes its time from the simulated host, so both follow one clock.
        flashes.back()->SetClock([this] { return sim.NowUs(); });
        sim.Chip(id).Attach(flashes.back());
        sim.Chip(id).SetBusyPolls(0);
    }
    Bridge bridge;
    ASSERT_EQ(bridge.Open(sim.Path(2)), SUCCESS);
    // Written at 0x1000, the 5000 bytes reach up to 0x2387. They cross the 4096-byte boundary at
    // 0x2000 and end 904 bytes past it, so the write covers a whole block and a partial one.
    std::vector<std::uint8_t> image(5000);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Gives 3, 10, 17 and so on modulo 256. As 7 is odd, no value comes back within 256 bytes,
        // so a small shift of the data would be noticed.
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    SpiFlash flash(bridge);
    SpiFlashWriteResult result;
    ASSERT_EQ(flash.Write(0x1000, image.data(), image.size(), {}, &result), SUCCESS);
    EXPECT_TRUE(result.verified);
    std::vector<std::uint8_t> back(image.size());
    ASSERT_EQ(flash.Read(0x1000, back.data(), back.size()), SUCCESS);
    EXPECT_EQ(back, image);
    // Looks into the simulated flash behind chip 2 itself, so the check does not rest on the
    // library reading back its own write.
    EXPECT_EQ(std::as_const(*flashes[2]).Memory()[0x1000], image[0]);
    // Neither of the other chips received a single request during the write and the read.
    EXPECT_TRUE(sim.Requests(0).empty());
    EXPECT_TRUE(sim.Requests(1).empty());
    // The chip's transfer size and mode went back as found.
    EXPECT_EQ(sim.Chip(2).State().spiCurrent.txferSize, Sim::ChipState{}.spiCurrent.txferSize);
    SpiFlashInfo info;
    EXPECT_EQ(SpiFlash(bridge).Probe(&info), SUCCESS);
    EXPECT_EQ(info.size, 64u * 1024u);
    Bridge closed;
    // A flash object can be made on a closed Bridge; the error appears with its first operation.
    EXPECT_EQ(SpiFlash(closed).Probe(&info), ERR_REPORT_WRITE);
}

}  // namespace
}  // namespace Tarvik::Test
