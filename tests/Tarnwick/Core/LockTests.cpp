/*
 * Checks that the mutex wrapper excludes other threads, and that misuse ends the process with a
 * message naming the pthread call that failed.
 */
#include "Tarnwick/Core/Lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(Lock, SerialisesThreads) {
    Lock lock;
    long counter = 0;  // unguarded on purpose: the sanitizer build would flag a missing exclusion
    std::vector<std::thread> threads;
    // Four threads add 10000 each, so a lost update would leave the sum below 40000.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard guard(lock);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 40000);

    // Another thread can take it once released.
    lock.lock();
    lock.unlock();
    std::thread([&] {
        lock.lock();
        lock.unlock();
    }).join();
}

TEST(LockDeathTest, MisuseIsFatal) {
    // The threadsafe style runs each dying statement in a freshly started process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Lock lock;
            lock.lock();
            lock.lock();
        },
        "Fatal error: Lock: pthread_mutex_lock failed");
    // The lock belongs to the thread that took it; a release from another one is refused.
    EXPECT_DEATH(
        {
            Lock lock;
            lock.lock();
            std::thread([&] { lock.unlock(); }).join();
        },
        "Fatal error: Lock: pthread_mutex_unlock failed");
    EXPECT_DEATH(
        {
            Lock lock;
            lock.unlock();
        },
        "Fatal error: Lock: pthread_mutex_unlock failed");
    // Dies at the closing brace, where the destructor meets a mutex still held.
    EXPECT_DEATH(
        {
            Lock lock;
            lock.lock();
        },
        "Fatal error: Lock: pthread_mutex_destroy failed");
}

}  // namespace
