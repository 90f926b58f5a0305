#include "assertion.h"

#include <cstdio>
#include <cstdlib>

void g729a_assertion_failed(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::abort();
}
