// Every capability of the library, through its default host, against a chip emulated in the
// kernel: what each operation sends must reach the chip model and come back intact.
#include "GuestChipTest.h"

#include <tarvik/ext/SpiPacing.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SpiNorFlash.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace Tarvik::Test::Guest {
namespace {

TEST_F(GuestChipTest, StatusEepromAndGpio) {
    // Seeds the model directly, so the getters below are checked against values that no library
    // setter wrote.
    State([](ChipState& s) {
        s.busOwner = 2;
        s.busRelExtReq = 1;
        s.eeprom[0xFF] = 0x99;
        s.gpioInputs = 0x150;
        s.eventCount = 7;
    });
    EXPECT_EQ(functions_.GetSpiBusCurOwner(), 2);
    EXPECT_EQ(functions_.GetSpiBusRelExtReqStatus(), 1);
    EXPECT_EQ(functions_.GetEvntCntFromIntPin(), 7);

    EXPECT_EQ(functions_.WriteEEProm(0x10, 0x77), SUCCESS);
    EXPECT_EQ(functions_.ReadEEProm(0x10), 0x77);
    EXPECT_EQ(functions_.ReadEEProm(0xFF), 0x99);
    EXPECT_EQ(State([](ChipState& s) { return s.eeprom[0x10]; }), 0x77);

    EXPECT_EQ(functions_.SetGpioPinDir(0x1F0), SUCCESS);  // pins 4-8 inputs, 0-3 outputs
    EXPECT_EQ(functions_.SetGpioPinVal(0x00A), SUCCESS);
    EXPECT_EQ(functions_.GetGpioPinDir(), 0x1F0);
    // Input pins read the outside level and output pins the value set: 0x150 on pins 4-8 plus
    // 0x00A on pins 0-3 gives 0x15A.
    EXPECT_EQ(functions_.GetGpioPinVal(), 0x15A);
    // The value set stays apart from the input levels in the model.
    EXPECT_EQ(State([](ChipState& s) { return s.gpioVal; }), 0x00A);
}

// One flash command per SPI transaction, of the command's length.
class GuestFlashTest : public GuestChipTest {
protected:
    using Flash = Sim::SpiNorFlash;
    using Bytes = std::vector<std::uint8_t>;

    void SetUp() override {
        GuestChipTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, and chip_ may then be
        // null, so this must stop before using it.
        if (HasFatalFailure()) {
            return;
        }
        chip_->With([&](SimChip& c) { c.Attach(flash_); });
    }
    // Sends tx as one transaction and returns as many bytes, so rx[i] is what the flash drove
    // while tx[i] was sent. Replies therefore start after the command and address bytes.
    Bytes Transact(const Bytes& tx) {
        // TxferSpiData takes no length, so the size must match the buffers before the call. It is
        // set in the model itself, which costs no request to the chip.
        State(
            [&](ChipState& s) { s.spiCurrent.txferSize = static_cast<std::uint16_t>(tx.size()); });
        Bytes rx(tx.size(), 0);
        EXPECT_EQ(functions_.TxferSpiData(tx.data(), rx.data()), SUCCESS);
        return rx;
    }

