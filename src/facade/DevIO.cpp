// DevIO bundles one wrapper per native class.
#include <tarvik/DevIO.h>

namespace Tarvik {

// Settings first: its native object is the one that initialises the device link for the IDs,
// and the other two wrappers come into being on a link that is already set up.
DevIO::DevIO(std::uint32_t vendorID, std::uint32_t productID) {
    Settings = std::make_shared<DevSettings_M>(vendorID, productID);
    Functions = std::make_shared<DevFunctions_M>();
    Special = std::make_shared<DevSpecial_M>();
}

void DevIO::Dispose() {}

}  // namespace Tarvik
