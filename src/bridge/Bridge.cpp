// A Bridge: one chip's own link, opened on one path. Its operations are the described classes'
// own bodies, run on this link (each source file's table lists them for both); here are the
// listing, the opening and the closing.
#include "link/HostSelection.h"
#include "link/OnLink.h"

#include <tarvik/Bridge.h>
#include <tarvik/HidHost.h>
#include <tarvik/Protocol.h>

#include <new>
#include <utility>

namespace Tarvik {

namespace detail {

struct BridgeAccess {
    static DevCom* Link(const Bridge& bridge) { return bridge.link_.get(); }
};

DevCom* LinkOf(const Bridge* bridge) { return BridgeAccess::Link(*bridge); }

namespace {

// The host given, or the one the process uses now; read without the process-wide link's lock,
// so that opening a Bridge never waits for an operation on that link.
HidHost& HostFor(HidHost* host) { return host != nullptr ? *host : LinkHost(); }

// The result of an open that did not connect.
int OpenFailure(int error) {
    switch (ClassifyOpenError(error)) {
    case OpenErrorKind::InUse:
        return ERR_DEV_IN_USE;
    case OpenErrorKind::None:
    case OpenErrorKind::Missing:
        return ERR_DEV_NOT_PRESENT;
    case OpenErrorKind::Denied:
    case OpenErrorKind::Other:
        break;
    }
    return ERR_DEV_OPEN;
}

// The serial number of a chip the host knows none for: read under a claim of its own, held for
// the read alone.
void ReadSerialUnderClaim(HidHost& host, BridgeListing& chip) {
    Bridge bridge;
    const int opened = bridge.Open(chip.path, &host);
    if (opened == ERR_DEV_IN_USE) {
        chip.inUse = true;
        return;
    }
    char16_t serial[65] = {};
    if (opened == SUCCESS && bridge.GetSerialNumber(serial) == SUCCESS) {
        chip.serial = serial;
    }
}

}  // namespace

}  // namespace detail

using detail::DevCom;
using detail::LinkLock;

Bridge::Bridge() noexcept = default;

Bridge::~Bridge() { Close(); }

Bridge::Bridge(Bridge&& other) noexcept
    : link_(std::move(other.link_)), openError_(std::exchange(other.openError_, 0)) {}

Bridge& Bridge::operator=(Bridge&& other) noexcept {
    if (this != &other) {
        Close();
        link_ = std::move(other.link_);
        openError_ = std::exchange(other.openError_, 0);
    }
    return *this;
}

int Bridge::List(std::uint32_t vendorID, std::uint32_t productID, std::vector<BridgeListing>& chips,
                 HidHost* host) {
    chips.clear();
    std::vector<std::u16string> paths;
    const int listed = ListPaths(vendorID, productID, paths, host);
    if (listed != SUCCESS) {
        return listed;
    }
    HidHost& use = detail::HostFor(host);
    try {
        for (std::u16string& path : paths) {
            BridgeListing chip;
            chip.path = std::move(path);
            if (!use.SerialNumber(chip.path, chip.serial)) {
                detail::ReadSerialUnderClaim(use, chip);
            }
            chips.push_back(std::move(chip));
        }
    } catch (...) {
        // A host that throws, or no memory left: the chips listed so far.
    }
    return SUCCESS;
}

int Bridge::ListPaths(std::uint32_t vendorID, std::uint32_t productID,
                      std::vector<std::u16string>& paths, HidHost* host) {
    paths.clear();
    if (vendorID > 0xFFFF || productID > 0xFFFF) {
        return ERR_PARAM_1;
    }
    paths = detail::MatchingPaths(detail::HostFor(host), vendorID, productID);
    return SUCCESS;
}

int Bridge::Open(const std::u16string& path, HidHost* host) {
    Close();
    openError_ = 0;
    if (path.empty() || path.size() >= detail::kPathUnits ||
        path.find(u'\0') != std::u16string::npos) {
        return ERR_DEV_NOT_PRESENT;
    }
    std::unique_ptr<DevCom> link(new (std::nothrow) DevCom(&detail::HostFor(host)));
    if (!link) {
        return ERR_DEV_OPEN;
    }
    {
        const LinkLock lock(*link);
        link->InitPath(path);
        if (!link->DiscoverDevices()) {
            openError_ = link->LastOpenError();
            link->CloseAll();
            return detail::OpenFailure(openError_);
        }
    }
    link_ = std::move(link);
    return SUCCESS;
}

int Bridge::OpenSerial(std::uint32_t vendorID, std::uint32_t productID,
                       const std::u16string& serial, HidHost* host) {
    Close();
    std::vector<BridgeListing> chips;
    const int listed = List(vendorID, productID, chips, host);
    if (listed != SUCCESS) {
        return listed;
    }
    const BridgeListing* found = nullptr;
    bool someInUse = false;
    for (const BridgeListing& chip : chips) {
        someInUse = someInUse || chip.inUse;
        if (chip.serial == serial) {
            if (found != nullptr) {
                return ERR_DEV_AMBIGUOUS;
            }
            found = &chip;
        }
    }
    if (found == nullptr) {
        // A chip whose serial number stayed unknown because it is held may be the one.
        return someInUse ? ERR_DEV_IN_USE : ERR_DEV_NOT_PRESENT;
    }
    return Open(found->path, host);
}

int Bridge::OpenIndex(std::uint32_t vendorID, std::uint32_t productID, int index, HidHost* host) {
    Close();
    std::vector<std::u16string> paths;
    const int listed = ListPaths(vendorID, productID, paths, host);
    if (listed != SUCCESS) {
        return listed;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= paths.size()) {
        return ERR_DEV_INDEX;
    }
    return Open(paths[static_cast<std::size_t>(index)], host);
}

void Bridge::Close() {
    if (link_) {
        {
            const LinkLock lock(*link_);
            link_->CloseAll();
        }
        link_.reset();
    }
}

bool Bridge::IsOpen() const { return link_ != nullptr; }

std::u16string Bridge::Path() const {
    if (!link_) {
        return {};
    }
    const LinkLock lock(*link_);
    try {
        return link_->SelectedPath();
    } catch (...) {
        return {};
    }
}

int Bridge::LastOpenError() const {
    if (!link_) {
        return openError_;
    }
    const LinkLock lock(*link_);
    return link_->LastOpenError();
}

int Bridge::SetSpiPollPolicy(Ext::SpiPollPolicy policy) {
    return link_ ? detail::SetSpiPollPolicyOf(*link_, policy) : ERR_REPORT_WRITE;
}

Ext::SpiPollPolicy Bridge::GetSpiPollPolicy() const {
    return link_ ? detail::GetSpiPollPolicyOf(*link_) : Ext::SpiPollPolicy::Described;
}

int Bridge::SetSpiSizedTransfer(bool allowed) {
    if (!link_) {
        return ERR_REPORT_WRITE;
    }
    link_->spi.sizedTransfer.store(allowed, std::memory_order_relaxed);
    return SUCCESS;
}

bool Bridge::GetSpiSizedTransfer() const {
    return link_ && link_->spi.sizedTransfer.load(std::memory_order_relaxed);
}

void Bridge::SleepMs(unsigned ms) {
    if (link_) {
        link_->Host().SleepMs(ms);
    }
}

}  // namespace Tarvik
