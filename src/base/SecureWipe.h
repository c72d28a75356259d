// Clearing memory that held a secret (a password, a request that carried one).
#pragma once

#include <cstddef>

namespace Tarvik::detail {

// Overwrites `size` bytes at `data` with zeros so that the compiler cannot drop the stores.
void SecureWipe(void* data, std::size_t size);

}  // namespace Tarvik::detail
