// The host's narrow text in the tests' runs: UTF-8, or on Windows the ANSI code page, which the
// tests know as code page 1252 (the default of wine and of Western Windows). A test of narrow
// bytes skips on a Windows with another code page.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#define TARVIK_SKIP_UNLESS_KNOWN_NARROW_TEXT()                                \
    do {                                                                      \
        if (GetACP() != 1252) {                                               \
            GTEST_SKIP() << "narrow bytes are known for code page 1252 only"; \
        }                                                                     \
    } while (false)
#else
#define TARVIK_SKIP_UNLESS_KNOWN_NARROW_TEXT() \
    do {                                       \
    } while (false)
#endif
