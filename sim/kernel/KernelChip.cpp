#include "KernelChip.h"

#include <algorithm>
#include <cstring>

namespace Tarvik::Sim {

namespace {

std::string Ascii(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) {
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

}  // namespace

std::optional<Report64> KernelChip::Answer(const std::uint8_t* request, std::size_t size) {
    ++requests_;
    Report64 in{};
    std::memcpy(in.data(), request, std::min(size, in.size()));
    Report64 answer;
    {
        std::lock_guard lock(mutex_);
        lastAnswer_ = chip_.Answer(in);
        if (wrongEcho_) {
            lastAnswer_[0] ^= 0x80;
        }
        answer = lastAnswer_;
    }
    if (!answering_) {
        return std::nullopt;
    }
    return answer;
}

Report64 KernelChip::LastAnswer() {
    std::lock_guard lock(mutex_);
    return lastAnswer_;
}

KernelChip::UsbStrings KernelChip::Strings() {
    std::lock_guard lock(mutex_);
    const ChipState& s = chip_.State();
    return {Ascii(s.manufacturer), Ascii(s.product), Ascii(s.serial)};
}

}  // namespace Tarvik::Sim
