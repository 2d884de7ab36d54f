/*
 * Wraps a pthread mutex so that each pthread call that can report misuse passes its result through
 * one check, which ends the program with the failed call's name.
 */
#include "Tarnwick/Core/Lock.h"

#include <cstring>
#include <string>

#include "Platform/Core/FatalError.h"

namespace {

// The pthread functions return their error number instead of setting errno, so the result itself
// goes to strerror.
void checkResult(int result, const char* operation) {
    if (result != 0) fatalError(std::string("Lock: ") + operation + " failed: " + std::strerror(result));
}

}  // namespace

Lock::Lock() : mutex_(std::make_unique<pthread_mutex_t>()) {
    pthread_mutexattr_t attributes;
    checkResult(pthread_mutexattr_init(&attributes), "pthread_mutexattr_init");
    // Relocking then returns EDEADLK and a foreign unlock EPERM, which checkResult can catch.
    checkResult(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK), "pthread_mutexattr_settype");
    checkResult(pthread_mutex_init(mutex_.get(), &attributes), "pthread_mutex_init");
    pthread_mutexattr_destroy(&attributes);
}

Lock::~Lock() { checkResult(pthread_mutex_destroy(mutex_.get()), "pthread_mutex_destroy"); }

void Lock::lock() { checkResult(pthread_mutex_lock(mutex_.get()), "pthread_mutex_lock"); }

void Lock::unlock() { checkResult(pthread_mutex_unlock(mutex_.get()), "pthread_mutex_unlock"); }
