/*
 * Keeps one token bucket per key in a vector searched in order: a record spends a token, or its
 * count joins the held-back total when none is left. That total leaves with the next admitted
 * record or through takeHeldBack, which spends no token.
 */
#include "Platform/Logging/DiagnosticRateLimiter.h"

#include <algorithm>
#include <utility>

std::optional<std::uint64_t> DiagnosticRateLimiter::admit(std::string_view key, std::uint64_t count) {
    const auto now = clock_();
    auto kind = std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.key == key; });
    if (kind == kinds_.end()) {
        kinds_.push_back(Kind{key, burst_, now, 0});
        kind = kinds_.end() - 1;
    } else if (kind->tokens < burst_ && now - kind->lastRefill >= refillInterval_) {
        const auto earned = (now - kind->lastRefill) / refillInterval_;
        kind->tokens = static_cast<int>(std::min<decltype(earned)>(burst_, kind->tokens + earned));
        // Moves on by whole intervals only, so time already waited is kept: with 1 s intervals,
        // 2.5 s on an empty bucket earns 2 tokens and leaves 0.5 s toward the third.
        kind->lastRefill += earned * refillInterval_;
    }
    if (kind->tokens == 0) {
        // A count of 0 leaves the total unchanged, so asking again does not inflate it.
        kind->suppressed += count;
        return std::nullopt;
    }
    if (kind->tokens == burst_) kind->lastRefill = now;  // a full bucket starts its refill clock afresh
    --kind->tokens;
    return std::exchange(kind->suppressed, 0);
}

std::optional<std::chrono::steady_clock::time_point> DiagnosticRateLimiter::heldBackUntil(std::string_view key) const {
    const auto kind = std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.key == key; });
    if (kind == kinds_.end() || kind->suppressed == 0) return std::nullopt;
    // Events are held back only while the bucket is empty; its next token comes one interval after
    // its last refill.
    return kind->lastRefill + refillInterval_;
}

std::uint64_t DiagnosticRateLimiter::takeHeldBack(std::string_view key) {
    const auto kind = std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.key == key; });
    return kind == kinds_.end() ? 0 : std::exchange(kind->suppressed, 0);
}
