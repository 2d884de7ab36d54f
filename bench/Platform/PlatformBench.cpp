// Costs of the platform layer's hot paths: queue hand-offs and filtered-out log calls.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Times small operations one at a time: handing blocks to a serial queue and waiting for the last,
// a synchronous call on an idle concurrent queue, and a debug message under a capture set to info.
void BM_SerialQueueAsync(benchmark::State& state) {
    auto queue = DispatchQueue::create("bench.serial");
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DispatchSemaphore done;
        for (int i = 1; i < batch; ++i) queue->async([] {});
        // The serial queue runs blocks in order, so this last signal means the whole batch has
        // run. With a batch of 1 it is the only block, which measures a single round trip.
        queue->async([&] { done.signal(); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SerialQueueAsync)->Arg(1)->Arg(1000);

void BM_SyncOnIdleQueue(benchmark::State& state) {
    auto queue = DispatchQueue::create("bench.sync", DispatchQueue::Attributes::concurrent);
    int value = 0;
    for (auto _ : state) benchmark::DoNotOptimize(queue->sync([&] { return ++value; }));
}
BENCHMARK(BM_SyncOnIdleQueue);

void BM_FilteredDebugLog(benchmark::State& state) {
    ScopedLogCapture capture(LogLevel::info);
    Logger logger("bench.logging");
    int frame = 0;
    for (auto _ : state) {
        // The entry is built inside a closure, so a filtered call can skip the string formatting.
        logger.debug([&] { return LogEntry{"Read reliable stream", {{"frame", std::to_string(++frame)}}}; });
    }
}
BENCHMARK(BM_FilteredDebugLog);

}  // namespace
