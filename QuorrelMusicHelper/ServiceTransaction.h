#pragma once
// Work in progress that the service process must not end during (a song that sounds). The
// program waits for every open transaction before it leaves once its last client is gone.

#include <chrono>

namespace ServiceTransaction {
void begin();
void end();
int openCount();
// True when none is open, false when the time ran out first.
bool waitUntilNone(std::chrono::steady_clock::duration timeout);
}  // namespace ServiceTransaction
