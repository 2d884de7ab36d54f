// From SoundProxy::play in this process to the first sample of that sound in the output the
// sound helper renders (its loopback device, captured to a file), through the real helper
// process. Reports the median and the 99th percentile. The physical limit beside them is the
// helper's render block: output appears one block (64 frames at 44.1 kHz) at a time.

#include "HelperProtocols/SoundHelperProtocol.h"
#include "Tarnwick/Helpers/SoundProxy.h"
#include "bench/support/BenchRuns.h"
#include "tests/support/DataFileFixtures/SoundResourceBuilder.h"
#include "tests/support/SoundCapture/SoundCapture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace {

void PlayCallToFirstRenderedSample(benchmark::State& state) {
    char pattern[] = "/tmp/twbenchXXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    SoundCapture capture(folder / "capture.raw");
    ::setenv("TW_SOUND_HELPER_CAPTURE", capture.path().c_str(), 1);
    datafixtures::writeFile(folder / "TW_Sounds.twdata",
                            datafixtures::soundDataFile({{1, datafixtures::squareWaveSound(220)}}));
    TWSoundFile soundFile(std::make_shared<const TWFileCore>(folder / "TW_Sounds.twdata"));
    SoundProxy::Options options;
    options.endpoint = ServiceEndpoint::inFolder(SoundHelperProtocol::serviceName, folder / "run");
    options.helperProgram = TW_SOUND_HELPER_PROGRAM;
    auto proxy = SoundProxy::create(soundFile, {[] { return 1.0f; }, [] { return true; }}, options);
    if (!proxy || !proxy->loaded()) {
        state.SkipWithError("the sound helper did not load");
        return;
    }
    proxy->play(1, {1});  // the first play decodes the sound; later ones find it cached
    std::this_thread::sleep_for(100ms);

    std::vector<double> latencies;
    for (auto _ : state) {
        const std::size_t from = capture.sampleCount();
        const auto start = std::chrono::steady_clock::now();
        proxy->play(1, {1});
        const std::size_t at = capture.waitForSound(from, 0.01f, 2s);
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (at == std::numeric_limits<std::size_t>::max()) {
            state.SkipWithError("a played sound was never rendered");
            break;
        }
        state.SetIterationTime(elapsed);
        latencies.push_back(elapsed * 1000);
        std::this_thread::sleep_for(20ms);  // let the 10 ms sound end before the next
    }
    proxy.reset();
    ::unsetenv("TW_SOUND_HELPER_CAPTURE");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["limit_render_block_ms"] = 64.0 / 44100.0 * 1000;
}
BENCHMARK(PlayCallToFirstRenderedSample)
    ->UseManualTime()
    ->Iterations(benchruns::fixedIterations(200))
    ->Unit(benchmark::kMillisecond);

}  // namespace