    // Shared with the chip once attached; the tests keep this handle to look at the flash memory
    // directly.
    std::shared_ptr<Flash> flash_ = std::make_shared<Flash>();
};

TEST_F(GuestFlashTest, SpiTransfersProgramAndReadBackAPage) {
    // The 0xFF is the byte read while the command itself goes out; the three ID bytes follow.
    EXPECT_EQ(Transact({Flash::kReadId, 0, 0, 0}), (Bytes{0xFF, 0xA5, 0x40, 0x10}));

    // A SPI NOR flash ignores a program command unless write enable came first, in a transaction
    // of its own.
    Transact({Flash::kWriteEnable});
    // The address follows the command high byte first: 00 01 00 is 0x000100, the start of a page,
    // so the 70 bytes stay within one page.
    Bytes program = {Flash::kPageProgram, 0x00, 0x01, 0x00};
    for (int i = 0; i < 70; ++i) {  // more than one 60-byte chunk
        // The largest value is 69 * 3 = 207, so no byte wraps and each one differs from the
        // others.
        program.push_back(static_cast<std::uint8_t>(i * 3));
    }
    Transact(program);
    int statusReads = 0;
    // Index 1 holds the status, as index 0 was read during the command. The limit of 50 ends the
    // loop if the busy bit never clears.
    while ((Transact({Flash::kReadStatus, 0})[1] & Flash::kStatusWip) != 0 && statusReads < 50) {
        ++statusReads;
    }
    // One program operation in all: splitting the 74-byte transfer into chunks must not split the
    // flash command.
    EXPECT_EQ(flash_->Programs(), 1u);

    Bytes read = {Flash::kRead, 0x00, 0x01, 0x00};
    // The zeros only keep the clock running while the flash sends its 70 bytes.
    read.resize(4 + 70, 0);
    Bytes back = Transact(read);
    EXPECT_TRUE(std::equal(back.begin() + 4, back.end(), program.begin() + 4));
    // Looks at the last programmed byte in the memory itself, so a matching error in program and
    // read would not go unnoticed.
    EXPECT_EQ(chip_->With([&](SimChip&) { return flash_->Memory()[0x100 + 69]; }), 69 * 3);
}

// The fast poll policy polls at once and backs off while the chip is busy; the sized transfer
// sends no settings read once the library set the size itself. Through the real HID stack,
// where an answer is read as soon as the kernel has it, both move the same bytes.
TEST_F(GuestFlashTest, TheFastPolicyAndTheSizedTransferMoveTheSameBytes) {
    // These two switches are not part of the fixture, so the end of the test puts them back. The
    // checks in between are EXPECTs, which let a failing test still get there.
    Ext::SetSpiPollPolicy(Ext::SpiPollPolicy::Fast);
    Ext::SetSpiSizedTransfer(true);
    auto sized = [&](const Bytes& tx) {
        // Set through the library rather than in the model as Transact does: the settings read is
        // left out only when the library set the size itself.
        EXPECT_EQ(settings_->SetSpiTxferSize(CURRENT_SETTINGS_ONLY,
                                             static_cast<std::uint16_t>(tx.size())),
                  SUCCESS);
        Bytes rx(tx.size(), 0);
        EXPECT_EQ(functions_.TxferSpiData(tx.data(), rx.data()), SUCCESS);
        // Overwrites rx, so the bytes returned and compared are those of this second transfer.
        EXPECT_EQ(functions_.TxferSpiData(tx.data(), rx.data()), SUCCESS);  // without the read
        return rx;
    };
    EXPECT_EQ(sized({Flash::kReadId, 0, 0, 0}), (Bytes{0xFF, 0xA5, 0x40, 0x10}));
    // Changes one byte of an otherwise erased area. With the 4 header bytes it comes back at index
    // 69, past the first 60-byte chunk, and its 0xFF neighbour shows that nothing shifted.
    chip_->With([&](SimChip&) { flash_->Memory()[0x200 + 65] = 0x5C; });
    Bytes read = {Flash::kRead, 0x00, 0x02, 0x00};
    read.resize(4 + 70, 0);
    const Bytes back = sized(read);
    EXPECT_EQ(back[4 + 65], 0x5C);
    EXPECT_EQ(back[4 + 64], 0xFF);
    Ext::SetSpiPollPolicy(Ext::SpiPollPolicy::Described);
    Ext::SetSpiSizedTransfer(false);
}

// The flash layer through the real HID stack: a write that keeps the data around it, then the
// same write again, which finds nothing to change; the transfer size comes back as it was.
TEST_F(GuestFlashTest, FlashLayerWritesComparesAndVerifies) {
    // Two 4096-byte blocks of non-erased data, so that both the rest of the written block and the
    // whole next block can be seen to survive.
    Bytes before(8192);
    for (std::size_t i = 0; i < before.size(); ++i) {
        before[i] = static_cast<std::uint8_t>(i * 5 + 1);
    }
    chip_->With([&](SimChip&) { flash_->Memory() = Sim::FlashMemory(before); });
    Bytes image(700);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 11);
    }
    // Read before the layer is used, for the comparison at the end of the test.
    const int size = State([](ChipState& s) { return s.spiCurrent.txferSize; });
    SpiFlash layer;
    SpiFlashWriteResult result;
    ASSERT_EQ(layer.Write(0x300, image.data(), image.size(), {}, &result), SUCCESS);
    // The image covers 0x300 to 0x5BB, inside the first block, so exactly one block is erased.
    // Programming alone would not do: at 0x301 the old byte is 6 and the new one 11, which needs
    // bits to go from 0 to 1.
    EXPECT_EQ(result.bytesErased, 4096u);
    EXPECT_TRUE(result.verified);
    ASSERT_EQ(layer.Write(0x300, image.data(), image.size(), {}, &result), SUCCESS);
    // The flash already holds the image, so the second write neither erases nor programs.
    EXPECT_EQ(result.bytesErased + result.bytesProgrammed, 0u);
    Bytes expected = before;
    std::copy(image.begin(), image.end(), expected.begin() + 0x300);
    EXPECT_EQ(chip_->With([&](SimChip&) {
        Bytes memory(expected.size());
        for (std::size_t i = 0; i < memory.size(); ++i) {
            // The const access reads the memory without asking for a writable reference.
            memory[i] = std::as_const(*flash_).Memory()[i];
        }
        return memory;
    }),
              expected);
    EXPECT_EQ(State([](ChipState& s) { return s.spiCurrent.txferSize; }), size);
}

