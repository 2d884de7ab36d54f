#pragma once
// Where the synthesizer's audio goes: the sound device, or a WAV file written in real time (the
// end-to-end tests select it through the environment: TW_MUSIC_OUTPUT_FILE names the file).
// Tests that render the synthesizer themselves use neither.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class MusicSynth;

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // The sound device through the first of FluidSynth's audio drivers that starts; throws
    // BardError when none does. The driver is open only while something sounds.
    static std::unique_ptr<AudioOutput> device(const std::shared_ptr<MusicSynth>& synth,
                                               std::vector<std::string> drivers = {"pulseaudio", "pipewire",
                                                                                   "alsa"});
    // A 16-bit stereo WAV file rendered at the pace of real time; its header is kept current so
    // the file is whole whenever the process ends. Throws BardError when it cannot be created.
    static std::unique_ptr<AudioOutput> file(const std::shared_ptr<MusicSynth>& synth,
                                             const std::filesystem::path& path);
    // For a machine without a sound device: songs keep their timing and messages at the pace of
    // real time, and nothing is synthesized.
    static std::unique_ptr<AudioOutput> silent(const std::shared_ptr<MusicSynth>& synth);
};
