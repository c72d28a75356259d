/// @file
/// A model of the Tarvik chip that answers every command from its own state. It is the test bed
/// of the library and of applications: SimHost plugs any number of them into the host seam.
///
/// Where the chip's behaviour is the chip's own business, the model decides:
/// - Unknown command codes and unknown or read-only NVRAM sub-codes are answered with the echo and
///   status kStatusUnsupported (0xFE).
/// - Every CMD_SET_NVRAM_PARAM is refused with 0xFB while the power-up access byte is
///   ACCESS_LOCKED, or ACCESS_PASSWD and the password has not been entered since power-up.
///   Current-copy writes are never refused.
/// - A power-up chip-settings write stores the access byte it carries. With ACCESS_PASSWD, a
///   non-zero password field sets the password and an all-zero field keeps the one in force (so
///   that settings written back with a zero field do not wipe it); ACCESS_OPEN clears it.
///   Enabling protection does not grant access.
/// - CMD_SEND_PASSWD: on a chip without password protection, status 0. With protection, once
///   more than kMaxPasswdAttempts entries have failed, 0xFB without a check; a wrong password 0xFD
///   and one more counted attempt; the right one 0, access granted and the count back to 0.
/// - The current chip-settings read reports the power-up access byte at offset 18.
/// - GPIO: a direction bit of 1 makes the pin an input; the value read is the output word for
///   output pins and the input levels (ChipState::gpioInputs) for input pins.
/// - The event counter is not cleared by reading it.
/// - SPI engine: a chunk request is answered with engine status 0x20; each poll after it answers
///   0x20 until the configured number of busy polls has passed, then 0x30 with the received bytes,
///   or 0x10 when the chunk completed the transaction (transfer size reached). A poll without a
///   pending chunk answers 0x10 with the last received bytes. Engine statuses queued with
///   QueueEngineStatus are answered first, one per poll, with zero data. Answered through
///   AnswerAt (the simulated host's link timing), a chunk keeps the engine busy for its bus time
///   instead (its bits at the current bit rate and the three delays, in units of 100 us), and
///   the number of busy polls does not count.
#pragma once

#include <tarvik/sim/SpiPeripheral.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

/// The chip simulator: SimChip models one chip, SimHost plugs any number of them into the
/// host seam, and SpiPeripheral models what sits on a chip's SPI bus.
namespace Tarvik::Sim {

/// One 64-byte command or answer report (without the report ID).
using Report64 = std::array<std::uint8_t, 64>;

/// The status with which the model answers commands and sub-codes it does not serve.
inline constexpr std::uint8_t kStatusUnsupported = 0xFE;
/// Failed password entries after which the model refuses every entry with 0xFB.
inline constexpr std::uint8_t kMaxPasswdAttempts = 5;

/// One copy of the chip settings block.
struct ChipSettingsCopy {
    std::array<std::uint8_t, 9> pinDes{};  ///< GPIO pin designations, pin 0 first.
    std::uint16_t dfltOutput = 0;          ///< Default output word.
    std::uint16_t dfltDir = 0x01FF;        ///< Default direction word (1: input).
    std::uint8_t options = 0;              ///< The option byte as written.
    std::uint8_t accessCtrl = 0;  ///< Access-control byte; meaningful in the power-up copy.
    /// Field by field.
    /// @return True when every field is equal.
    bool operator==(const ChipSettingsCopy&) const = default;
};

/// One copy of the SPI settings block.
struct SpiSettingsCopy {
    std::uint32_t bitRate = 1000000;     ///< Bit rate in bit/s.
    std::uint16_t idleCsVal = 0x01FF;    ///< Chip-select word while idle.
    std::uint16_t activeCsVal = 0x01FE;  ///< Chip-select word while active.
    std::uint16_t csToDataDly = 0;       ///< Chip-select to data delay.
    std::uint16_t dataToDataDly = 0;     ///< Delay between data bytes.
    std::uint16_t dataToCsDly = 0;       ///< Data to chip-select delay.
    std::uint16_t txferSize = 4;         ///< Transaction size in bytes.
    std::uint8_t spiMd = 0;              ///< SPI mode, 0 to 3.
    /// Field by field.
    /// @return True when every field is equal.
    bool operator==(const SpiSettingsCopy&) const = default;
};

/// The USB key parameters block.
struct UsbKeyParams {
    std::uint16_t vid = 0;           ///< USB vendor ID.
    std::uint16_t pid = 0;           ///< USB product ID.
    std::uint8_t pwrOptions = 0x80;  ///< Power options byte; 0x80 bus-powered.
    std::uint8_t reqCurrent = 50;    ///< Requested bus current, in units of 2 mA.
};

/// Everything the chip holds. Plain data, so that tests and tools can inspect, change and save
/// it.
struct ChipState {
    ChipSettingsCopy chipCurrent;                       ///< Current chip settings.
    ChipSettingsCopy chipPowerUp;                       ///< Power-up chip settings.
    SpiSettingsCopy spiCurrent;                         ///< Current SPI settings.
    SpiSettingsCopy spiPowerUp;                         ///< Power-up SPI settings.
    UsbKeyParams usb;                                   ///< USB key parameters.
    std::u16string manufacturer = u"Tarvik";            ///< USB manufacturer string.
    std::u16string product = u"Tarvik USB-SPI bridge";  ///< USB product string.
    std::u16string serial = u"TV000001";                ///< USB serial-number string.
    std::array<std::uint8_t, 256> eeprom{};             ///< EEPROM bytes.
    std::uint16_t gpioDir = 0x01FF;                     ///< GPIO direction word (1: input).
    std::uint16_t gpioVal = 0;                          ///< GPIO output word.
    std::uint16_t gpioInputs = 0;                       ///< Levels at the input pins.
    std::uint16_t eventCount = 0;                       ///< Interrupt pin event count.
    std::uint8_t busRelExtReq = 0;                      ///< External bus request status.
    std::uint8_t busOwner = 0;                          ///< Current SPI bus owner.
    std::uint8_t statusByte9 = 0;                       ///< Byte 9 of the status answer.
    std::array<std::uint8_t, 8> password{};             ///< Access password in force.
    std::uint8_t passwdAttempts = 0;                    ///< Failed password entries.
    bool accessGranted = false;  ///< Whether the password was entered since power-up.
};

/// One simulated chip: answers every command report from its state.
class SimChip {
public:
    /// A chip in its factory state with the given USB IDs.
    /// @param vid The USB vendor ID of its key parameters.
    /// @param pid The USB product ID of its key parameters.
    SimChip(std::uint16_t vid, std::uint16_t pid);

