#pragma once
// How many runs a benchmark makes when it fixes the count itself (a latency's median and 99th
// percentile want a set number of samples). CI runs every benchmark program once, briefly, to
// prove that it builds, runs and ends (bench/CMakeLists.txt); it sets TW_BENCH_QUICK, and such a
// benchmark then takes a few samples instead of its full count. Figures come from scripts/bench.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

namespace benchruns {

inline bool quick() {
    const char* value = std::getenv("TW_BENCH_QUICK");
    return value && std::string_view(value) != "" && std::string_view(value) != "0";
}

inline benchmark::IterationCount fixedIterations(benchmark::IterationCount count) {
    constexpr benchmark::IterationCount kQuick = 10;
    return quick() && count > kQuick ? kQuick : count;
}

}  // namespace benchruns
