// Names and one-line meanings of the library's return codes, for messages in tools, bindings
// and applications.
#pragma once

#include <tarvik/Export.h>

#include <span>

namespace Tarvik {

struct ReturnCodeInfo {
    int code;
    const char* name;     // e.g. "ERR_PASSWD_REQUIRED"
    const char* meaning;  // one line, lower case, no final stop
    const char* hint;     // what to do next, or an empty string
};

// Every return code the library produces, 0 first, then in descending order.
TARVIK_API std::span<const ReturnCodeInfo> ReturnCodes();

// The entry for `code`, or null when it is not a return code (a value or a chip status byte).
TARVIK_API const ReturnCodeInfo* DescribeReturnCode(int code);

}  // namespace Tarvik
