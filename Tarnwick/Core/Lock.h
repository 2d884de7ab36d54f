#pragma once
// Lock: a plain, non-recursive mutual-exclusion lock of the error-checking kind. Every misuse
// (locking twice on one thread, unlocking from a thread that does not hold it, destroying it while
// held) ends the program, so a locking mistake shows up at once instead of as a rare deadlock.
// `lock()`/`unlock()` make it usable with std::lock_guard and std::unique_lock.

#include <pthread.h>

#include <memory>

class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock();
    void unlock();

private:
    // On the heap so the mutex never moves once initialised.
    std::unique_ptr<pthread_mutex_t> mutex_;
};
