// The fuzzer's input as a stream of decisions. Once it runs dry every draw yields zero and
// Exhausted() turns true, so that the host and the driver end their work deterministically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tarvik::Fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Exhausted() const { return pos_ >= size_; }

    std::uint8_t Byte() {
        if (pos_ >= size_) {
            return 0;
        }
        return data_[pos_++];
    }
    std::uint16_t U16() {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    std::uint32_t U32() {
        const std::uint32_t low = U16();
        return low | (static_cast<std::uint32_t>(U16()) << 16);
    }
    int Int() { return static_cast<int>(U32()); }
    bool Bool() { return (Byte() & 1) != 0; }
    // A value below `bound` (bound > 0).
    unsigned Below(unsigned bound) { return Byte() % bound; }

    // A small signed number near the interesting range of selectors and modes (-2 to 9), or
    // now and then any 32-bit value.
    int SmallInt() {
        const std::uint8_t b = Byte();
        if (b >= 240) {
            return Int();
        }
        return static_cast<int>(b % 12) - 2;
    }

    // Printable ASCII text of up to `maxLength` characters.
    std::string Ascii(std::size_t maxLength) {
        const std::size_t n = Byte() % (maxLength + 1);
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            text.push_back(static_cast<char>(0x21 + Byte() % 0x5E));
        }
        return text;
    }

    // UTF-16 text of up to `maxLength` units: mostly ASCII, with characters from other planes,
    // lone surrogates and embedded zeros among them.
    std::u16string Wide(std::size_t maxLength) {
        const std::size_t n = Byte() % (maxLength + 1);
        std::u16string text;
        while (text.size() < n) {
            const std::uint8_t kind = Byte();
            if (kind < 200) {
                text.push_back(static_cast<char16_t>(0x20 + kind % 0x5F));
            } else if (kind < 220) {
                text.push_back(static_cast<char16_t>(0xD83D));  // a pair outside the BMP
                text.push_back(static_cast<char16_t>(0xDE00 + kind % 0x40));
            } else if (kind < 235) {
                text.push_back(static_cast<char16_t>(0xD800 + U16() % 0x800));  // lone surrogate
            } else if (kind < 245) {
                text.push_back(static_cast<char16_t>(U16()));
            } else {
                text.push_back(u'\x00e9');
            }
        }
        text.resize(n);
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace Tarvik::Fuzz
