// The version the library was built as, from the same generated header its users compile with.
#include <tarvik/Version.h>

namespace Tarvik {

const char* LibraryVersion() { return TARVIK_VERSION_STRING; }

int LibraryVersionNumber() { return TARVIK_VERSION_NUMBER; }

}  // namespace Tarvik
