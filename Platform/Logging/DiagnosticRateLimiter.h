#pragma once
// Keeps what a remote peer can make one stream log within bounds: each kind of diagnostic may
// write a short burst (kBurst records unless the owner says otherwise), then one record per refill
// interval (kRefillInterval unless the owner says otherwise); the records held back in between are
// counted and the next record written says how many there were. A record may stand for several
// events at once (a count of them), and the owner may ask when the ones held back can be told, so
// that they are told later even when no new event comes.
//
// Not thread-safe: one limiter belongs to one stream (or one owner, under its lock) and is used
// where that stream is handled. The program's own one, for lines that outside input can repeat
// whoever logs them, is behind Logger::throttled (Platform/Logging/Logging.h).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class DiagnosticRateLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int kBurst = 5;
    static constexpr std::chrono::steady_clock::duration kRefillInterval = std::chrono::seconds(1);

    explicit DiagnosticRateLimiter(Clock clock = &std::chrono::steady_clock::now, int burst = kBurst,
                                   std::chrono::steady_clock::duration refillInterval = kRefillInterval)
        : clock_(std::move(clock)), burst_(std::max(burst, 1)),
          refillInterval_(std::max(refillInterval, std::chrono::steady_clock::duration(1))) {}

    // Whether a record of kind `key` standing for `count` events (0: for those held back alone)
    // may be written now. When it may, the answer is the number of events of that kind held back
    // since the last record written (usually 0), and the record stands for those and its own
    // `count`; otherwise nothing, and its `count` events count as held back. `key` must outlive
    // the limiter (a string literal).
    std::optional<std::uint64_t> admit(std::string_view key, std::uint64_t count = 1);

    // When a record of kind `key` may next be written, if events of that kind are held back; none
    // when none are.
    std::optional<std::chrono::steady_clock::time_point> heldBackUntil(std::string_view key) const;

    // The events of kind `key` held back so far, which the caller tells now whether or not a
    // record may be written (at the end, so that no count is lost); none are held back after.
    std::uint64_t takeHeldBack(std::string_view key);

private:
    struct Kind {
        std::string_view key;
        int tokens;
        std::chrono::steady_clock::time_point lastRefill;
        std::uint64_t suppressed;
    };
    Clock clock_;
    int burst_;
    std::chrono::steady_clock::duration refillInterval_;
    std::vector<Kind> kinds_;
};
