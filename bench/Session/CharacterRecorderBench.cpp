// The character-database recorder under a flood of frames that name new characters, as a hostile
// server can send them: eight full records a frame, every name new.
// - How fast the backlog drains into a real database file (on disk, with its journal and syncs):
//   rows a second, from letting the database go to the recorder having nothing left to write.
// - What a waiting character costs in memory (heap bytes, glibc's count of what is in use).
// - What a flood of long records (every text as long as a record may hold) leaves waiting while
//   the database is held: heap bytes, against the recorder's bound in bytes.

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Session/CharacterDatabaseRecorder.h"
#include "bench/support/BenchRuns.h"
#include "tests/Tarnwick/Session/CharacterFrames.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <thread>

namespace {

constexpr std::size_t kNamesPerFrame = 8;

// Frames naming `names` new characters in all.
std::vector<TWGameState> flood(std::size_t names) {
    std::vector<TWGameState> states;
    TWGameState previous{OnlineList()};
    for (std::size_t named = 0; named < names; named += kNamesPerFrame) {
        previous = characterframes::after(previous, characterframes::newNames("Stranger", named, kNamesPerFrame));
        states.push_back(previous);
    }
    return states;
}

// The database's queue held by a block until released, so that frames pile up in the recorder.
class Stall {
public:
    explicit Stall(CharacterDb& db) : gate_(std::make_shared<DispatchSemaphore>()) {
        db.queue()->async([gate = gate_] { gate->wait(); });
    }
    ~Stall() { release(); }
    void release() {
        if (!released_) gate_->signal();
        released_ = true;
    }

private:
    std::shared_ptr<DispatchSemaphore> gate_;
    bool released_ = false;
};

// Arg: the characters the flood names (within the recorder's bound on what waits).
void BM_RecorderDrainIntoFile(benchmark::State& state) {
    const auto names = static_cast<std::size_t>(benchruns::quick() ? 400 : state.range(0));
    TempFolder folder("tw-bench-");
    const auto frames = flood(names);
    std::size_t rows = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_shared<CharacterDb>(folder.path() / ("Drain" + std::to_string(++run) + ".sqlite"));
        CharacterDatabaseRecorder recorder([db] { return db; });
        Stall stall(*db);
        for (const auto& frame : frames) recorder.record(frame);
        state.ResumeTiming();
        stall.release();
        // Polled: the recorder tells no one when it is done, and a poll every 100 us is far finer
        // than a drain of thousands of rows.
        while (recorder.activity().draining) std::this_thread::sleep_for(std::chrono::microseconds(100));
        rows += names;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(rows));
    state.SetLabel("goal: at least 20,000 rows a second (eight new full records a frame, into a file on disk)");
}
BENCHMARK(BM_RecorderDrainIntoFile)
    ->Arg(8000)
    ->Iterations(benchruns::fixedIterations(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BytesPerWaitingCharacter(benchmark::State& state) {
    const std::size_t names = benchruns::quick() ? 400 : 8000;
    TempFolder folder("tw-bench-");
    const auto frames = flood(names);
    double bytes = 0;
    for (auto _ : state) {
        auto db = std::make_shared<CharacterDb>(folder.path() / "Waiting.sqlite");
        CharacterDatabaseRecorder recorder([db] { return db; });
        Stall stall(*db);
        const auto before = static_cast<double>(mallinfo2().uordblks);
        for (const auto& frame : frames) recorder.record(frame);
        const auto after = static_cast<double>(mallinfo2().uordblks);
        const auto waiting = recorder.activity().namesWaiting;
        bytes = waiting == 0 ? 0.0 : (after - before) / static_cast<double>(waiting);
        stall.release();
        while (recorder.activity().draining) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["bytes_per_item"] = bytes;
    state.SetLabel("goal: at most 2 kB a waiting character (the 10,000 the recorder keeps in 20 MB)");
}
BENCHMARK(BM_BytesPerWaitingCharacter)->Iterations(1)->Unit(benchmark::kMillisecond);

// A flood of long records (names, clans, races and tattoos of the longest length kept) against a
// held database: the heap the waiting records take once the flood is in.
void BM_BytesWaitingAfterAFloodOfLongRecords(benchmark::State& state) {
    const std::size_t records = benchruns::quick() ? 4000 : 20000;
    constexpr std::size_t kLength = CharacterDataUpdate::kMaxTextBytes;
    std::vector<TWGameState> frames;
    TWGameState previous{OnlineList()};
    for (std::size_t record = 0; record < records; ++record) {
        std::string name = "Long" + std::to_string(record);
        name.resize(kLength, 'n');
        characterframes::Frame frame;
        frame.lines.push_back(characterframes::full(name, "male", std::string(kLength, 'c'),
                                                    std::string(kLength, 'r'), std::string(kLength, 't')));
        previous = characterframes::after(previous, frame);
        frames.push_back(previous);
    }
    TempFolder folder("tw-bench-");
    double heap = 0;
    double counted = 0;
    for (auto _ : state) {
        auto db = std::make_shared<CharacterDb>(folder.path() / "Long.sqlite");
        CharacterDatabaseRecorder recorder([db] { return db; });
        Stall stall(*db);
        const auto before = static_cast<double>(mallinfo2().uordblks);
        for (const auto& frame : frames) recorder.record(frame);
        heap = static_cast<double>(mallinfo2().uordblks) - before;
        counted = static_cast<double>(recorder.activity().bytesWaiting);
        stall.release();
        while (recorder.activity().draining) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["bytes_waiting"] = heap;
    state.counters["bytes_counted"] = counted;
    state.SetLabel("goal: at most 12 MB of heap waiting after a flood of long records (the recorder lets in 8 MiB)");
}
BENCHMARK(BM_BytesWaitingAfterAFloodOfLongRecords)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
