#pragma once
// The sound helper's playing machinery: one SoundEngine per process owns the OpenAL output and
// keeps, per sample format, a SoundPlayerPool of ready players (one OpenAL source each). A sound
// plays by lending a free player of the matching pool to the client's session, scheduling the
// buffer on it, and returning the player when a poll finds the buffer played back.
//
// Output volume and on/off act on the output's master gain (the listener gain): volume^1.75
// while enabled, 0 while disabled; a fresh engine is silent until a volume is set.
//
// Outputs: the default audio device; or the loopback device (ALC_SOFT_loopback), rendered either
// by the caller (tests: `render`) or by a paced thread that appends what it renders to a capture
// file (raw 32-bit float stereo at `sampleRate`; the end-to-end test listens to it). When no
// audio device can be opened the paced loopback thread runs without a file, so the service keeps
// working silently instead of failing to start.
//
// Idle: while no sound is in flight, nothing wakes. The poll thread waits for a sound, the paced
// thread renders nothing (the capture file holds only what was rendered while sounds played), and
// a device that can pause (ALC_SOFT_pause_device) is paused.
//
// Devices that come and go: before a sound plays, and while sounds play, the device is asked
// whether it is still connected (ALC_EXT_disconnect). A lost device is replaced by the default
// device opened anew, every pool's players are made again on it and started; sounds that were
// playing on the lost device are dropped. While no device can be opened, the next attempt is
// made at the next sound a second later or more. A helper that started without any device
// plays on the silent loopback and looks for the default device again at a sound asked for
// three seconds or more after its last look; it switches to the first one that opens. A failed
// look is logged once until a look succeeds, and the audio libraries' own messages go to the log
// at debug level instead of standard error.
//
// Full scale: the device's limiter, and clipping of what the loopback renders, keep the output
// within -1...1 however many sounds play at once.
//
// Lines that could repeat with every sound (a sound missing from the data file, no more players)
// go through the program's throttle (Logger::throttled); a count it holds back is written once
// the line may be written again, and at the latest when the engine shuts down.
//
// Every sound in flight holds a ServiceTransaction, so the helper keeps serving until its sounds
// have played out.
//
// Locks, outermost first: the engine's lock (pools, output, enabled, volume), a pool's recursive
// lock (its players), the flights' lock, the output's lock (every OpenAL call). Completions run
// on the poll thread with no lock held.

#include "QuorrelSoundHelper/SoundPlayerPool.h"
#include "QuorrelSoundHelper/SoundResource.h"

#include "Platform/Logging/Logging.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

class SoundEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#include "Platform/Services/ServiceTransaction.h"

class SoundOutput;

class SoundEngine : public std::enable_shared_from_this<SoundEngine> {
public:
    enum class Output { device, loopback, capture };
    struct Options {
        Output output = Output::device;
        std::filesystem::path captureFile;  // capture only
        int sampleRate = 44100;             // loopback and capture
        int renderBlockFrames = 64;         // capture and the silent fallback
        // How often sounds in flight are looked at (only while there are any).
        std::chrono::microseconds pollInterval{2000};
        int playersPerPool = 15;
        // Without a device, how long after a look for one a sound may look again.
        std::chrono::milliseconds deviceLookInterval{3000};
        // The helper's choice: "TW_SOUND_HELPER_CAPTURE" names a capture file; else the device.
        static Options fromEnvironment();
    };

    // Builds the six common pools (22050, 44100, 8000 Hz; mono and stereo), starts the output and
    // the players. Throws SoundEngineError when no output at all can be made.
    static std::shared_ptr<SoundEngine> create(Options options);
    // Stops the threads, drops every player and closes the output; afterwards nothing plays. The
    // helper calls it before it returns from main, so that nothing of OpenAL outlives it.
    void shutdown();
    ~SoundEngine();

    void setEnabled(bool enabled);
    // Non-finite values count as 0; the gain is kept within 0...1.
    void setVolume(float volume);
    void play(std::shared_ptr<const PCMBuffer> buffer, std::int64_t sessionId);
    void endSession(std::int64_t sessionId);

    bool enabled() const;
    float volume() const;
    float outputVolume() const { return outputVolume_; }
    // Sounds scheduled and not yet played back.
    std::size_t soundsInFlight() const { return inFlight_; }
    // Waits until no sound is in flight and the paced output has finished the block it was
    // rendering (the capture file holds all there is); false when the time ran out.
    bool waitUntilQuiet(std::chrono::milliseconds timeout);

    // Loopback only: renders `frames` stereo frames (interleaved floats, within -1...1).
    std::vector<float> render(int frames);
    int sampleRate() const;

    // How many times the output was replaced.
    std::size_t restarts() const { return restarts_; }

    struct PoolInfo {
        PCMFormat format;
        SoundPlayerPool::Counts counts;
    };
    std::vector<PoolInfo> pools();

private:
    explicit SoundEngine(Options options);
    void start();
    std::shared_ptr<SoundPlayerPool> poolFor(const PCMFormat& format, bool startPlayers);  // lock_ held
    void applyOutputVolume(float gain);                                                     // lock_ held
    // lock_ held: the output, replaced first when its device was lost.
    std::shared_ptr<SoundOutput> liveOutput();
    // lock_ held: replaces the output by the default device opened anew and starts every pool's
    // players on it. False, leaving everything as it was, when no device opens. The device output
    // only.
    bool restartLocked();
    void pollLoop();
    void renderLoop();
    void flightEnded();

    struct Flight {
        std::shared_ptr<SoundPlayer> player;
        std::shared_ptr<const PCMBuffer> buffer;  // keeps the samples alive until played back
        ServiceTransaction transaction;           // keeps the helper serving meanwhile
    };

    Options options_;
    Logger logger_{"sound.engine"};
    std::shared_ptr<SoundOutput> output_;  // under lock_ once started (the render thread too)
    mutable std::mutex lock_;
    std::vector<std::pair<PCMFormat, std::shared_ptr<SoundPlayerPool>>> pools_;
    bool enabled_ = true;
    float volume_ = 0;
    std::atomic<float> outputVolume_{0};
    std::optional<std::chrono::steady_clock::time_point> lastReopenAttempt_;  // under lock_
    bool deviceMissing_ = false;  // under lock_: the last attempt to open a device failed
    bool lossReported_ = false;   // under lock_: the current device's loss was logged
    std::atomic<std::size_t> restarts_{0};

    std::mutex flightsMutex_;
    std::vector<Flight> flights_;  // under flightsMutex_
    std::atomic<std::size_t> inFlight_{0};
    std::mutex quietMutex_;
    std::condition_variable quiet_;
    std::mutex workMutex_;
    std::condition_variable work_;  // a sound went into flight, the engine stops, or a block is done
    bool renderingBlock_ = false;   // under workMutex_: the paced output renders (and writes) a block

    std::atomic<bool> stopping_{false};
    bool shutDown_ = false;
    std::thread poller_;
    std::thread renderer_;
};
