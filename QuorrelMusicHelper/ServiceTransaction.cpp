/*
 * Counts open transactions under one mutex, and lets a waiting thread sleep until an end brings
 * the count to zero.
 */
#include "QuorrelMusicHelper/ServiceTransaction.h"

#include <condition_variable>
#include <mutex>

namespace {
std::mutex mutex;
std::condition_variable changed;
int open = 0;
}  // namespace

namespace ServiceTransaction {

void begin() {
    std::lock_guard lock(mutex);
    ++open;
}

void end() {
    std::lock_guard lock(mutex);
    // An end without a begin leaves zero, since waiters need exactly zero.
    if (open > 0) --open;
    changed.notify_all();
}

int openCount() {
    std::lock_guard lock(mutex);
    return open;
}

bool waitUntilNone(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [] { return open == 0; });
}

}  // namespace ServiceTransaction
