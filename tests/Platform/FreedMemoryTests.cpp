#include "Platform/Core/FreedMemory.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// A burst of asks from two threads makes one trim, off the asking threads; the asks after it has
// started make one more, an interval after it started.
TEST(FreedMemoryReturner, TrimsOnceABurstAndOnceMoreAnIntervalLater) {
    constexpr auto interval = 300ms;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::steady_clock::time_point> trims;
    std::vector<std::thread::id> threads;
    auto returner = std::make_shared<FreedMemoryReturner>(
        [&] {
            std::unique_lock lock(mutex);
            trims.push_back(std::chrono::steady_clock::now());
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        },
        interval, DispatchQueue::global(QualityOfService::background));
    const auto waitFor = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return trims.size() >= count; });
    };

    std::thread other([&] {
        for (int i = 0; i < 1000; ++i) returner->request();
    });
    for (int i = 0; i < 1000; ++i) returner->request();
    other.join();
    ASSERT_TRUE(waitFor(1));
    for (int i = 0; i < 1000; ++i) returner->request();
    ASSERT_TRUE(waitFor(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(trims.size(), 2u);
    // The first trim's time is taken a moment after the one its wait is counted from.
    EXPECT_GE(trims[1] - trims[0], interval * 9 / 10);
    for (const auto& thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}
