// The settings object itself: construction (which initialises the process-wide link), the
// release of the cached USB strings, and the connection query.
#include "link/OnLink.h"

#include <tarvik/Bridge.h>
#include <tarvik/DevSettings.h>

namespace Tarvik {

namespace detail {
namespace {
void InitLinkOp(DevCom& link, std::uint32_t vendorID, std::uint32_t productID) {
    link.InitLink(vendorID, productID);
    // A string still cached from before is released rather than dropped.
    link.strings.ReleaseStrings();
}

void ReleaseStringsOp(DevCom& link) { link.strings.ReleaseStrings(); }

bool GetConnectionStatusOp(DevCom& link) { return link.DiscoverDevices(); }
}  // namespace
}  // namespace detail

DevSettings::DevSettings() = default;

DevSettings::DevSettings(std::uint32_t vendorID, std::uint32_t productID) {
    detail::OnDefault(detail::InitLinkOp, vendorID, productID);
}

DevSettings::~DevSettings() { detail::OnDefault(detail::ReleaseStringsOp); }

void DevSettings::DllCleanUp() { detail::OnDefault(detail::ReleaseStringsOp); }

#define CONNECTION_OPERATIONS(OP) OP(bool, GetConnectionStatus, (), ())

CONNECTION_OPERATIONS(TARVIK_ON_DEV_SETTINGS)
CONNECTION_OPERATIONS(TARVIK_ON_BRIDGE)

}  // namespace Tarvik
