#pragma once
// Keeps what a remote peer can make one stream log within bounds: each kind of diagnostic may
// write a short burst (kBurst records unless the owner says otherwise), then one record per refill
// interval; the records held back in between are counted and the next record written says how
// many there were.
//
// Not thread-safe: one limiter belongs to one stream and is used where the stream is parsed.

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

    explicit DiagnosticRateLimiter(Clock clock = &std::chrono::steady_clock::now, int burst = kBurst)
        : clock_(std::move(clock)), burst_(std::max(burst, 1)) {}

    // Whether a record of kind `key` may be written now. When it may, the answer is the number of
    // records of that kind held back since the last one written (usually 0); otherwise nothing,
    // and the record counts as held back. `key` must outlive the limiter (a string literal).
    std::optional<std::uint64_t> admit(std::string_view key);

private:
    struct Kind {
        std::string_view key;
        int tokens;
        std::chrono::steady_clock::time_point lastRefill;
        std::uint64_t suppressed;
    };
    Clock clock_;
    int burst_;
    std::vector<Kind> kinds_;
};
