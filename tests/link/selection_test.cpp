// Device selection: the table as the last pass left it, SelectDev's checks, and that a new
// selection takes effect only at the next discovery pass.
#include "NarrowText.h"
#include "SimFixture.h"

namespace Tarvik::Test {
namespace {

class Selection : public ::testing::Test {
protected:
    Sim::SimHost sim;
    Sim::SimHost::DeviceId a = sim.AddChip(kVid, kPid);
    Sim::SimHost::DeviceId b = sim.AddChip(kVid, kPid);
    Sim::SimHost::DeviceId c = sim.AddChip(kVid, kPid);
    Sim::ScopedHost use{sim};
    DevSettings settings{kVid, kPid};
    DevFunctions functions;
    DevSpecial special;

    std::string SelectedPath() {
        char path[256];
        EXPECT_EQ(special.GetSelectedDevInfo(path), 0);
        return path;
    }
};

TEST_F(Selection, BeforeAnyPassTheTableIsEmpty) {
    EXPECT_EQ(special.GetDevCount(), 0);
    EXPECT_EQ(special.GetSelectedDevNum(), 0);
    EXPECT_EQ(SelectedPath(), "");
    EXPECT_EQ(special.SelectDev(0), ERR_DEV_INDEX);
    EXPECT_EQ(sim.Enumerations(), 0);  // none of these runs a pass
}

TEST_F(Selection, IndexChecks) {
    ASSERT_TRUE(settings.GetConnectionStatus());
    EXPECT_EQ(special.SelectDev(-1), ERR_DEV_INDEX);
    EXPECT_EQ(special.SelectDev(3), ERR_DEV_INDEX);
    EXPECT_EQ(special.GetSelectedDevNum(), 0);
    EXPECT_EQ(special.SelectDev(2), 0);
    EXPECT_EQ(special.GetSelectedDevNum(), 2);
    EXPECT_EQ(SelectedPath(), "sim://tarvik/2");
}

TEST_F(Selection, NewSelectionTakesEffectAtTheNextPass) {
    ASSERT_TRUE(settings.GetConnectionStatus());
    ASSERT_EQ(special.SelectDev(1), 0);
    sim.ClearEvents();
    functions.GetSpiBusCurOwner();
    EXPECT_EQ(sim.Requests(a).size(), 1u);  // still the device selected before
    EXPECT_TRUE(settings.GetConnectionStatus());
    functions.GetSpiBusCurOwner();
    EXPECT_EQ(sim.Requests(b).size(), 1u);
}

TEST_F(Selection, FewerDevicesThanTheSelectedIndexDisconnects) {
    ASSERT_TRUE(settings.GetConnectionStatus());
    ASSERT_EQ(special.SelectDev(2), 0);
    sim.Unplug(c);
    EXPECT_FALSE(settings.GetConnectionStatus());
    EXPECT_EQ(special.GetDevCount(), 2);
    EXPECT_EQ(special.GetSelectedDevNum(), 2);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), ERR_REPORT_WRITE);
    ASSERT_EQ(special.SelectDev(1), 0);
    EXPECT_EQ(functions.GetSpiBusCurOwner(), 0);
    EXPECT_FALSE(sim.Requests(b).empty());
}

TEST_F(Selection, SelectedPathIsCutToTwoHundredBytesAtACharacterBoundary) {
    TARVIK_SKIP_UNLESS_KNOWN_NARROW_TEXT();
    Sim::SimHost other;
    std::u16string path(199, u'a');
    path += u"\u00e9\u00e9";  // two bytes each in UTF-8 (the first ends at byte 201), one in 1252
    other.AddChip(kVid, kPid, path, u"HID\\VID_1234&PID_0042");
    Sim::ScopedHost useOther(other);
    DevSettings reinit(kVid, kPid);
    ASSERT_TRUE(reinit.GetConnectionStatus());
    char buffer[256];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    special.GetSelectedDevInfo(buffer);
#ifdef _WIN32
    // The ANSI code page: the first fills byte 200, the second is cut.
    EXPECT_EQ(std::string(buffer), std::string(199, 'a') + '\xE9');
    EXPECT_EQ(buffer[201], '#');
#else
    EXPECT_EQ(std::string(buffer), std::string(199, 'a'));
    EXPECT_EQ(buffer[200], '#');  // at most 200 bytes and the terminator are written
#endif
}

TEST_F(Selection, NullPathBufferIsRefused) {
    EXPECT_EQ(special.GetSelectedDevInfo(nullptr), ERR_PARAM_1);
}

}  // namespace
}  // namespace Tarvik::Test
