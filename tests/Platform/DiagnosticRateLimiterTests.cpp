// The diagnostics limiter on its own, with a clock the test moves: records that stand for several
// events, an interval of the owner's choosing, and when the events held back may be told.

#include "Platform/Logging/DiagnosticRateLimiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

TEST(DiagnosticRateLimiter, CountsWhatEachRecordStandsForAndSaysWhenTheHeldBackMayBeTold) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    constexpr auto kInterval = std::chrono::seconds(10);
    DiagnosticRateLimiter limiter([&] { return now; }, 1, kInterval);
    constexpr const char* kKind = "Dropped";

    EXPECT_EQ(limiter.heldBackUntil(kKind), std::nullopt);  // a kind never seen holds nothing back
    EXPECT_EQ(limiter.admit(kKind, 7), std::optional<std::uint64_t>(0));
    EXPECT_EQ(limiter.heldBackUntil(kKind), std::nullopt);  // told, nothing held back

    // Within the interval: held back, with every event each record stood for.
    const auto first = now;
    now += std::chrono::seconds(3);
    EXPECT_EQ(limiter.admit(kKind, 5), std::nullopt);
    now += std::chrono::seconds(3);
    EXPECT_EQ(limiter.admit(kKind, 4), std::nullopt);
    EXPECT_EQ(limiter.admit(kKind, 0), std::nullopt);
    EXPECT_EQ(limiter.heldBackUntil(kKind), first + kInterval);

    // Once it may: a record for those held back alone tells all nine, and starts the interval again.
    now = first + kInterval;
    EXPECT_EQ(limiter.admit(kKind, 0), std::optional<std::uint64_t>(9));
    EXPECT_EQ(limiter.heldBackUntil(kKind), std::nullopt);
    now += kInterval - std::chrono::seconds(1);
    EXPECT_EQ(limiter.admit(kKind, 2), std::nullopt);
    EXPECT_EQ(limiter.heldBackUntil(kKind), first + 2 * kInterval);
    // A later record with events of its own tells them with those held back.
    now += std::chrono::hours(1);
    EXPECT_EQ(limiter.admit(kKind, 3), std::optional<std::uint64_t>(2));

    // Each kind keeps its own count; the default stands for one event.
    EXPECT_EQ(limiter.admit("Other"), std::optional<std::uint64_t>(0));
    EXPECT_EQ(limiter.admit("Other"), std::nullopt);
    EXPECT_EQ(limiter.heldBackUntil("Other"), now + kInterval);
    EXPECT_EQ(limiter.heldBackUntil(kKind), std::nullopt);
}

}  // namespace