// One copy of the chip settings as GetAllChipSettings and SetAllChipSettings carry it.
struct ChipCopy {
    // The defaulted comparison covers each field, so a new one is checked as soon as it is added
    // and passed to the calls.
    std::array<std::uint8_t, 9> des{};
    int output = 0;
    int dir = 0;
    bool wakeUp = false;
    std::uint8_t intMode = 0;
    bool busRelease = false;
    bool operator==(const ChipCopy&) const = default;
};

TEST_F(GuestChipTest, ChipSettingsInBothCopies) {
    // The two copies differ in each field, so a value that lands in the wrong copy cannot pass
    // unseen.
    const ChipCopy current{{0, 1, 0, 1, 0, 1, 0, 1, 0}, 0x003, 0x1F0, true, 2, false};
    const ChipCopy powerUp{{1, 1, 1, 0, 0, 0, 1, 1, 1}, 0x100, 0x00F, false, 1, true};
    // Both copies are written before either is read back, so a write that spills into the other
    // copy shows up below.
    for (auto [which, copy] :
         {std::pair{CURRENT_SETTINGS_ONLY, current}, std::pair{PWRUP_DEFAULTS_ONLY, powerUp}}) {
        ASSERT_EQ(settings_->SetAllChipSettings(which, copy.des.data(), copy.output, copy.dir,
                                                copy.wakeUp, copy.intMode, copy.busRelease),
                  SUCCESS);
    }
    for (auto [which, copy] :
         {std::pair{CURRENT_SETTINGS_ONLY, current}, std::pair{PWRUP_DEFAULTS_ONLY, powerUp}}) {
        ChipCopy got;
        ASSERT_EQ(settings_->GetAllChipSettings(which, got.des.data(), &got.output, &got.dir,
                                                &got.wakeUp, &got.intMode, &got.busRelease),
                  SUCCESS);
        EXPECT_TRUE(got == copy) << "copy " << which;
    }
    // Confirms in the model which copy is which; a library that swapped the two in both directions
    // would pass the loop above.
    EXPECT_EQ(State([](ChipState& s) { return s.chipPowerUp.dfltDir; }), 0x00F);
    EXPECT_EQ(State([](ChipState& s) { return s.chipCurrent.dfltDir; }), 0x1F0);
}

// One copy of the SPI settings as GetAllSpiSettings and SetAllSpiSettings carry it.
struct SpiCopy {
    std::uint32_t bitRate = 0;
    std::uint16_t idle = 0, active = 0, csToData = 0, dataToData = 0, dataToCs = 0, size = 0;
    std::uint8_t mode = 0;
    bool operator==(const SpiCopy&) const = default;
};

TEST_F(GuestChipTest, SpiSettingsInBothCopies) {
    // As with the chip settings, no field has the same value in both copies, and the three delays
    // differ from each other so that swapped arguments show.
    const SpiCopy current{2000000, 0x1FF, 0x1EF, 1, 2, 3, 16, 1};
    const SpiCopy powerUp{500000, 0x0FF, 0x0FE, 4, 5, 6, 8, 3};
    for (auto [which, c] :
         {std::pair{CURRENT_SETTINGS_ONLY, current}, std::pair{PWRUP_DEFAULTS_ONLY, powerUp}}) {
        ASSERT_EQ(settings_->SetAllSpiSettings(which, c.bitRate, c.idle, c.active, c.csToData,
                                               c.dataToData, c.dataToCs, c.size, c.mode),
                  SUCCESS);
    }
    for (auto [which, c] :
         {std::pair{CURRENT_SETTINGS_ONLY, current}, std::pair{PWRUP_DEFAULTS_ONLY, powerUp}}) {
        SpiCopy got;
        ASSERT_EQ(
            settings_->GetAllSpiSettings(which, &got.bitRate, &got.idle, &got.active, &got.csToData,
                                         &got.dataToData, &got.dataToCs, &got.size, &got.mode),
            SUCCESS);
        EXPECT_TRUE(got == c) << "copy " << which;
    }
    // The single-value getter must agree with what the combined call stored.
    EXPECT_EQ(settings_->GetSpiTxferSize(CURRENT_SETTINGS_ONLY), 16);
    EXPECT_EQ(State([](ChipState& s) { return s.spiPowerUp.bitRate; }), 500000u);
}

