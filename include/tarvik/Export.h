// Symbol visibility of the public API. The shared library exports only what carries TARVIK_API.
#pragma once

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
