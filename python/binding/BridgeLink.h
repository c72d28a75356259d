// A Device's own link: one Bridge, the scope its calls run in, and the host it talks through.
// Each tarvik.Device owns one (tarvik._tarvik._Bridge), so that Devices never take turns on the
// process-wide link and threads on different Devices run at the same time.
#pragma once

#include "Convert.h"

#include <tarvik/Bridge.h>
#include <tarvik/HidHost.h>

#include <memory>
#include <type_traits>

namespace Tarvik::Py {

struct BridgeLink {
    BridgeLink() = default;
    BridgeLink(const BridgeLink&) = delete;
    BridgeLink& operator=(const BridgeLink&) = delete;

    CallScope scope;
    Tarvik::Bridge bridge;
    // The host it opens on: the one in use when it was made, for every open from then on, kept
    // for as long as the Bridge may use it. Null: the system's own.
    std::shared_ptr<Tarvik::HidHost> host = HostInUse();
};

// A new link (not open) as Python holds it: when Python lets go of it, its Bridge is closed as
// one call in its scope. Until then the interpreter's end closes it (see CloseBridgesAtExit).
std::shared_ptr<BridgeLink> MakeBridgeLink();
// Closes every link's Bridge and lets go of its host: before the interpreter ends.
void CloseBridgesAtExit();

// Before each call on a Bridge: it takes the process's SPI choices (<tarvik/ext/SpiPacing.h>),
// so that tarvik.set_spi_poll_policy and set_spi_sized_transfer hold for Devices too.
void FollowProcessChoices(Tarvik::Bridge& bridge);
// After each: its open error is the one tarvik.last_open_error() tells, until a call on the
// process-wide link (NoteProcessLinkCall) or on another Bridge.
void NoteOpenError(const Tarvik::Bridge& bridge);
void NoteProcessLinkCall();
// Why the most recent open or claim of the link that the module used last failed.
int LastOpenErrorOfTheModule();

// Runs `call` as one library call on the link (without raising a held callback error).
template <typename Call>
auto RunOn(BridgeLink& link, Call&& call) {
    const LibraryCall exclusive(&link.scope);
    FollowProcessChoices(link.bridge);
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        NoteOpenError(link.bridge);
    } else {
        auto result = call();
        NoteOpenError(link.bridge);
        return result;
    }
}

// The same, then raises a held callback error, if any.
template <typename Call>
auto SerialisedOn(BridgeLink& link, Call&& call) {
    if constexpr (std::is_void_v<decltype(call())>) {
        RunOn(link, call);
        RaiseHeldCallbackError();
    } else {
        auto result = RunOn(link, call);
        RaiseHeldCallbackError();
        return result;
    }
}

}  // namespace Tarvik::Py