TEST_F(GuestChipTest, UsbParametersAndStrings) {
    EXPECT_EQ(settings_->SetVidPid(0x1111, 0x2222), SUCCESS);
    EXPECT_EQ(settings_->GetVid(), 0x1111);
    EXPECT_EQ(settings_->GetPid(), 0x2222);
    EXPECT_EQ(settings_->SetPwrConfig(1, true), SUCCESS);
    EXPECT_EQ(settings_->GetPwrConfigSrc(), 1);
    EXPECT_EQ(settings_->GetPwrConfigRmtWkupCpbl(), 1);
    EXPECT_EQ(settings_->SetReqdCurrentLd(200), SUCCESS);
    EXPECT_EQ(settings_->GetReqdCurrentLd(), 200);
    // Power source 1 and remote wake-up are two separate bits, 0x40 + 0x20 = 0x60, and setting the
    // current afterwards leaves them alone.
    EXPECT_EQ(State([](ChipState& s) { return s.usb.pwrOptions; }), 0x60);

    EXPECT_EQ(settings_->SetStringManufacturer(u"Guest maker"), SUCCESS);
    EXPECT_EQ(settings_->SetStringDescriptor(u"Guest bridge"), SUCCESS);
    std::array<char16_t, 64> text{};
    EXPECT_EQ(settings_->GetStringManufacturer(text.data()), SUCCESS);
    EXPECT_EQ(std::u16string(text.data()), u"Guest maker");
    // Cleared before each read, so the previous string cannot stand in for an answer that was
    // never written.
    text = {};
    EXPECT_EQ(settings_->GetStringDescriptor(text.data()), SUCCESS);
    EXPECT_EQ(std::u16string(text.data()), u"Guest bridge");
    text = {};
    EXPECT_EQ(settings_->GetSerialNumber(text.data()), SUCCESS);
    // No serial number is set here; the one the model started with is the reference.
    EXPECT_EQ(std::u16string(text.data()), State([](ChipState& s) { return s.serial; }));
    // The IDs the chip will enumerate with next time; discovery still looks for the given ones.
    EXPECT_TRUE(settings_->GetConnectionStatus());
}

TEST_F(GuestChipTest, PasswordSetEnterAndDisable) {
    ASSERT_EQ(settings_->SetPasswdEnStatus(true, "Secret12"), SUCCESS);
    EXPECT_EQ(settings_->GetPasswdEnStatus(), 1);
    // The protection is stored in the power-up copy, so it outlasts the power cycle that follows.
    EXPECT_EQ(State([](ChipState& s) { return s.chipPowerUp.accessCtrl; }), ACCESS_PASSWD);

    chip_->With([](SimChip& c) { c.PowerCycle(); });  // access is revoked at power-up
    EXPECT_EQ(functions_.GetPasswdAccessStatus(), 0);
    EXPECT_LT(settings_->SetSpiBitRate(PWRUP_DEFAULTS_ONLY, 250000), 0);
    // The refused write left the model's starting rate in place; the return code alone would not
    // prove that.
    EXPECT_EQ(State([](ChipState& s) { return s.spiPowerUp.bitRate; }), 1000000u);

    EXPECT_EQ(functions_.EnterAccessPasswd("Wrong123"), ERR_PASSWD_STATUS_FD);
    EXPECT_EQ(functions_.GetPasswdAttmptCnt(), 1);
    EXPECT_EQ(functions_.EnterAccessPasswd("Secret12"), SUCCESS);
    EXPECT_EQ(functions_.GetPasswdAccessStatus(), 1);
    // The same call that was refused above now succeeds, so the password was what stood in its
    // way.
    EXPECT_EQ(settings_->SetSpiBitRate(PWRUP_DEFAULTS_ONLY, 250000), SUCCESS);

    // Disabling needs no new password, hence the null; by now access has been granted.
    EXPECT_EQ(settings_->SetPasswdEnStatus(false, nullptr), SUCCESS);
    EXPECT_EQ(settings_->GetPasswdEnStatus(), 0);
    EXPECT_EQ(State([](ChipState& s) { return s.chipPowerUp.accessCtrl; }), ACCESS_OPEN);
}

}  // namespace
}  // namespace Tarvik::Test::Guest
