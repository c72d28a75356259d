// With TARVIK_HOST=hidapi the system's own host is the hidapi backend.
#include "link/platform/HidapiHidHost.h"
#include "link/platform/SystemHost.h"

namespace Tarvik::detail {

namespace {
HidapiHidHost& TheHidapiHost() {
    static HidapiHidHost* host = new HidapiHidHost();
    return *host;
}
}  // namespace

HidHost& SystemHidHost() { return TheHidapiHost(); }

}  // namespace Tarvik::detail
