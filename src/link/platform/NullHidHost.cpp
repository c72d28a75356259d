// A host without HID interfaces, for targets that have no backend: discovery finds nothing and
// every exchange fails with ERR_REPORT_WRITE.
#include "link/platform/SystemHost.h"

namespace Tarvik::detail {

namespace {
class NullHidHost final : public HidHost {
public:
    std::vector<Interface> ListHidInterfaces() override { return {}; }
    Handle Open(const std::u16string&, Access) override { return kInvalidHandle; }
    Outcome Write(Handle, const Report&, unsigned) override { return Outcome::Failed; }
    Outcome Read(Handle, Report&, unsigned) override { return Outcome::Failed; }
    void Close(Handle) override {}
    void SleepMs(unsigned) override {}
};
}  // namespace

HidHost& SystemHidHost() {
    static HidHost* host = new NullHidHost();
    return *host;
}

}  // namespace Tarvik::detail
