/*
 * Plays the HID host for a fuzz run: the input bytes decide which interfaces exist, which opens
 * and transfers succeed and what a read returns. Meanwhile it checks how the library uses its
 * handles, report IDs and time-outs, and a broken rule ends the process through Fail. A completed
 * Write leaves its request behind, and the next completed Read shapes its answer from it. Once the
 * input is used up, listings are empty and transfers time out, so the run winds down quickly.
 */
#include "FuzzHost.h"

#include <tarvik/Protocol.h>

#include <cstdio>
#include <cstdlib>

namespace Tarvik::Fuzz {

namespace {
constexpr unsigned kTimeoutMs = 1000;
constexpr std::size_t kIdBytes = 1;  // report ID in front of the 64 report bytes

std::u16string Ascii16(const char* text) {
    std::u16string out;
    for (const char* p = text; *p != '\0'; ++p) {
        // The step through unsigned char prevents sign extension where char is signed: byte 0xE9
        // becomes 0x00E9, not 0xFFE9.
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    }
    return out;
}
}  // namespace

void Fail(const std::string& what) {
    std::fprintf(stderr, "tarvik fuzz: %s\n", what.c_str());
    // abort() runs no destructors and need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

int FuzzHost::OpenHandles() const {
    int open = 0;
    // Closed handles stay in the table, so its size would not give the number still open.
    for (const auto& [handle, state] : handles_) {
        open += state.open ? 1 : 0;
    }
    return open;
}

// Looks the handle up and ends the run unless it is known, open and meant for this direction.
// `what` only names the transfer in the message.
FuzzHost::HandleState& FuzzHost::Use(Handle handle, Access direction, const char* what) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        Fail(std::string(what) + " on a handle the host never gave out");
    }
    if (!it->second.open) {
        Fail(std::string(what) + " on a closed handle");
    }
    if (it->second.access != direction) {
        Fail(std::string(what) + " on a handle opened for the other direction");
    }
    return it->second;
}

HidHost::Outcome FuzzHost::DrawOutcome() {
    if (in_.Exhausted()) {
        return Outcome::TimedOut;  // a dry input ends every operation quickly
    }
    // Three of the sixteen remainders are failures and the other thirteen, 15 included, complete.
    // Byte 0x2D is 45, and 45 % 16 = 13 gives Failed.
    switch (in_.Byte() % 16) {
    case 12:
        return Outcome::TimedOut;
    case 13:
        return Outcome::Failed;
    case 14:
        return Outcome::Gone;
    default:
        return Outcome::Completed;
    }
}

std::u16string FuzzHost::DrawHardwareId() {
    char text[64];
    // The first two forms carry the wanted IDs in different case and with different suffixes. The
    // third is a near miss, as flipping the lowest bit turns 0x1234 into 0x1235. The rest are
    // arbitrary or empty text.
    switch (in_.Below(5)) {
    case 0:
        std::snprintf(text, sizeof text, "HID\\VID_%04X&PID_%04X&REV_0100", vid_, pid_);
        return Ascii16(text);
    case 1:
        std::snprintf(text, sizeof text, "hid\\vid_%04x&pid_%04x&mi_00&col01", vid_, pid_);
        return Ascii16(text);
    case 2:
        std::snprintf(text, sizeof text, "HID\\VID_%04X&PID_%04X", vid_ ^ 1u, pid_);
        return Ascii16(text);
    case 3:
        return in_.Wide(120);
    default:
        return u"";
    }
}

std::u16string FuzzHost::DrawPath() {
    const unsigned kind = in_.Below(10);
    // Only six such paths exist, so the same one often returns in a later listing or appears twice
    // in one.
    if (kind < 6) {
        char text[32];
        std::snprintf(text, sizeof text, "/dev/fuzz/%u", kind);
        return Ascii16(text);
    }
    if (kind == 6) {
        // Around the limits of a table row (255 units) and of the narrow comparison (200 bytes).
        return std::u16string(190 + in_.Below(80), u'p') +
               static_cast<char16_t>(u'0' + in_.Below(4));
    }
    if (kind == 7) {
        return u"";
    }
    return in_.Wide(40);
}

std::vector<HidHost::Interface> FuzzHost::ListHidInterfaces() {
    ++calls_;
    std::vector<Interface> list;
    if (!in_.Exhausted()) {
        const unsigned count = in_.Byte() % 6;
        for (unsigned i = 0; i < count; ++i) {
            Interface iface;
            iface.hardwareId = DrawHardwareId();
            iface.path = DrawPath();
            list.push_back(std::move(iface));
        }
        // Now and then more interfaces than the device table has slots.
        if (in_.Byte() == 0xA5) {
            for (int i = 0; i < 70; ++i) {
                char text[32];
                std::snprintf(text, sizeof text, "/dev/fuzz/many/%d", i);
                char id[48];
                std::snprintf(id, sizeof id, "HID\\VID_%04X&PID_%04X", vid_, pid_);
                list.push_back({Ascii16(id), Ascii16(text)});
            }
        }
    }
    lastListed_ = static_cast<int>(list.size());
    return list;
}

