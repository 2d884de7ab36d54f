#include "Platform/Core/FatalError.h"

#include <cstdio>
#include <cstdlib>

void fatalError(const std::string& message, const char* file, int line) {
    // One fprintf so that concurrent fatal errors do not interleave mid-line.
    std::fprintf(stderr, "Fatal error: %s: file %s, line %d\n", message.c_str(), file ? file : "?", line);
    std::fflush(stderr);
    std::abort();
}
