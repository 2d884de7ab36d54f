#pragma once
// Puts a hot path's physical limit beside it in the same run: the benchmark times the plain work
// that bounds it (a memcpy of the same bytes, zlib's inflate in memory, ...) right there, and
// reports both rates, their ratio and the goal, which scripts/bench gathers into its summary:
//   counters "now" (the measured items per second), "limit" (the limit's items per second) and
//   "ratio" (measured / limit),
//   label "goal: ...; limit: ...".

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace benchlimit {

// Items per second of `work` (which handles `itemsPerCall` items a call), run for about
// `minimum` of wall time.
template <typename Work>
double itemsPerSecond(Work&& work, double itemsPerCall = 1.0,
                      std::chrono::nanoseconds minimum = std::chrono::milliseconds(200)) {
    using Clock = std::chrono::steady_clock;
    work();  // warm caches and lazy set-up
    std::size_t calls = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    do {
        for (int i = 0; i < 16; ++i) work();
        calls += 16;
        elapsed = Clock::now() - start;
    } while (elapsed < minimum);
    return static_cast<double>(calls) * itemsPerCall / std::chrono::duration<double>(elapsed).count();
}

// Reports the measured rate (items per second of the benchmark's own loop) beside the limit.
inline void report(benchmark::State& state, double measuredItemsPerSecond, double limitItemsPerSecond,
                   const std::string& goal, const std::string& limit) {
    state.counters["now"] = measuredItemsPerSecond;
    state.counters["limit"] = limitItemsPerSecond;
    state.counters["ratio"] = measuredItemsPerSecond / limitItemsPerSecond;
    state.SetLabel("goal: " + goal + "; limit: " + limit);
}

}  // namespace benchlimit