HidHost::Handle FuzzHost::Open(const std::u16string&, Access access) {
    ++calls_;
    // One byte value in sixteen makes the open fail. With a dry input it succeeds, and the
    // transfers that follow time out instead.
    if (!in_.Exhausted() && in_.Byte() % 16 == 15) {
        return kInvalidHandle;
    }
    // Numbers are not reused, so a late use of a closed handle cannot be mistaken for use of a
    // newer one.
    const Handle handle = nextHandle_++;
    handles_[handle] = {access, true};
    return handle;
}

HidHost::Outcome FuzzHost::Write(Handle handle, const Report& report, unsigned timeoutMs) {
    Use(handle, Access::Write, "write");
    ++writes_;
    ++calls_;
    if (report[0] != 0) {
        Fail("output report without report ID 0");
    }
    if (timeoutMs != kTimeoutMs) {
        Fail("write time-out other than 1000 ms");
    }
    const Outcome outcome = DrawOutcome();
    // A failed write leaves the earlier request in place, so later answers still follow the last
    // one that got through. The report ID is not copied, which puts the command at index 0.
    if (outcome == Outcome::Completed) {
        std::copy(report.begin() + kIdBytes, report.end(), lastRequest_.begin());
    }
    return outcome;
}

void FuzzHost::BuildAnswer(Report& report) {
    const std::uint8_t mode = in_.Byte();
    std::array<std::uint8_t, 64> answer{};
    // The low three bits of `mode` choose the kind of answer, while bits 0x40 and 0x80 act
    // separately. Mode 0x86 has remainder 6, so the command echo is drawn from the input, and its
    // 0x80 bit has the parameter echo drawn too.
    if (mode % 8 == 7) {
        for (std::uint8_t& b : answer) {
            b = in_.Byte();  // anything at all
        }
    } else {
        // A plausible answer to the last request: its echo (now and then another one), a
        // status that is mostly 0 or one of the values the library tells apart, the echoes that
        // some commands check, and data from the input.
        const std::uint8_t command = lastRequest_[0];
        answer[0] = mode % 8 == 6 ? in_.Byte() : command;
        const std::uint8_t statusDraw = in_.Byte();
        static constexpr std::uint8_t kStatuses[] = {STATUS_ACCESS_REFUSED,
                                                     STATUS_PASSWD_FC,
                                                     STATUS_PASSWD_FD,
                                                     STATUS_SPI_F7,
                                                     STATUS_SPI_F8,
                                                     0x01,
                                                     0x10,
                                                     0x20,
                                                     0x30,
                                                     0x40,
                                                     0xFE,
                                                     0xFF};
        // Draws below 160 keep status 0. A draw of 160 gives 160 % 12 = 4, which selects
        // STATUS_SPI_F8.
        if (statusDraw >= 160) {
            answer[1] = kStatuses[statusDraw % (sizeof kStatuses)];
        }
        if (command == CMD_GET_NVRAM_PARAM || command == CMD_READ_EEPROM) {
            answer[2] = (mode & 0x80) != 0 ? in_.Byte() : lastRequest_[1];
        }
        if (command == CMD_SPI_TXFER) {
            static constexpr std::uint8_t kEngine[] = {
                SPI_ENGINE_DONE, SPI_ENGINE_BUSY, SPI_ENGINE_DONE_ALT, 0x00, 0x40, 0x11};
            answer[3] = kEngine[in_.Byte() % (sizeof kEngine)];
        } else {
            answer[3] = in_.Byte();
        }
        // The remainder is 0 to 60, so `filled` is 4 to 64 and stays within the answer. Bytes
        // beyond it remain zero.
        const std::size_t filled = 4 + in_.Byte() % 61;
        for (std::size_t i = 4; i < filled; ++i) {
            answer[i] = in_.Byte();
        }
    }
    // This comes after both kinds of answer, so a forced size also overrides random bytes. The low
    // byte goes first: 400 is 0x0190 and is stored as 0x90, 0x01.
    if (forcedTxferSize_ && lastRequest_[0] == CMD_GET_SPI_SETTINGS) {
        answer[18] = static_cast<std::uint8_t>(*forcedTxferSize_ & 0xFF);
        answer[19] = static_cast<std::uint8_t>(*forcedTxferSize_ >> 8);
    }
    report[0] = (mode & 0x40) != 0 ? in_.Byte() : 0;  // report ID, dropped by the library
    std::copy(answer.begin(), answer.end(), report.begin() + kIdBytes);
}

HidHost::Outcome FuzzHost::Read(Handle handle, Report& report, unsigned timeoutMs) {
    Use(handle, Access::Read, "read");
    ++calls_;
    if (timeoutMs != kTimeoutMs) {
        Fail("read time-out other than 1000 ms");
    }
    const Outcome outcome = DrawOutcome();
    if (outcome == Outcome::Completed) {
        BuildAnswer(report);
    } else {
        // Scribble over the buffer: a failed read's bytes must never be taken for an answer.
        report.fill(0xEE);
    }
    return outcome;
}

void FuzzHost::Close(Handle handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        Fail("close of a handle the host never gave out");
    }
    if (!it->second.open) {
        Fail("handle closed twice");
    }
    // The entry is marked, not erased, so that a second close is told apart from a handle that was
    // never given out.
    it->second.open = false;
}

// Returning at once keeps the library's waits from slowing the run.
void FuzzHost::SleepMs(unsigned) {}

}  // namespace Tarvik::Fuzz
