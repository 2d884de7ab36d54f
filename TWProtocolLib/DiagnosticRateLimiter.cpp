/*
 * Runs one token bucket per key, created full on first sight and refilled when a record asks for
 * admission, so no timer is needed.
 */
#include "TWProtocolLib/DiagnosticRateLimiter.h"

#include <algorithm>
#include <utility>

std::optional<std::uint64_t> DiagnosticRateLimiter::admit(std::string_view key) {
    const auto now = clock_();
    auto kind = std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.key == key; });
    if (kind == kinds_.end()) {
        kinds_.push_back(Kind{key, burst_, now, 0});
        kind = kinds_.end() - 1;
    } else if (kind->tokens < burst_ && now - kind->lastRefill >= kRefillInterval) {
        const auto earned = (now - kind->lastRefill) / kRefillInterval;
        kind->tokens = static_cast<int>(std::min<decltype(earned)>(burst_, kind->tokens + earned));
        // Advances by whole intervals, not to now, so the remainder still counts: after 2.4
        // seconds two tokens are earned and 0.4 seconds carry over, unless the bucket is full.
        kind->lastRefill += earned * kRefillInterval;
    }
    if (kind->tokens == 0) {
        ++kind->suppressed;
        return std::nullopt;
    }
    if (kind->tokens == burst_) kind->lastRefill = now;  // a full bucket starts its refill clock afresh
    --kind->tokens;
    return std::exchange(kind->suppressed, 0);
}
