#pragma once
// The music helper's one engine: the synthesizer and its output, the output switch and volume
// the client sets, and the sequencer and sampler pools that songs borrow from.
//
// Locks: `lock()` guards the switch, the volume and the output level; the pools have a lock of
// their own, because they are used both while a song is built (on a connection's queue, under
// the service's and the session's locks) and when a song is torn down (normally on the main
// queue). Neither is ever held while the other is taken.

#include "QuorrelMusicHelper/MusicEngineProtocol.h"
#include "QuorrelMusicHelper/PendingSong.h"
#include "Platform/Logging/Logging.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AudioOutput;
class MusicSynth;
class PlayingSong;
class PlayingSongOwner;
class SamplerUnitPool;
class SequencerPool;

class MusicEngine final : public MusicEngineProtocol, public std::enable_shared_from_this<MusicEngine> {
public:
    enum class OutputKind { device, file, none };
    struct Configuration {
        OutputKind output = OutputKind::device;
        std::filesystem::path outputFile;  // for OutputKind::file
        // The sound bank; empty: the system's General MIDI bank (see `defaultSoundBankPath`).
        std::string soundBankPath;
        double sampleRate = 44100;
        int samplerCount = 4;
        // Opens the sound device (OutputKind::device); none: FluidSynth's drivers
        // (AudioOutput::device). Throws BardError when no device opens.
        std::function<std::unique_ptr<AudioOutput>(const std::shared_ptr<MusicSynth>&)> openDevice;
        // Without a device, how long after a look for one a starting song may look again.
        std::chrono::milliseconds deviceLookInterval{3000};
    };

    // Throws BardError when the output file cannot be made. Without a sound device the engine
    // runs silently, at the pace of real time, synthesizing nothing; a song that starts three
    // seconds or more after the last look for a device looks again, and the first device that
    // opens is played on. A failed look is logged once until a look succeeds.
    static std::shared_ptr<MusicEngine> create(Configuration configuration);
    // The program's configuration: a WAV file output when TW_MUSIC_OUTPUT_FILE is set, else
    // the sound device.
    static Configuration configurationFromEnvironment();
    // The system's General MIDI bank, else "FreeFont.sf2" beside the program; the program
    // stops when neither exists (the installation is incomplete).
    static std::string defaultSoundBankPath();

    ~MusicEngine() override;

    std::mutex& lock() { return lock_; }
    // The caller holds `lock()`. The volume is kept within 0...1; NaN counts as 0.
    void setEnabled(bool on);
    void setVolume(float volume);
    bool enabled() const { return enabled_; }
    float volume() const { return volume_; }
    float outputVolume() const;

    // Compiles a group's pending songs into one sequence and makes its playing song (not started).
    // Throws TWMusicError or BardError.
    std::shared_ptr<PlayingSong> startSong(const std::vector<PendingSong>& songs,
                                           const std::shared_ptr<PlayingSongOwner>& owner);

    // Starts the output again: the default device opened anew, else the silent output (after
    // the device's driver failed or the audio configuration changed). The device output only.
    void restart();
    std::size_t restarts() const { return restarts_; }
    // Stops the output (a file output is finished); the helper calls it before it ends.
    void shutdown();

    std::shared_ptr<AudioSequencer> acquireSequencer() override;
    std::shared_ptr<SamplerUnit> acquireSampler(const InstrumentSetup& setup) override;
    void freeSamplers(const std::vector<std::shared_ptr<SamplerUnit>>& samplers) override;
    void freeSequencer(const std::shared_ptr<AudioSequencer>& sequencer) override;

    const std::shared_ptr<MusicSynth>& synth() const { return synth_; }
    struct PoolCounts {
        std::size_t freeSamplers, playingSamplers, freeSequencers, playingSequencers;
    };
    PoolCounts poolCounts();

private:
    explicit MusicEngine(Configuration configuration);
    void startOutput();  // lock_ held (or the engine not yet shared)
    void lookForDevice();
    void watchOutput();

    Configuration configuration_;
    std::mutex lock_;
    std::shared_ptr<MusicSynth> synth_;
    std::unique_ptr<AudioOutput> output_;
    std::mutex poolLock_;
    std::unique_ptr<SamplerUnitPool> samplerPool_;
    std::unique_ptr<SequencerPool> sequencerPool_;
    bool enabled_ = true;
    float volume_ = 0;
    bool shutDown_ = false;                // under lock_
    bool deviceMissing_ = false;           // under lock_: the last look for a device failed
    std::chrono::steady_clock::time_point lastDeviceLook_;  // under lock_
    std::atomic<bool> watching_{false};
    std::atomic<std::size_t> restarts_{0};
};
