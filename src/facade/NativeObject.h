// The native object that a facade wrapper's call runs on.
#pragma once

#include <memory>

namespace Tarvik::detail {

// The wrapper's own native object while it is live; after Dispose a stand-in. The native
// classes hold no state, so any object of the class serves the call just as well.
template <typename Native>
Native& NativeObject(const std::unique_ptr<Native>& owned) {
    static Native standIn;
    return owned ? *owned : standIn;
}

}  // namespace Tarvik::detail
