#include "MusicTestSupport.h"

#include "QuorrelMusicHelper/AudioSequencer.h"
#include "QuorrelMusicHelper/PlayingSong.h"
#include "QuorrelMusicHelper/SamplerUnitPool.h"
#include "QuorrelMusicHelper/TWMusicError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuorrelMusicHelper/AudioOutput.h"
#include "Platform/Logging/Logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <filesystem>
#include <map>
#include <thread>

#include <cmath>

namespace {

class RecordingOwner : public PlayingSongOwner {
public:
    void playingSongDidFinish(const std::shared_ptr<PlayingSong>& song) override { finished.push_back(song.get()); }
    std::vector<const PlayingSong*> finished;
};

PendingSong song(const std::string& player, const std::string& notes, std::int64_t instrument = 2) {
    PendingSong s;
    s.player = player;
    s.notes = notes;
    s.instrument = instrument;
    s.initialTempo = 120;
    s.initialVolume = 10;
    s.done = true;
    return s;
}

int count(const std::vector<LogRecord>& records, const std::string& message) {
    return static_cast<int>(
        std::count_if(records.begin(), records.end(), [&](const LogRecord& r) { return r.message == message; }));
}

TEST(MusicEngine, OutputLevelFollowsVolumeAndSwitch) {
    auto engine = makeTestEngine(0.0f);
    EXPECT_EQ(engine->outputVolume(), 0.0f);  // a new engine is silent
    std::lock_guard guard(engine->lock());
    engine->setVolume(0.5f);
    EXPECT_NEAR(engine->outputVolume(), 0.2973f, 1e-4);
    engine->setEnabled(false);
    EXPECT_EQ(engine->outputVolume(), 0.0f);
    engine->setVolume(1.0f);  // stored while disabled
    EXPECT_EQ(engine->outputVolume(), 0.0f);
    engine->setEnabled(false);
    EXPECT_EQ(engine->outputVolume(), 0.0f);
    engine->setEnabled(true);
    EXPECT_EQ(engine->outputVolume(), 1.0f);
    // Unchanged values write nothing: an output level set behind the engine's back stays.
    engine->synth()->setOutputVolume(0.25f);
    engine->setEnabled(true);
    engine->setVolume(1.0f);
    EXPECT_EQ(engine->outputVolume(), 0.25f);
}

// Whatever volume a client sends, the output level is a number within 0...1, and loud notes on
// many channels at once still give samples within full scale, none of them NaN.
TEST(MusicEngine, AnyVolumeGivesALevelAndSamplesWithinFullScale) {
    const struct {
        float volume;
        float level;
    } cases[] = {{-1.0f, 0.0f}, {std::nanf(""), 0.0f}, {0.0f, 0.0f}, {0.5f, 0.2973f}, {1.0f, 1.0f}, {100.0f, 1.0f}};
    for (const auto& c : cases) {
        auto engine = makeTestEngine(0.25f);
        {
            std::lock_guard guard(engine->lock());
            engine->setVolume(c.volume);
        }
        EXPECT_NEAR(engine->outputVolume(), c.level, 1e-4) << c.volume;
        EXPECT_TRUE(engine->volume() >= 0.0f && engine->volume() <= 1.0f) << c.volume;
        for (int channel = 0; channel < 16; ++channel) {
            const auto sampler = engine->acquireSampler(TarnwickInstrument::instrument(0).setup);
            ASSERT_TRUE(sampler);
            for (int key = 45; key < 93; key += 4) engine->synth()->noteOn(sampler->channel, key, 127);
        }
        const auto samples = render(*engine, 0.1);
        float peak = 0;
        for (float sample : samples) {
            ASSERT_FALSE(std::isnan(sample)) << c.volume;
            peak = std::max(peak, std::abs(sample));
        }
        EXPECT_LE(peak, 1.0f) << c.volume;
        if (c.level > 0) EXPECT_GT(peak, 0.01f) << c.volume;
    }
}

TEST(MusicEngine, SamplerPoolGrowsAndTakesBack) {
    ScopedLogCapture capture;
    auto engine = makeTestEngine();
    EXPECT_EQ(engine->poolCounts().freeSamplers, 4u);
    capture.handler().clear();
    std::vector<std::shared_ptr<SamplerUnit>> lent;
    for (int i = 0; i < 5; ++i) lent.push_back(engine->acquireSampler(TarnwickInstrument::instrument(i).setup));
    auto records = capture.records();
    EXPECT_EQ(count(records, "Assigning existing sampler"), 4);
    EXPECT_EQ(count(records, "Assigning new sampler"), 1);
    EXPECT_EQ(count(records, "Constructing new sampler"), 1);
    std::set<int> channels;
    for (const auto& s : lent) channels.insert(s->channel);
    EXPECT_EQ(channels.size(), 5u);  // one channel per sampler
    engine->freeSamplers(lent);
    engine->freeSamplers(lent);  // twice: ignored
    EXPECT_EQ(engine->poolCounts().freeSamplers, 5u);
    EXPECT_EQ(engine->poolCounts().playingSamplers, 0u);
}

TEST(MusicEngine, SequencersAreLentAndTakenBack) {
    auto engine = makeTestEngine();
    auto first = engine->acquireSequencer();
    auto second = engine->acquireSequencer();
    EXPECT_NE(first, second);
    EXPECT_EQ(engine->poolCounts().playingSequencers, 2u);
    engine->freeSequencer(first);
    engine->freeSequencer(first);
    EXPECT_EQ(engine->poolCounts().playingSequencers, 1u);
    // One given back is lent again instead of a new one: the pool does not grow per song.
    const auto freeBefore = engine->poolCounts().freeSequencers;
    auto again = engine->acquireSequencer();
    EXPECT_EQ(engine->poolCounts().freeSequencers, freeBefore - 1);
}

TEST(MusicEngine, MissingSoundBankIsLoggedAndTheSamplerLentAnyway) {
    ScopedLogCapture capture;
    MusicEngine::Configuration configuration;
    configuration.output = MusicEngine::OutputKind::none;
    configuration.soundBankPath = "/nonexistent/bank.sf2";
    auto engine = MusicEngine::create(configuration);
    auto sampler = engine->acquireSampler(TarnwickInstrument::instrument(0).setup);
    ASSERT_TRUE(sampler);
    EXPECT_EQ(engine->poolCounts().playingSamplers, 1u);
    EXPECT_EQ(count(capture.records(), "Error loading sound samples for music playback"), 1);
}

TEST(MusicEngine, SongSoundsThroughItsSamplersAndEndsOnTheMainQueue) {
    ScopedManualMainLoop mainLoop;
    auto engine = makeTestEngine();
    auto owner = std::make_shared<RecordingOwner>();
    auto playing = engine->startSong({song("Ann", "[ce]C", 15)}, owner);
    ASSERT_TRUE(playing);
    EXPECT_NEAR(playing->length(), 0.45, 1e-6);
    ASSERT_EQ(playing->samplers().size(), 3u);
    EXPECT_EQ(playing->tracksByPlayer.at("Ann"), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(engine->poolCounts().playingSamplers, 3u);

    EXPECT_LT(rootMeanSquare(render(*engine, 0.05)), 1e-6);  // prepared, not started
    playing->start();
    EXPECT_GT(rootMeanSquare(render(*engine, 0.2)), 0.05);
    render(*engine, 0.4);
    EXPECT_LT(rootMeanSquare(render(*engine, 0.1)), 1e-3);  // over

    // The end step runs on the main queue after the song's length.
    PlayingSong* raw = playing.get();
    std::weak_ptr<PlayingSong> weak = playing;
    playing.reset();
    ASSERT_TRUE(mainLoop.runUntil([&] { return !owner->finished.empty(); }));
    EXPECT_EQ(owner->finished.front(), raw);
    // Released by the end step: everything borrowed went back.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(engine->poolCounts().playingSamplers, 0u);
    EXPECT_EQ(engine->poolCounts().playingSequencers, 0u);
}

// A device whose driver failed: it never pulls audio again.
class StalledOutput final : public AudioOutput {};

TEST(MusicEngine, AnOutputThatStopsWhileASongPlaysIsStartedAgain) {
    ScopedManualMainLoop mainLoop;
    MusicEngine::Configuration configuration;
    configuration.output = MusicEngine::OutputKind::device;
    configuration.soundBankPath = tinySoundFontPath().string();
    std::atomic<int> opened{0};
    configuration.openDevice = [&](const std::shared_ptr<MusicSynth>& synth) -> std::unique_ptr<AudioOutput> {
        if (opened++ == 0) return std::make_unique<StalledOutput>();
        return AudioOutput::silent(synth);  // the default device, opened again
    };
    auto engine = MusicEngine::create(configuration);
    auto owner = std::make_shared<RecordingOwner>();
    // Two seconds: longer than the watch waits for the audio clock to move.
    auto playing = engine->startSong({song("Ann", std::string(8, 'c'))}, owner);
    ASSERT_TRUE(playing);
    playing->start();
    playing.reset();
    // The song's time did not move on the stalled device: the output is started again and the
    // song plays to its end there.
    ASSERT_TRUE(mainLoop.runUntil([&] { return engine->restarts() == 1; }));
    EXPECT_EQ(opened, 2);
    ASSERT_TRUE(mainLoop.runUntil([&] { return !owner->finished.empty(); }));
    EXPECT_GT(engine->synth()->frameClock(), 0u);
    engine->shutdown();
}

// Without a sound device nothing is synthesized, yet songs keep their time and their messages; a
// later song's start looks for a device again, and once one opens the music is rendered on it.
TEST(MusicEngine, WithoutADeviceNothingIsSynthesizedUntilOneOpens) {
    ScopedManualMainLoop mainLoop;
    ScopedLogCapture capture;
    const auto wav = std::filesystem::temp_directory_path() / ("tw-music-device-" + std::to_string(::getpid()) + ".wav");
    MusicEngine::Configuration configuration;
    configuration.output = MusicEngine::OutputKind::device;
    configuration.soundBankPath = tinySoundFontPath().string();
    configuration.deviceLookInterval = std::chrono::milliseconds(0);  // every song looks again
    std::atomic<bool> deviceThere{false};
    std::atomic<int> looks{0};
    configuration.openDevice = [&](const std::shared_ptr<MusicSynth>& synth) -> std::unique_ptr<AudioOutput> {
        ++looks;
        if (!deviceThere) throw BardError(BardError::infrastructure{"No audio device could be opened (tried none)"});
        return AudioOutput::file(synth, wav);  // stands for a device: renders at the pace of real time
    };
    auto engine = MusicEngine::create(configuration);
    auto& synth = *engine->synth();
    // Plays a song to its end; its length in seconds.
    const auto playToTheEnd = [&] {
        auto owner = std::make_shared<RecordingOwner>();
        auto playing = engine->startSong({song("Ann", "C")}, owner);
        EXPECT_TRUE(playing);
        if (!playing) return 0.0;
        const double length = playing->length();
        playing->start();
        playing.reset();
        EXPECT_TRUE(mainLoop.runUntil([&] { return !owner->finished.empty() && !synth.isSounding(); }));
        return length;
    };
    for (int song = 1; song <= 2; ++song) {
        const auto before = synth.frameClock();
        const double length = playToTheEnd();
        // The song's whole time passed as it would on a device, and not one block was synthesized.
        EXPECT_GT(length, 0.2) << song;
        EXPECT_GE(synth.frameClock(), before + std::uint64_t(length * 44100)) << song;
        EXPECT_EQ(synth.renderedSlices(), 0u) << song;
        EXPECT_EQ(looks, song + 1) << song;
    }
    deviceThere = true;
    playToTheEnd();
    EXPECT_GT(synth.renderedSlices(), 0u);
    EXPECT_EQ(engine->restarts(), 0u);
    engine->shutdown();
    std::map<std::string, int> lines;
    for (const auto& record : capture.records())
        if (record.level >= LogLevel::notice) ++lines[record.message];
    EXPECT_EQ(lines, (std::map<std::string, int>{{"No sound device; music plays silently", 1},
                                                 {"A sound device could be opened; music plays on it now", 1}}));
    std::filesystem::remove(wav);
}

// A real FluidSynth driver (ALSA, its default device configured as the null device that takes
// whatever it is given): open while a song sounds, closed while nothing does, so an idle helper
// renders nothing.
TEST(MusicEngine, TheDeviceIsOpenOnlyWhileSomethingSounds) {
    ScopedManualMainLoop mainLoop;
    const auto config = std::filesystem::temp_directory_path() / ("tw-alsa-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(config) << "pcm.!default { type null }\n";
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    MusicEngine::Configuration configuration;
    configuration.output = MusicEngine::OutputKind::device;
    configuration.soundBankPath = tinySoundFontPath().string();
    configuration.openDevice = [](const std::shared_ptr<MusicSynth>& synth) {
        return AudioOutput::device(synth, {"alsa"});
    };
    auto engine = MusicEngine::create(configuration);
    const auto clock = [&] { return engine->synth()->frameClock(); };
    // The audio clock comes to stand (within a generous bound for a loaded machine): a device
    // left open would keep pulling.
    const auto comesToStand = [&] {
        for (int attempt = 0; attempt < 30; ++attempt) {
            const auto before = clock();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (clock() == before) return true;
        }
        return false;
    };
    // Opened once to see that it works, and closed again once its first pull found nothing
    // sounding.
    ASSERT_TRUE(mainLoop.runUntil([&] { return clock() > 0; }));
    EXPECT_TRUE(comesToStand());
    const auto settled = clock();

    auto owner = std::make_shared<RecordingOwner>();
    auto playing = engine->startSong({song("Ann", "C")}, owner);
    ASSERT_TRUE(playing);
    playing->start();
    playing.reset();
    ASSERT_TRUE(mainLoop.runUntil([&] { return !owner->finished.empty(); }));
    // The song was pulled through the device, and nothing after it once it rang out.
    EXPECT_GT(clock(), settled + 0.4 * 44100);
    EXPECT_EQ(engine->restarts(), 0u);
    EXPECT_TRUE(comesToStand());
    engine->shutdown();
    ::unsetenv("ALSA_CONFIG_PATH");
    std::filesystem::remove(config);
}

TEST(MusicEngine, GainMuteAndSwitchAreHeard) {
    ScopedManualMainLoop mainLoop;
    auto measure = [](float volume, bool enabled) {
        auto engine = makeTestEngine(volume);
        {
            std::lock_guard guard(engine->lock());
            engine->setEnabled(enabled);
        }
        auto owner = std::make_shared<RecordingOwner>();
        auto playing = engine->startSong({song("Ann", "C")}, owner);
        playing->start();
        render(*engine, 0.05);
        return rootMeanSquare(render(*engine, 0.2));
    };
    const double full = measure(1.0f, true);
    const double half = measure(0.5f, true);
    EXPECT_GT(full, 0.05);
    EXPECT_NEAR(half / full, std::pow(0.5, 1.75), 0.01);
    EXPECT_EQ(measure(1.0f, false), 0.0);

    auto engine = makeTestEngine();
    auto owner = std::make_shared<RecordingOwner>();
    auto playing = engine->startSong({song("Ann", "C C C C"), song("Bob", "")}, owner);
    playing->start();
    EXPECT_GT(rootMeanSquare(render(*engine, 0.2)), 0.05);
    playing->player()->setMuted(0, true);
    render(*engine, 0.02);
    EXPECT_LT(rootMeanSquare(render(*engine, 0.3)), 1e-3);
}

TEST(MusicEngine, EveryChannelPlaysMelodicNotDrums) {
    // Ten samplers: the tenth is channel 9, the General MIDI drum channel, and must still play
    // the loaded program (the tiny bank has no drum kit, so a drum channel would stay silent).
    ScopedManualMainLoop mainLoop;
    auto engine = makeTestEngine();
    std::vector<std::shared_ptr<SamplerUnit>> held;
    for (int i = 0; i < 9; ++i) held.push_back(engine->acquireSampler(TarnwickInstrument::instrument(2).setup));
    auto owner = std::make_shared<RecordingOwner>();
    auto playing = engine->startSong({song("Ann", "C")}, owner);
    ASSERT_EQ(playing->samplers().front().sampler->channel, 9);
    playing->start();
    render(*engine, 0.05);
    EXPECT_GT(rootMeanSquare(render(*engine, 0.2)), 0.05);
}

TEST(MusicEngine, CompileErrorsAndAllocationFailures) {
    auto engine = makeTestEngine();
    auto owner = std::make_shared<RecordingOwner>();
    EXPECT_THROW(engine->startSong({song("Ann", "x")}, owner), TWMusicError);
    // More tracks than the synthesizer has channels: nothing can be allocated, and what was
    // borrowed for the song goes back.
    std::vector<PendingSong> crowd;
    for (int i = 0; i < 300; ++i) crowd.push_back(song("P" + std::to_string(i), "c"));
    try {
        engine->startSong(crowd, owner);
        FAIL() << "no error";
    } catch (const BardError& error) {
        EXPECT_EQ(
            describe(error),
            "infrastructure(message: \"Something went wrong allocating audio resources; song could not be played.\")");
    }
    EXPECT_EQ(engine->poolCounts().playingSamplers, 0u);
    EXPECT_EQ(engine->poolCounts().playingSequencers, 0u);
}

}  // namespace

namespace {

TEST(MusicEngine, GeneralMidiBankSmoke) {
    // The system's General MIDI bank, as the program uses it.
    ScopedManualMainLoop mainLoop;
    MusicEngine::Configuration configuration;
    configuration.output = MusicEngine::OutputKind::none;
    auto engine = MusicEngine::create(configuration);
    {
        std::lock_guard guard(engine->lock());
        engine->setVolume(1.0f);
    }
    auto owner = std::make_shared<RecordingOwner>();
    // Lucky Lyra (harp) with a chord, and the Orga Drum, whose program must not turn into a drum kit.
    auto playing = engine->startSong({song("Ann", "[ceg]C D", 0), song("Bob", "C D", 14)}, owner);
    playing->start();
    render(*engine, 0.05);
    EXPECT_GT(rootMeanSquare(render(*engine, 0.5)), 0.005);
}

}  // namespace