    /// The chip's state, to inspect and change.
    /// @return The state.
    ChipState& State() { return state_; }
    /// The chip's state, to inspect.
    /// @return The state.
    const ChipState& State() const { return state_; }

    /// Answers one command report, changing the state as the command does.
    /// @param request The 64-byte command report.
    /// @return The 64-byte answer report.
    Report64 Answer(const Report64& request);
    /// As Answer, for a request that reaches the chip at a time on a clock that only moves
    /// forward: the SPI engine is then busy for each chunk's bus time.
    /// @param request The 64-byte command report.
    /// @param nowUs The time in microseconds.
    /// @return The 64-byte answer report.
    Report64 AnswerAt(const Report64& request, std::uint64_t nowUs);

    /// Power-up: current copies from the power-up copies, GPIO words from the defaults, access
    /// revoked, SPI engine idle.
    void PowerCycle();

    /// Sets how many polls after a chunk request still answer busy.
    /// @param polls The number of busy polls (1 by default).
    void SetBusyPolls(unsigned polls) { busyPolls_ = polls; }
    /// The number of busy polls after a chunk request.
    /// @return The number.
    unsigned BusyPolls() const { return busyPolls_; }
    /// Queues an engine status that the next poll answers (with zero data) before any other.
    /// @param engineStatus The engine status byte.
    void QueueEngineStatus(std::uint8_t engineStatus) { engineQueue_.push_back(engineStatus); }
    /// Puts a peripheral on the SPI bus; the chip shares its ownership.
    /// @param peripheral The peripheral, or null for a loopback.
    void Attach(std::shared_ptr<SpiPeripheral> peripheral);
    /// The peripheral on the bus (a loopback until another is attached).
    /// @return The peripheral.
    SpiPeripheral& Peripheral() { return *peripheral_; }

private:
    Report64 AnswerNvramGet(const Report64& request, Report64 answer);
    Report64 AnswerNvramSet(const Report64& request, Report64 answer);
    Report64 AnswerSpiTxfer(const Report64& request, Report64 answer);
    Report64 AnswerPasswd(const Report64& request, Report64 answer);
    bool PowerUpWritesRefused() const;
    void EndTransaction();

    ChipState state_;
    std::shared_ptr<SpiPeripheral> peripheral_;
    unsigned busyPolls_ = 1;  // one busy answer, so that every chunk's wait loop runs
    std::deque<std::uint8_t> engineQueue_;
    // SPI engine state.
    bool chunkPending_ = false;
    bool chunkEndsTransaction_ = false;
    unsigned busyLeft_ = 0;
    std::optional<std::uint64_t> clockUs_;  // while AnswerAt answers: its time
    std::uint64_t busyUntilUs_ = 0;         // a chunk answered by AnswerAt: its end on the bus
    bool selected_ = false;
    unsigned transactionBytes_ = 0;
    std::array<std::uint8_t, 60> received_{};
};

}  // namespace Tarvik::Sim
