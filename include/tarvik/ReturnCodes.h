/// @file
/// Names and one-line meanings of the library's return codes, for messages in tools, bindings
/// and applications.
#pragma once

#include <tarvik/Export.h>

#include <span>

namespace Tarvik {

/// One return code with its name and meaning.
struct ReturnCodeInfo {
    int code;             ///< The value, as <tarvik/Protocol.h> names it.
    const char* name;     ///< The name, e.g. "ERR_PASSWD_REQUIRED".
    const char* meaning;  ///< One line, lower case, no final stop.
    const char* hint;     ///< What to do next, or an empty string.
};

/// Every return code the library produces.
/// @return The table, 0 first, then in descending order; it lives as long as the library.
TARVIK_API std::span<const ReturnCodeInfo> ReturnCodes();

/// Looks up one return code.
/// @param code A result of a library operation.
/// @return The code's entry, or null when code is not a return code (a value or a chip status
///         byte).
TARVIK_API const ReturnCodeInfo* DescribeReturnCode(int code);

}  // namespace Tarvik
