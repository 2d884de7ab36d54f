// Linked into every fuzz target: a target runs its code on millions of inputs, and a diagnostic
// line per input would fill the disk in minutes and slow the run down. Only what would be a real
// alarm (critical) reaches standard error, where libFuzzer reports too; standard output, where a
// few readers print the bytes of a segment they could not finish, goes nowhere.

#include "Platform/Logging/Logging.h"

#include <cstdio>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LoggingSystem::bootstrap([](const std::string&) { return std::make_shared<StderrLogHandler>(LogLevel::critical); });
    // Should /dev/null not open, standard output stays as it is; the run goes on.
    (void)std::freopen("/dev/null", "w", stdout);
    return 0;
}
