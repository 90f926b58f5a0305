// G729A_ASSERT(condition) checks a precondition in every build, Release
// included, whatever NDEBUG says: an abort on a broken precondition is safer
// than undefined behaviour on hostile input, and the measured speeds include
// these checks.
#pragma once

// Prints the broken condition and where it is, then aborts. Defined once,
// out of line, so that no object (the one compiled for AVX among them) holds
// a copy of its own.
[[noreturn, gnu::cold]] void g729a_assertion_failed(const char *condition, const char *file, int line);

#define G729A_ASSERT(condition) \
    (static_cast<bool>(condition) ? void(0) : g729a_assertion_failed(#condition, __FILE__, __LINE__))
