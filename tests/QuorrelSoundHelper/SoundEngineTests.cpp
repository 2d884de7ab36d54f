#include "QuorrelSoundHelper/SoundEngine.h"
#include "QuorrelSoundHelper/TWSoundCache.h"

#include "Platform/Logging/Logging.h"
#include "Platform/Services/AudioPriority.h"
#include "tests/support/DataFileFixtures/SoundResourceBuilder.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <thread>

using namespace std::chrono_literals;

// OpenAL Soft picks its backends once, at its first use in the process: ALSA only, so that a
// test decides through ALSA's configuration whether a device can be opened.
[[maybe_unused]] const bool alsaOnly = ::setenv("ALSOFT_DRIVERS", "alsa", 1) == 0;

namespace {

std::shared_ptr<SoundEngine> loopbackEngine() {
    SoundEngine::Options options;
    options.output = SoundEngine::Output::loopback;
    return SoundEngine::create(options);
}

std::shared_ptr<const PCMBuffer> square(std::uint32_t frames, std::uint16_t rate = 22050) {
    return decodeSoundResource(datafixtures::squareWaveSound(frames, 100, rate));
}

float peak(const std::vector<float>& samples) {
    float p = 0;
    for (float s : samples) p = std::max(p, std::abs(s));
    return p;
}

// Renders until nothing is in flight (or a bound), returning the peak of what came out.
float renderOut(SoundEngine& engine, int maxFrames = 44100) {
    float p = 0;
    for (int rendered = 0; rendered < maxFrames; rendered += 512) {
        p = std::max(p, peak(engine.render(512)));
        if (engine.soundsInFlight() == 0 && rendered > 1024) break;
    }
    return p;
}

TEST(SoundEngineTest, OutputFollowsVolumeAndSwitchWithTheCurve) {
    auto engine = loopbackEngine();
    // Silent until a volume is set: nothing plays, no player is taken.
    EXPECT_EQ(engine->outputVolume(), 0.0f);
    engine->play(square(2000), 1);
    EXPECT_EQ(engine->soundsInFlight(), 0u);
    EXPECT_EQ(peak(engine->render(2048)), 0.0f);

    engine->setVolume(1);
    EXPECT_EQ(engine->outputVolume(), 1.0f);
    engine->play(square(4000), 1);
    const float full = renderOut(*engine);
    EXPECT_GT(full, 0.2f);

    engine->setVolume(0.5f);
    EXPECT_FLOAT_EQ(engine->outputVolume(), std::pow(0.5f, 1.75f));
    engine->play(square(4000), 1);
    const float half = renderOut(*engine);
    EXPECT_NEAR(half / full, std::pow(0.5f, 1.75f), 0.02);

    engine->setEnabled(false);
    EXPECT_EQ(engine->outputVolume(), 0.0f);
    ASSERT_TRUE(engine->waitUntilQuiet(5s));
    engine->play(square(4000), 1);
    EXPECT_EQ(engine->soundsInFlight(), 0u);
    engine->setEnabled(true);
    EXPECT_FLOAT_EQ(engine->outputVolume(), std::pow(0.5f, 1.75f));

    // Whatever a client sends, the gain stays a number within 0...1.
    engine->setVolume(std::nanf(""));
    EXPECT_EQ(engine->outputVolume(), 0.0f);
    engine->setVolume(7);
    EXPECT_EQ(engine->outputVolume(), 1.0f);
}

// Many full-scale sounds at once at full volume: what the output hands on stays within full
// scale.
TEST(SoundEngineTest, ManySoundsTogetherStayWithinFullScale) {
    auto engine = loopbackEngine();
    engine->setVolume(1);
    const auto sound = square(4000);
    for (int i = 0; i < 12; ++i) engine->play(sound, 1);
    const float p = renderOut(*engine);
    EXPECT_GT(p, 0.9f);
    EXPECT_LE(p, 1.0f);
}

TEST(SoundEngineTest, PoolsGrowWithOverlapAndPerFormat) {
    ScopedLogCapture capture(LogLevel::debug);
    auto engine = loopbackEngine();
    engine->setVolume(1);
    ASSERT_EQ(engine->pools().size(), 6u);
    for (int i = 0; i < 16; ++i) engine->play(square(20000), 3);
    auto pools = engine->pools();
    const auto& mono22 = pools[0];
    EXPECT_EQ(mono22.format, (PCMFormat{22050, 1}));
    EXPECT_EQ(mono22.counts.free, 0u);
    EXPECT_EQ(mono22.counts.playing.at(3), 16u);
    int assigned = 0;
    for (const auto& record : capture.records()) assigned += record.message == "Assigning new player";
    EXPECT_EQ(assigned, 1);
    renderOut(*engine, 44100 * 2);
    EXPECT_TRUE(eventually([&] { return engine->pools()[0].counts.free == 16u; }));

    // A rate none of the six has: a seventh pool on first play, reused by the second.
    engine->play(square(100, 11025), 3);
    engine->play(square(100, 11025), 3);
    pools = engine->pools();
    ASSERT_EQ(pools.size(), 7u);
    EXPECT_EQ(pools[6].format, (PCMFormat{11025, 1}));
}

TEST(SoundEngineTest, EndingASessionStopsOnlyItsSounds) {
    auto engine = loopbackEngine();
    engine->setVolume(1);
    engine->play(square(100000), 1);
    engine->play(square(100000), 2);
    engine->render(1024);
    engine->endSession(1);
    engine->render(1024);
    EXPECT_TRUE(eventually([&] { return engine->soundsInFlight() == 1u; }));
    auto counts = engine->pools()[0].counts;
    EXPECT_EQ(counts.playing.at(1), 0u);
    EXPECT_EQ(counts.playing.at(2), 1u);
    EXPECT_GT(peak(engine->render(1024)), 0.1f);
    engine->endSession(2);
    engine->render(1024);
    EXPECT_TRUE(eventually([&] { return engine->soundsInFlight() == 0u; }));
    EXPECT_EQ(peak(engine->render(2048)), 0.0f);
}

TEST(SoundEngineTest, SoundsBeyondWhatTheOutputCanPlayAreLoggedAsABurstWithACount) {
    auto engine = loopbackEngine();
    engine->setVolume(1);
    // The program's throttle on a clock that stands still: the burst, then nothing until the end.
    const auto frozen = std::chrono::steady_clock::now();
    ScopedLogCapture capture(LogLevel::trace, [frozen] { return frozen; });
    // The output has 510 sources (255 mono and 255 stereo): the sounds beyond find no player.
    const auto sound = square(44100);
    for (int i = 0; i < 800; ++i) engine->play(sound, 1);
    const auto inFlight = engine->soundsInFlight();
    EXPECT_LE(inFlight, 510u);
    EXPECT_GE(inFlight, 255u);
    const auto lines = [&] {
        std::vector<LogRecord> found;
        for (const auto& record : capture.records())
            if (record.message == "No more players can be made") found.push_back(record);
        return found;
    };
    EXPECT_EQ(lines().size(), std::size_t(DiagnosticRateLimiter::kBurst));
    // The engine's shutdown writes what was held back: every failed sound is counted once.
    engine->shutdown();
    const auto all = lines();
    ASSERT_EQ(all.size(), std::size_t(DiagnosticRateLimiter::kBurst) + 1);
    EXPECT_EQ(all.back().metadata,
              (LogMetadata{{"suppressed", std::to_string(800 - inFlight - DiagnosticRateLimiter::kBurst)}}));
}

TEST(SoundEngineTest, NothingIsRenderedWhileNothingPlays) {
    const auto folder = std::filesystem::temp_directory_path() / ("twcapture" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    SoundEngine::Options options;
    options.output = SoundEngine::Output::capture;
    options.captureFile = folder / "capture.raw";
    auto engine = SoundEngine::create(options);
    engine->setVolume(1);
    const auto bytes = [&] {
        std::error_code ignored;
        return std::filesystem::file_size(options.captureFile, ignored);
    };
    engine->play(square(2205), 1);
    ASSERT_TRUE(engine->waitUntilQuiet(5s));
    // The paced thread is waiting for the next sound: the capture stays as it is.
    const auto afterSound = bytes();
    EXPECT_GT(afterSound, 2205u * 2 * sizeof(float));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(bytes(), afterSound);
    // And it wakes for the next one.
    engine->play(square(2205), 1);
    ASSERT_TRUE(engine->waitUntilQuiet(5s));
    EXPECT_GT(bytes(), afterSound);
    engine.reset();
    std::filesystem::remove_all(folder);
}

// Standard error of this process, into a file while it lives.
class StderrCapture {
public:
    explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        std::ifstream in(file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

// Without a sound device every look for one makes ALSA and OpenAL Soft say why: none of it
// reaches standard error, ALSA's lines are in the log, and the failure is logged once until a
// look finds a device (here ALSA's default becomes the null device, which takes anything).
TEST(SoundEngineTest, WithoutADeviceTheLibrariesSpeakOnlyToTheLogAndAFailureIsLoggedOnce) {
    const auto folder = std::filesystem::temp_directory_path() / ("tw-nodevice-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "none.conf") << "pcm.!default { type plug slave.pcm \"no_such_card\" }\n";
    std::ofstream(folder / "null.conf") << "pcm.!default { type null }\n";
    ::setenv("ALSA_CONFIG_PATH", (folder / "none.conf").c_str(), 1);
    ScopedLogCapture capture(LogLevel::debug);
    std::string errors;
    {
        StderrCapture stderrCapture(folder / "stderr.txt");
        SoundEngine::Options options;
        options.output = SoundEngine::Output::device;
        options.deviceLookInterval = 0ms;  // every sound looks again
        auto engine = SoundEngine::create(options);
        engine->setVolume(1);
        for (int i = 0; i < 3; ++i) engine->play(square(100), 1);
        EXPECT_EQ(engine->restarts(), 0u);
        ::setenv("ALSA_CONFIG_PATH", (folder / "null.conf").c_str(), 1);
        engine->play(square(100), 1);
        EXPECT_EQ(engine->restarts(), 1u);
        engine->shutdown();
        errors = stderrCapture.text();
    }
    ::unsetenv("ALSA_CONFIG_PATH");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(errors.find("ALSA lib"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AL lib"), std::string::npos) << errors;
    std::map<std::string, int> lines;
    int alsaLines = 0;
    for (const auto& record : capture.records()) {
        if (record.level >= LogLevel::notice) ++lines[record.message];
        alsaLines += record.label == "sound.alsa" && record.level == LogLevel::debug;
    }
    EXPECT_EQ(lines, (std::map<std::string, int>{
                         {"No audio device could be opened; sounds play silently until one can be", 1},
                         {"An audio device could be opened; sounds play on it now", 1}}));
    EXPECT_GE(alsaLines, 4);  // at least one line for each failed look
}

TEST(SoundCacheTest, BadIdsAreLoggedAndSkippedAndTheCacheKeepsFifty) {
    std::vector<std::pair<std::uint32_t, datafixtures::Bytes>> sounds;
    for (std::uint32_t id = 1; id <= 51; ++id) sounds.emplace_back(id, datafixtures::squareWaveSound(10));
    datafixtures::SoundResourceRecipe broken;
    broken.format = 3;
    sounds.emplace_back(100, datafixtures::soundResource(broken));
    TWSoundCache cache(std::make_shared<const TWFileCore>(datafixtures::soundDataFile(sounds)));

    ScopedLogCapture capture;
    std::vector<std::uint32_t> played;
    cache.play({1, 100, 2, 999}, [&](auto buffer) { played.push_back(buffer->frameLength); });
    EXPECT_EQ(played.size(), 2u);
    std::vector<std::string> errors;
    for (const auto& record : capture.records())
        if (record.message == "Error playing sound")
            errors.push_back(record.metadata.at("id") + " " + record.metadata.at("error"));
    EXPECT_EQ(errors, (std::vector<std::string>{"100 unsupported(\"Unknown sound header format 3.\")",
                                                "999 resourceNotFound(type: 1936614432, id: 999)"}));

    std::vector<std::uint16_t> all;
    for (std::uint16_t id = 1; id <= 51; ++id) all.push_back(id);
    cache.play(all, [](auto) {});
    const auto cached = cache.cachedIds();
    EXPECT_EQ(cached.size(), 50u);
    EXPECT_EQ(std::count(cached.begin(), cached.end(), 1u), 0);  // the least recently used went
}

// The priority raise runs right after the engine is made: the threads it raises already carry
// their names by then.
TEST(AudioPriorityTest, TheEnginesOwnThreadsAreNamedWhenItIsMade) {
    SoundEngine::Options options;
    options.output = SoundEngine::Output::capture;
    options.captureFile = "/dev/null";
    auto engine = SoundEngine::create(options);
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && isAudioThreadName(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"tw.audio.poll", "tw.audio.render"}));
}

TEST(AudioPriorityTest, OnlyAudioThreadsAreRaised) {
    EXPECT_TRUE(isAudioThreadName("tw.audio.render"));
    EXPECT_TRUE(isAudioThreadName("tw.audio.music"));
    EXPECT_FALSE(isAudioThreadName("my.tw.audio"));
    EXPECT_FALSE(isAudioThreadName("TW.AUDIO.poll"));
    EXPECT_FALSE(isAudioThreadName(""));
    EXPECT_FALSE(isAudioThreadName("\xff\xfe"));
}

}  // namespace
