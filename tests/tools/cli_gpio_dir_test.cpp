// gpio dir: pins made inputs or outputs by a read-modify-write of the direction word, and the
// documented first steps (direction, then value, then read back) on a factory chip.
#include "ToolTest.h"

#include <filesystem>
#include <utility>

namespace Tarvik::Test {
namespace {

TEST_F(ToolTest, GpioDirChangesThePinsNamedAndKeepsTheOthers) {
    Quiet({"gpio", "dir", "3=out", "5=out"});  // on a factory chip, where all are inputs
    EXPECT_EQ(KeptChip()["gpioDir"], 0x01FF & ~0x028);
    Quiet({"gpio", "dir", "5=in", "0=out"});
    EXPECT_EQ(KeptChip()["gpioDir"], 0x01FF & ~0x009);
    // Bits beyond the nine pins are the chip's: kept as they were read.
    Quiet({"gpio", "set", "--dir", "0x0"});
    Json state = Json::parse(Slurp(State()));
    state["chips"][0]["state"]["gpioDir"] = 0xA000;
    Spit(State(), state.dump());
    EXPECT_EQ(SimJson({"gpio", "dir", "8=in"})["direction"], 0xA100);
    EXPECT_EQ(KeptChip()["gpioDir"], 0xA100);
}

TEST_F(ToolTest, TheDocumentedGpioStepsWorkOnAFactoryChip) {
    // A value set on an input pin waits for it to become an output, and says how.
    Result set = Sim({"gpio", "set", "3=1"});
    EXPECT_EQ(set.status, 0);
    EXPECT_NE(set.err.find("pin 3 is an input"), std::string::npos) << set.err;
    EXPECT_NE(set.err.find("tarvik gpio dir 3=out"), std::string::npos) << set.err;
    EXPECT_EQ(Sim({"gpio", "get", "3"}).out, "0\n");
    Quiet({"gpio", "dir", "3=out", "5=out"});
    EXPECT_EQ(Sim({"gpio", "get", "3"}).out, "1\n");  // the value set before reaches the pin
    set = Sim({"gpio", "set", "3=1", "5=0"});
    EXPECT_EQ(set.err, "");
    EXPECT_EQ(Sim({"gpio", "get", "3", "5"}).out, "1 0\n");
}

TEST_F(ToolTest, GpioDirRefusesWhatItCannotTake) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong{
        {{"gpio", "dir"}, "PIN=in or PIN=out"},
        {{"gpio", "dir", "3"}, "PIN=VALUE"},
        {{"gpio", "dir", "9=out"}, "at most 8"},
        {{"gpio", "dir", "3=1"}, "in or out, not \"1\""},
        {{"gpio", "dir", "3=output"}, "in or out"},
        {{"gpio", "dir", "3=in", "3=out"}, "given twice"},
    };
    for (const auto& [args, message] : wrong) {
        const Result r = Sim(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    // Refused before the chip was reached: no state was even made.
    EXPECT_FALSE(std::filesystem::exists(State()));
}

TEST_F(ToolTest, TheGpioHelpSaysWhatADirectionBitMeans) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"gpio", "get", "--help"},
          {"gpio", "set", "--help"},
          {"gpio", "config", "--help"}}) {
        const Result help = Run(command);
        EXPECT_NE(help.out.find("1 an input, 0 an output"), std::string::npos) << help.out;
        EXPECT_EQ(help.out.find("the chip decides"), std::string::npos) << help.out;
    }
    EXPECT_NE(Run({"gpio", "--help"}).out.find("dir"), std::string::npos);
}

}  // namespace
}  // namespace Tarvik::Test
