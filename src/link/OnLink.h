// How a public operation runs: under its link's lock for its whole run, with the link handed to
// the operation's one body (a function NameOp(DevCom&, arguments...)). The described classes run
// on the process-wide link; the public classes that hold a link of their own hand theirs.
#pragma once

#include "link/DevCom.h"

#include <tarvik/Protocol.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Tarvik {
class Bridge;
class DevFunctions;
class DevSettings;
}  // namespace Tarvik

namespace Tarvik::detail {

template <typename Op, typename... Args>
auto OnLink(DevCom& link, Op op, Args&&... args) {
    const LinkLock lock(link);
    return op(link, std::forward<Args>(args)...);
}

// The process-wide link's form.
template <typename Op, typename... Args>
auto OnDefault(Op op, Args&&... args) {
    return OnLink(DefaultLink(), op, std::forward<Args>(args)...);
}

// The link a public object's operations run on; null when it has none (a closed object).
inline DevCom* LinkOf(const DevFunctions*) { return &DefaultLink(); }
inline DevCom* LinkOf(const DevSettings*) { return &DefaultLink(); }
DevCom* LinkOf(const Bridge* bridge);  // src/bridge/Bridge.cpp

// What an operation returns without a link: no chip can be reached.
template <typename Result>
Result Unreachable() {
    if constexpr (std::is_same_v<Result, bool>) {
        return false;
    } else if constexpr (!std::is_void_v<Result>) {
        return static_cast<Result>(ERR_REPORT_WRITE);
    }
}

// `op` bound to `link`: called with the operation's arguments, it runs under the link's lock.
template <typename Op>
auto Runner(DevCom* link, Op op) {
    return [link, op](auto&&... args) {
        using Result = decltype(op(*link, std::forward<decltype(args)>(args)...));
        if (link == nullptr) {
            return Unreachable<Result>();
        }
        return OnLink(*link, op, std::forward<decltype(args)>(args)...);
    };
}

}  // namespace Tarvik::detail

// Defines Class::Name(Params) as a run of detail::NameOp on the object's link. A source file
// lists its operations once, as OP(Result, Name, (Params), (Args)) rows of a table, and hands
// the table this for each class that offers them.
#define TARVIK_LINK_OPERATION(Class, Result, Name, Params, Args)        \
    Result Class::Name Params {                                         \
        /* Args is the parenthesised argument list itself. */           \
        return ::Tarvik::detail::Runner(::Tarvik::detail::LinkOf(this), \
                                        ::Tarvik::detail::Name##Op)     \
            Args; /* NOLINT(bugprone-macro-parentheses) */              \
    }

// The tables' forms for the described classes.
#define TARVIK_ON_DEV_FUNCTIONS(...) TARVIK_LINK_OPERATION(DevFunctions, __VA_ARGS__)
#define TARVIK_ON_DEV_SETTINGS(...) TARVIK_LINK_OPERATION(DevSettings, __VA_ARGS__)
// And for Bridge (<tarvik/Bridge.h>), which offers the same operations on a link of its own.
#define TARVIK_ON_BRIDGE(...) TARVIK_LINK_OPERATION(Bridge, __VA_ARGS__)
