// Scanning a recorded hour of play: 16,920 datagrams (an hour at 4.7 frames a second), each with
// twenty moving mobiles, thirty static pictures and a line of speech every few frames. Measured:
// reading, decoding and the game-state step of every frame (what playback and the library's
// loading do, without drawing), beside the frame reading and decoding alone. Goal: 20,000 frames
// a second or more, an hour in under a second.

#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MovieFileWriter.h"
#include "Tarnwick/Movies/MovieStandIns.h"
#include "tests/support/MovieFixtures/MovieBuilder.h"
#include "tests/support/ProtocolFixtures/UdpFrameBuilder.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace {

// Builds one synthetic recording through the movie writer, keeps its bytes in memory and lets both
// benchmarks parse those same bytes, so writing the movie and reading the disk stay outside the
// timing. The scan takes an initial state first and then makes each new state from the one before,
// so it depends on frames arriving in file order. The second benchmark drops each frame once
// decoded; the gap in time per frame between the two is roughly the cost of the game-state step.
constexpr std::uint32_t kFramesInAnHour = 16920;

// A lookup during the scan would throw and end the run instead of quietly adding its cost.
class NoItems final : public ItemDefinitionSource {
public:
    ItemDefinition itemDefinition(std::uint32_t) override { throw std::runtime_error("no items"); }
};

std::shared_ptr<const std::vector<std::uint8_t>> recordedHour() {
    // A function-local static, so the recording is made on the first call and later calls share
    // the same bytes.
    static const auto bytes = [] {
        // The process id keeps two bench runs at the same time out of each other's folder.
        const auto folder = std::filesystem::temp_directory_path() / ("tw-movie-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        const auto now = std::chrono::system_clock::now();
        auto writer = MovieFileWriter::create(folder, now);
        writer->writeHeader(MovieFixtures::kRecorderVersion, now);
        writer->writeGameStateFrame({});
        writer->writeStaticImagesFrame({});
        for (std::uint32_t n = 1; n <= kFramesInAnHour; ++n) {
            ProtocolFixtures::UdpFrameBuilder frame(MovieFixtures::kRecorderVersion);
            frame.frameNumber(n).lighting(0x40);
            for (std::uint8_t id = 1; id <= 20; ++id) {
                // Only frame 1 defines the mobiles. Later frames give just an id and a position,
                // so the state has to carry the definitions forward.
                if (n == 1) {
                    frame.mobile(FrameMobileDefinition{id, MobileType::player, static_cast<std::uint16_t>(100 + id),
                                                       "Player" + std::to_string(id),
                                                       std::vector<std::uint8_t>(20, id)});
                }
                // Each mobile moves one pixel a frame and wraps at 300: id 20 stands at 201 in
                // frame 1 and is back at 0 in frame 100.
                frame.position(id, FrameMobilePosition{0, static_cast<std::int16_t>((id * 10 + n) % 300),
                                                       static_cast<std::int16_t>(-id * 5), 0});
            }
            for (std::uint32_t i = 0; i < 30; ++i)
                frame.staticImage(StaticImage{1000 + i, static_cast<std::int32_t>(i * 7), 12});
            // As n is a multiple of 5 here, the speakers are 6, 11, 16 and 1 in turn, all ids
            // defined in frame 1.
            if (n % 5 == 0) {
                TextSegment segment;
                FrameSpeechBubble bubble;
                bubble.speaker = static_cast<std::uint8_t>(1 + n % 20);
                bubble.message = "Line number " + std::to_string(n);
                segment.bubbles = {bubble};
                frame.segment(segment);
            }
            writer->writePacketFrame(frame.build());
        }
        const auto file = writer->fileUrl();
        // Finish before reading back, so that the bytes are those of the completed file.
        writer->finish();
        auto data = std::make_shared<const std::vector<std::uint8_t>>(MovieFixtures::readFile(file));
        std::filesystem::remove_all(folder);
        return data;
    }();
    return bytes;
}

void BM_ScanRecordedHour(benchmark::State& state) {
    const auto bytes = recordedHour();
    NotificationCenter center;
    std::int64_t frames = 0;
    for (auto _ : state) {
        // A new reader for each iteration starts again at the first byte.
        MovieFileReader reader(bytes, false, center);
        NoItems items;
        TWGameState current = reader.readInitialGameState(items);
        const auto labels = std::make_shared<MovieLabelConfiguration>();
        while (auto frame = reader.readFrame()) {
            const auto* game = frame->getIf<MovieFrame::gameFrame>();
            if (!game) break;
            current = TWGameState(current, game->udpPacket, game->reliableStream, {}, labels, {}, items);
            ++frames;
        }
        benchmark::DoNotOptimize(current.frameNumber());
    }
    // The count runs over all iterations and is divided by the elapsed time. At the goal of 20,000
    // a second, 16,920 frames take about 0.85 s.
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["goal_frames_per_second"] = 20000;
}
BENCHMARK(BM_ScanRecordedHour)->Unit(benchmark::kMillisecond);

void BM_ReadFramesOnly(benchmark::State& state) {
    const auto bytes = recordedHour();
    NotificationCenter center;
    std::int64_t frames = 0;
    for (auto _ : state) {
        MovieFileReader reader(bytes, false, center);
        // Counts whatever the reader returns, with no check of the frame's kind.
        while (auto frame = reader.readFrame()) {
            benchmark::DoNotOptimize(frame);
            ++frames;
        }
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadFramesOnly)->Unit(benchmark::kMillisecond);

}  // namespace
