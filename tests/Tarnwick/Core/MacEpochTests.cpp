/*
 * Pins the 1904 epoch as an offset from the Unix epoch, and its address as shared between threads.
 */
#include "Tarnwick/Core/MacEpoch.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(MacEpoch, Is1904InUtcAndTheSameObjectForEveryThread) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(macEpoch().time_since_epoch()).count();
    EXPECT_EQ(seconds, -2'082'844'800LL);
    // 1904 to 1970 is 66 years with 17 leap days, 1904 and 1968 included.
    EXPECT_EQ(seconds, -((66LL * 365 + 17) * 86400));
    const std::chrono::system_clock::time_point* seen[2] = {};
    std::thread a([&] { seen[0] = &macEpoch(); });
    std::thread b([&] { seen[1] = &macEpoch(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
}
}  // namespace
