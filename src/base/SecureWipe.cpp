/*
 * Zeroes the caller's buffer byte by byte; size 0 writes nothing.
 */
#include "base/SecureWipe.h"

#include <cstdint>

namespace Tarvik::detail {

void SecureWipe(void* data, std::size_t size) {
    // Volatile stores must be kept even if nothing reads the buffer again.
    volatile auto* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

}  // namespace Tarvik::detail
