// tarvik._tarvik._Bridge: a Device's own link, with .Settings and .Functions, the views whose
// methods are the facade's (Methods.h) run on the Bridge; and the listings by which a Device
// finds its chip. The package's tarvik.Device is its one user.
#include "BridgeLink.h"

#include "Bindings.h"
#include "Convert.h"
#include "Methods.h"

#include <tarvik/Bridge.h>
#include <tarvik/HostDiagnostics.h>
#include <tarvik/ext/SpiPacing.h>

#include <atomic>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Py {

namespace {

using namespace pybind11::literals;

// The links Python holds; changed with the interpreter lock held.
std::set<BridgeLink*>& LiveLinks() {
    static std::set<BridgeLink*> links;
    return links;
}

// What tarvik.last_open_error() reads: whether a Bridge made the module's most recent call,
// and that Bridge's open error then.
std::atomic<bool> bridgeWasLast{false};
std::atomic<int> bridgeOpenError{0};

// The host a link opens or lists on: the one the module made current, else the system's own
// (never "whichever is current when the call runs", which may have changed since).
Tarvik::HidHost* HostOf(const std::shared_ptr<Tarvik::HidHost>& host) {
    return host ? host.get() : &SystemHost();
}

// The two views of a link, each with the methods of its facade class.
struct BridgeSettings {
    std::shared_ptr<BridgeLink> link;
};
struct BridgeFunctions {
    std::shared_ptr<BridgeLink> link;
};

// Runs listing(host) on the host in use, as a library call on no link.
template <typename Listing>
void ListOnHostInUse(Listing listing) {
    const std::shared_ptr<Tarvik::HidHost> host = HostInUse();
    const LibraryCall call(nullptr);
    listing(HostOf(host));
}

std::u16string PathFrom(const TextArg& path) {
    Tarvik::Text text = TextFrom(path.object, "path");
    if (!text) {
        throw py::type_error("path must be str");
    }
    return std::move(*text);
}

}  // namespace

std::shared_ptr<BridgeLink> MakeBridgeLink() {
    auto* link = new BridgeLink();
    LiveLinks().insert(link);
    return std::shared_ptr<BridgeLink>(link, [](BridgeLink* ended) {
        const py::gil_scoped_acquire python;
        Released(ended->scope, [ended] { ended->bridge.Close(); });
        LiveLinks().erase(ended);
        delete ended;
    });
}

void CloseBridgesAtExit() {
    for (BridgeLink* link : LiveLinks()) {
        Released(link->scope, [link] { link->bridge.Close(); });
        link->host.reset();
    }
}

void FollowProcessChoices(Tarvik::Bridge& bridge) {
    bridge.SetSpiPollPolicy(Tarvik::Ext::GetSpiPollPolicy());
    bridge.SetSpiSizedTransfer(Tarvik::Ext::GetSpiSizedTransfer());
}

void NoteOpenError(const Tarvik::Bridge& bridge) {
    bridgeOpenError.store(bridge.LastOpenError());
    bridgeWasLast.store(true);
}

void NoteProcessLinkCall() { bridgeWasLast.store(false); }

int LastOpenErrorOfTheModule() {
    if (bridgeWasLast.load()) {
        return bridgeOpenError.load();
    }
    return Serialised([] { return Tarvik::LastOpenError(); });
}

void BindBridge(py::module_& m) {
    py::class_<BridgeLink, std::shared_ptr<BridgeLink>> cls(
        m, "_Bridge",
        "A Device's own link to one chip (a Tarvik::Bridge): opened by path on the host in use "
        "when it was made, with .Settings and .Functions as the facade has them. Calls on one "
        "_Bridge run one at a time; calls on different ones at the same time.");
    // The views, as classes of their own inside _Bridge.
    py::class_<BridgeSettings> settings(cls, "_Settings",
                                        "The methods of DevSettings_M, on a Device's own Bridge.");
    BindSettingsMethods<OnDeviceBridge<BridgeSettings>>(settings);
    py::class_<BridgeFunctions> functions(
        cls, "_Functions", "The methods of DevFunctions_M, on a Device's own Bridge.");
    BindFunctionsMethods<OnDeviceBridge<BridgeFunctions>>(functions);
    cls.def(py::init(&MakeBridgeLink), "A link that is not open, on the host in use now.")
        .def(
            "open",
            [](BridgeLink& link, TextArg path) {
                const std::u16string where = PathFrom(path);
                return SerialisedOn(link,
                                    [&] { return link.bridge.Open(where, HostOf(link.host)); });
            },
            "path"_a, TARVIK_DOC(Bridge, Open))
        .def(
            "close", [](BridgeLink& link) { SerialisedOn(link, [&] { link.bridge.Close(); }); },
            TARVIK_DOC(Bridge, Close))
        .def(
            "last_open_error",
            [](BridgeLink& link) {
                return SerialisedOn(link, [&] { return link.bridge.LastOpenError(); });
            },
            TARVIK_DOC(Bridge, LastOpenError))
        .def_property_readonly(
            "Settings",
            [](const std::shared_ptr<BridgeLink>& link) { return BridgeSettings{link}; },
            "The methods of DevSettings_M on this link.")
        .def_property_readonly(
            "Functions",
            [](const std::shared_ptr<BridgeLink>& link) { return BridgeFunctions{link}; },
            "The methods of DevFunctions_M on this link.")
        .def_static(
            "chips",
            [](std::uint32_t vid, std::uint32_t pid) {
                std::vector<Tarvik::BridgeListing> chips;
                ListOnHostInUse(
                    [&](Tarvik::HidHost* host) { Tarvik::Bridge::List(vid, pid, chips, host); });
                py::list found;
                for (const Tarvik::BridgeListing& chip : chips) {
                    const bool known = !chip.inUse && !chip.serial.empty();
                    found.append(py::make_tuple(TextTo(chip.path),
                                                known ? TextTo(chip.serial) : py::none()));
                }
                return found;
            },
            "vid"_a, "pid"_a,
            "The chips with the IDs on the host in use, as (path, serial number or None), in "
            "discovery order (Tarvik::Bridge::List).")
        .def_static(
            "paths",
            [](std::uint32_t vid, std::uint32_t pid) {
                std::vector<std::u16string> paths;
                ListOnHostInUse([&](Tarvik::HidHost* host) {
                    Tarvik::Bridge::ListPaths(vid, pid, paths, host);
                });
                py::list found;
                for (const std::u16string& path : paths) {
                    found.append(TextTo(path));
                }
                return found;
            },
            "vid"_a, "pid"_a,
            "The paths of the chips with the IDs on the host in use, in discovery order; "
            "nothing is opened (Tarvik::Bridge::ListPaths).");
}

}  // namespace Tarvik::Py
