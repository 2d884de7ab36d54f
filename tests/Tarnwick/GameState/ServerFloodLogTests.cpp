// The lines a server's frames can make the game state log, each repeated in every frame: the
// program's throttle writes a burst of each and then one a second, and that one counts what it
// held back.
#include <gtest/gtest.h>

#include "GameStateTestSupport.h"
#include "Platform/Logging/Logging.h"

#include <atomic>
#include <chrono>

namespace {

struct FloodCase {
    const char* logged;  // the message that the segment makes the step log once
    TextSegment segment;
};

TEST(ServerFloodLog, EachLineAFrameCanRepeatIsWrittenAsABurstThenWithItsCount) {
    TextSegment missingItem;
    missingItem.inventory = {InventoryPacket::remove{99, std::nullopt}};
    const std::vector<FloodCase> cases{
        {"Unhandled BE-SHARE message", textLines({"¬be¬sh¬pnAlice¬pn"})},
        {"Unhandled SHARE message", textLines({"¬shSomething new about ¬pnAlice¬pn."})},
        {"Unrecognized message format", textLines({"¬sh¬pnAlice¬pn\tis sharing experiences with you."})},
        {"Unrecognized fallen message tag", textLines({"¬hf¬pnCarol¬pn fell ¬xxoddly¬xx."})},
        {"Unexpected info message tag", textLines({"¬in¬pnAlice¬pn ¬cnB¬cn ¬lolost¬lo"})},
        {"Can't remove inventory item from inventory because it's not in inventory", missingItem},
    };
    constexpr std::uint32_t kFrames = 300;
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.logged);
        // The throttle's clock, which only the test moves (its write of held-back counts may read
        // it from another thread).
        std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
        ScopedLogCapture capture(LogLevel::info, [&now] { return now.load(); });
        const auto lines = [&] {
            std::vector<LogRecord> found;
            for (const auto& record : capture.records())
                if (record.message == c.logged) found.push_back(record);
            return found;
        };
        StepHarness harness;
        for (std::uint32_t frame = 1; frame <= kFrames; ++frame) harness.stepTo(frame, {c.segment});
        EXPECT_EQ(lines().size(), std::size_t(DiagnosticRateLimiter::kBurst));
        // A second later the next frame's line is written, with the count of those held back.
        now = now.load() + DiagnosticRateLimiter::kRefillInterval;
        harness.stepTo(kFrames + 1, {c.segment});
        const auto all = lines();
        ASSERT_EQ(all.size(), std::size_t(DiagnosticRateLimiter::kBurst) + 1);
        EXPECT_EQ(all.back().metadata.at("suppressed"), std::to_string(kFrames - DiagnosticRateLimiter::kBurst));
    }
}

}  // namespace
