// What the flash layer's interruption tests need beside the fixture: a host in front of the
// simulator that cuts the link after a given number of requests (as a killed process or a power
// cut leaves it), and a journal held in memory that a test can look into.
#pragma once

#include <tarvik/HidHost.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/sim/SimHost.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace Tarvik::Test {

// Passes everything to the simulator until the cut: from then on no request reaches the chip and
// every transfer reports the device gone, as for a process that was killed (the chip keeps
// whatever it was in) or a chip that lost power. Mend() lets the reports through again.
class CuttingHost final : public HidHost {
public:
    explicit CuttingHost(Sim::SimHost& sim) : sim_(sim) {}

    // The link is cut once `requests` more requests have reached the chip.
    void CutAfter(std::uint64_t requests) { left_ = requests; }
    void Mend() { left_ = kNever; }
    bool Cut() const { return left_ == 0; }
    // Requests that reached the chip since it was made.
    std::uint64_t Requests() const { return requests_; }
    // Called before each request goes to the chip, with the report.
    std::function<void(const Report&)> beforeRequest;
    // Called after each request that reached the chip, with its number (from 1).
    std::function<void(std::uint64_t)> afterRequest;

    std::vector<Interface> ListHidInterfaces() override {
        return Cut() ? std::vector<Interface>{} : sim_.ListHidInterfaces();
    }
    Handle Open(const std::u16string& path, Access access) override {
        return Cut() ? kInvalidHandle : sim_.Open(path, access);
    }
    Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) override {
        if (Cut()) {
            return Outcome::Gone;
        }
        if (beforeRequest) {
            beforeRequest(report);
        }
        const Outcome outcome = sim_.Write(handle, report, timeoutMs);
        ++requests_;
        if (left_ != kNever) {
            --left_;
        }
        if (afterRequest) {
            afterRequest(requests_);
        }
        return outcome;
    }
    Outcome Read(Handle handle, Report& report, unsigned timeoutMs) override {
        return Cut() ? Outcome::Gone : sim_.Read(handle, report, timeoutMs);
    }
    void Close(Handle handle) override { sim_.Close(handle); }
    void SleepMs(unsigned ms) override { sim_.SleepMs(ms); }
    bool Claim(Handle handle, const std::u16string& path) override {
        return sim_.Claim(handle, path);
    }
    int Drain(Handle handle, unsigned quietMs) override {
        return Cut() ? 0 : sim_.Drain(handle, quietMs);
    }
    int LastOpenError() const override { return sim_.LastOpenError(); }

private:
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    Sim::SimHost& sim_;
    std::uint64_t left_ = kNever;
    std::uint64_t requests_ = 0;
};

// A journal in memory, as durable as the test needs. `onStore` and `onRemove` run before the
// record changes, so that a test can check what the flash holds at those moments.
struct MemoryJournal {
    std::vector<std::uint8_t> record;
    int stores = 0;
    int removes = 0;
    int failStores = 0;  // the next stores that fail
    std::vector<SpiFlashJournalEntry> restored;
    std::function<void(const std::vector<std::uint8_t>&)> onStore;
    std::function<void()> onRemove;

    SpiFlashJournal Sink() {
        SpiFlashJournal sink;
        sink.store = [this](const std::vector<std::uint8_t>& bytes) {
            if (failStores > 0) {
                --failStores;
                return 28;  // ENOSPC
            }
            if (onStore) {
                onStore(bytes);
            }
            record = bytes;
            ++stores;
            return 0;
        };
        sink.load = [this](std::vector<std::uint8_t>& bytes) {
            bytes = record;
            return 0;
        };
        sink.remove = [this] {
            if (onRemove) {
                onRemove();
            }
            record.clear();
            ++removes;
            return 0;
        };
        sink.restored = [this](const SpiFlashJournalEntry& entry) { restored.push_back(entry); };
        return sink;
    }
};

}  // namespace Tarvik::Test
