/// @file
/// Symbol visibility of the public API. The shared library exports only what carries TARVIK_API.
#pragma once

/// @def TARVIK_API
/// Marks a class or function of the public API: exported from the shared library, imported by
/// its users on Windows, plain in a static build.

#if defined(TARVIK_STATIC)
#define TARVIK_API
#elif defined(_WIN32)
#if defined(TARVIK_BUILDING)
#define TARVIK_API __declspec(dllexport)
#else
#define TARVIK_API __declspec(dllimport)
#endif
#else
#define TARVIK_API __attribute__((visibility("default")))
#endif

/// @def TARVIK_INTERFACE_API
/// Marks a class whose members are all inline or abstract (the host seam): nothing to export
/// from the DLL, and importing it would make its constants DLL data that no DLL holds. On other
/// systems it keeps default visibility, so that its type is one across the library's boundary.
#if defined(_WIN32) || defined(TARVIK_STATIC)
#define TARVIK_INTERFACE_API
#else
#define TARVIK_INTERFACE_API __attribute__((visibility("default")))
#endif
