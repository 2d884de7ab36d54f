#pragma once
// The synthesizer every song plays through: FluidSynth with one MIDI channel per sampler, a
// schedule of playing sequencers whose events are dispatched before each slice of audio is
// rendered, and the output level of all music. The audio clock is the count of frames rendered,
// so timing is the same whether a sound device, a file writer or a test pulls the audio.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AudioSequencer;

// While one lives on a thread, FluidSynth's own errors on that thread go to the log at debug
// level: a look for an audio device fails alike every time, and the engine logs each outcome.
class QuietFluidMessages {
public:
    QuietFluidMessages();
    ~QuietFluidMessages();
    QuietFluidMessages(const QuietFluidMessages&) = delete;
    QuietFluidMessages& operator=(const QuietFluidMessages&) = delete;
};

class MusicSynth {
public:
    struct Settings {
        double sampleRate = 44100;
        int midiChannels = 256;
    };
    // Frames rendered between two dispatches of sequencer events (about 1.5 ms).
    static constexpr int sliceFrames = 64;

    explicit MusicSynth(Settings settings);
    ~MusicSynth();
    MusicSynth(const MusicSynth&) = delete;
    MusicSynth& operator=(const MusicSynth&) = delete;

    double sampleRate() const { return sampleRate_; }
    int midiChannels() const { return midiChannels_; }

    // Loads the sound bank every channel takes its programs from. False, with the reason, when
    // it cannot be loaded; later calls with the same path give the first answer again.
    bool loadSoundBank(const std::string& path, std::string& error);
    bool hasSoundBank() const;
    // Selects a General MIDI program of the sound bank's melodic bank on a channel.
    bool selectProgram(int channel, int program, std::string& error);
    // Every channel plays melodic programs, the General MIDI drum channels included.
    void setChannelMelodic(int channel);
    void noteOn(int channel, int key, int velocity);
    void noteOff(int channel, int key);
    void allNotesOff(int channel);

    // The output level of all music (1 is full scale).
    void setOutputVolume(float volume) { outputVolume_.store(volume); }
    float outputVolume() const { return outputVolume_.load(); }

    // Frames rendered so far: the clock sequencers are started against.
    std::uint64_t frameClock() const { return frameClock_.load(); }

    void schedule(std::shared_ptr<AudioSequencer> sequencer);
    void unschedule(const AudioSequencer* sequencer);
    // Whether anything sounds: a sequencer is scheduled or a voice still rings out.
    bool isSounding() const;
    // Blocks while nothing sounds, until a sequencer is scheduled or `keepWaiting` is false when
    // `interruptWait` is called. An output that paces itself waits here instead of rendering
    // silence.
    void waitUntilSounding(const std::atomic<bool>& keepWaiting);
    void interruptWait();

    // Renders interleaved stereo frames, each within -1...1; one caller at a time (the audio
    // thread).
    void render(float* interleavedStereo, int frames);
    // Moves the audio clock on as `render` would, sequencer events included, but synthesizes
    // nothing and starts no note: for an output that nobody can hear. Ends every sounding voice
    // first (they would never ring out unrendered).
    void advance(int frames);
    // Slices of audio synthesized so far (`render`; `advance` makes none).
    std::uint64_t renderedSlices() const { return renderedSlices_.load(); }

private:
    void runSlices(float* interleavedStereo, int frames);

    struct Fluid;
    std::unique_ptr<Fluid> fluid_;
    double sampleRate_;
    int midiChannels_;
    std::atomic<float> outputVolume_{0};
    std::atomic<std::uint64_t> frameClock_{0};
    std::atomic<std::uint64_t> renderedSlices_{0};
    bool advancing_ = false;  // under renderMutex_: notes are dropped, nothing is synthesized
    std::mutex renderMutex_;
    mutable std::mutex scheduleMutex_;
    std::condition_variable scheduleChanged_;
    std::vector<std::shared_ptr<AudioSequencer>> scheduled_;
    std::mutex bankMutex_;
    std::string bankPath_;
    std::string bankError_;
    int bankId_ = -1;
};
