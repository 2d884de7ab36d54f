// Cost of a cache hit: the concurrent lookup plus the queued recency update.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "RXCache/RXCache.h"

namespace {

constexpr int kKeys = 64;

// One cache shared by every benchmark thread, filled before the timing starts.
std::shared_ptr<RXCache<int, std::shared_ptr<const std::string>>> sharedCache;

void BM_CacheHit(benchmark::State& state) {
    if (state.thread_index() == 0) {
        sharedCache = std::make_shared<RXCache<int, std::shared_ptr<const std::string>>>(kKeys);
        for (int k = 0; k < kKeys; ++k)
            sharedCache->readThrough(k,
                                     [](int key) { return std::make_shared<const std::string>(std::to_string(key)); });
        sharedCache->barrier();
    }
    int key = state.thread_index();
    for (auto _ : state) {
        auto value = sharedCache->readThrough(key, [](int) -> std::shared_ptr<const std::string> { return nullptr; });
        benchmark::DoNotOptimize(value);
        key = (key + 7) % kKeys;
    }
    if (state.thread_index() == 0) {
        sharedCache->barrier();
        state.SetItemsProcessed(state.iterations() * state.threads());
    }
}
BENCHMARK(BM_CacheHit)->Threads(1)->Threads(4)->UseRealTime();

// The same hit on the most recently used key over and over.
void BM_CacheHitSameKey(benchmark::State& state) {
    RXCache<int, int> cache(16);
    cache.readThrough(1, [](int key) { return key; });
    cache.barrier();
    for (auto _ : state) benchmark::DoNotOptimize(cache.readThrough(1, [](int key) { return key; }));
    cache.barrier();
}
BENCHMARK(BM_CacheHitSameKey);

}  // namespace
