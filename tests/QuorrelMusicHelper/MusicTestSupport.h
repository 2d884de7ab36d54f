#pragma once
// A music engine for tests: no output device (the test renders the synthesizer itself) and a
// tiny generated sound bank with every General MIDI program.

#include "QuorrelMusicHelper/MusicEngine.h"
#include "QuorrelMusicHelper/MusicSynth.h"
#include "tests/support/MusicFixtures/TinySoundFont.h"

#include <filesystem>
#include <numeric>
#include <unistd.h>

inline const std::filesystem::path& tinySoundFontPath() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / ("tw-music-tiny-" + std::to_string(::getpid()) + ".sf2");
        std::vector<int> programs(128);
        std::iota(programs.begin(), programs.end(), 0);
        writeTinySoundFont(p, programs);
        return p;
    }();
    return path;
}

inline std::shared_ptr<MusicEngine> makeTestEngine(float volume = 1.0f) {
    MusicEngine::Configuration configuration;
    configuration.output = MusicEngine::OutputKind::none;
    configuration.soundBankPath = tinySoundFontPath().string();
    auto engine = MusicEngine::create(configuration);
    std::lock_guard guard(engine->lock());
    engine->setVolume(volume);
    return engine;
}

// Renders `seconds` of audio, interleaved stereo.
inline std::vector<float> render(MusicEngine& engine, double seconds) {
    const int frames = static_cast<int>(seconds * engine.synth()->sampleRate());
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    engine.synth()->render(out.data(), frames);
    return out;
}
