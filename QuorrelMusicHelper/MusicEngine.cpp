/*
 * Builds the synthesizer, its pools and its output, and keeps audio flowing while songs play. A
 * song is compiled into a sequence with one instrument per track, and starting it also looks for a
 * missing device and sets a watch on the audio clock. The output falls back to a silent one when
 * no device opens, so the clock goes on. Output changes after creation happen under lock_, and the
 * pools are used under poolLock_. Since startSong and restart take lock_ themselves, their caller
 * must not hold it.
 */
#include "QuorrelMusicHelper/MusicEngine.h"

#include "QuorrelMusicHelper/AudioOutput.h"
#include "QuorrelMusicHelper/AudioSequencer.h"
#include "QuorrelMusicHelper/MusicSynth.h"
#include "QuorrelMusicHelper/PlayingSong.h"
#include "QuorrelMusicHelper/SamplerUnitPool.h"
#include "QuorrelMusicHelper/SequencerPool.h"
#include "QuorrelMusicHelper/TWMusicError.h"
#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Services/AudioLibraryMessages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace {

// A client may send anything: the volume is taken as a number within 0...1 (NaN and the
// infinities as 0), so that the level is one too.
float checkedVolume(float volume) { return std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f; }

// The curve keeps 0 and 1 in place and lowers what lies between: a volume of 0.5 gives a level of
// about 0.297.
float levelOf(float volume) { return std::pow(checkedVolume(volume), 1.75f); }

std::filesystem::path programFolder() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the link cannot be read the path is empty, and a file name appended to it is then
    // looked up in the working directory.
    return error ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

MusicEngine::MusicEngine(Configuration configuration) : configuration_(std::move(configuration)) {}

std::shared_ptr<MusicEngine> MusicEngine::create(Configuration configuration) {
    routeAlsaMessagesToLog("music.alsa");
    // The constructor is private, so make_shared cannot reach it. The engine must be owned by a
    // shared_ptr before songs or the watch ask for weak_from_this.
    std::shared_ptr<MusicEngine> engine(new MusicEngine(std::move(configuration)));
    engine->synth_ = std::make_shared<MusicSynth>(MusicSynth::Settings{engine->configuration_.sampleRate});
    // This matches the initial volume_ of 0. setVolume skips a value equal to the stored one, so
    // the synthesizer has to begin at the same level.
    engine->synth_->setOutputVolume(0);
    // The callback below holds its own copy of the path. The default bank is looked up only when
    // the callback runs, and that lookup ends the program if no bank is found.
    std::string bank = engine->configuration_.soundBankPath;
    engine->samplerPool_ =
        std::make_unique<SamplerUnitPool>(engine->synth_, engine->configuration_.samplerCount,
                                          [bank] { return bank.empty() ? defaultSoundBankPath() : bank; });
    engine->sequencerPool_ = std::make_unique<SequencerPool>(engine->synth_, 1);
    engine->startOutput();
    return engine;
}

MusicEngine::~MusicEngine() {
    // The output pulls from the synthesizer: stop it first.
    output_.reset();
}

MusicEngine::Configuration MusicEngine::configurationFromEnvironment() {
    Configuration configuration;
    // A variable that is set but empty counts as not set.
    if (const char* file = std::getenv("TW_MUSIC_OUTPUT_FILE"); file && *file) {
        configuration.output = OutputKind::file;
        configuration.outputFile = file;
    }
    return configuration;
}

std::string MusicEngine::defaultSoundBankPath() {
    // The search runs once per process and its result is kept, so a bank installed later is not
    // noticed until the next run. The first readable candidate wins.
    static const std::string path = [] {
        for (const char* system : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"})
            if (::access(system, R_OK) == 0) return std::string(system);
        auto own = programFolder() / "FreeFont.sf2";
        if (::access(own.c_str(), R_OK) == 0) return own.string();
        fatalError("No General MIDI sound bank is installed");
    }();
    return path;
}

void MusicEngine::startOutput() {
    // The old output goes before a new one is opened, so that two outputs never pull from the
    // synthesizer at once.
    output_.reset();
    switch (configuration_.output) {
    case OutputKind::device:
        // Noted before the attempt, so a failed look also starts the waiting time that
        // lookForDevice checks.
        lastDeviceLook_ = std::chrono::steady_clock::now();
        try {
            output_ = configuration_.openDevice ? configuration_.openDevice(synth_) : AudioOutput::device(synth_);
            if (deviceMissing_) Logger("music.engine").notice("A sound device could be opened; music plays on it now");
            deviceMissing_ = false;
        } catch (const BardError& error) {
            // Without a sound device the service still answers and times its songs; the music
            // is only not heard. Every look fails alike: logged when the outcome changes.
            if (!deviceMissing_)
                Logger("music.engine").error("No sound device; music plays silently", {{"error", describe(error)}});
            deviceMissing_ = true;
            output_ = AudioOutput::silent(synth_);
        }
        break;
    // No catch here: a file that cannot be made is reported to the caller of create.
    case OutputKind::file: output_ = AudioOutput::file(synth_, configuration_.outputFile); break;
    case OutputKind::none: break;
    }
}

void MusicEngine::restart() {
    std::lock_guard guard(lock_);
    // Without the shutDown_ test, a watch that fires after shutdown would open the device again.
    if (configuration_.output != OutputKind::device || shutDown_) return;
    Logger("music.engine").notice("Starting the audio output again");
    // The default device opened anew, else the silent output, so that songs keep their time.
    startOutput();
    ++restarts_;
}

void MusicEngine::lookForDevice() {
    std::lock_guard guard(lock_);
    if (!deviceMissing_ || shutDown_ || configuration_.output != OutputKind::device) return;
    // With the default interval of 3000 ms, a song starting 2.9 seconds after the last look stays
    // silent, and one starting at 3.0 seconds looks again.
    if (std::chrono::steady_clock::now() - lastDeviceLook_ < configuration_.deviceLookInterval) return;
    // Songs playing silently go on from where their time stands, on the device when one opens.
    startOutput();
}

void MusicEngine::shutdown() {
    std::lock_guard guard(lock_);
    shutDown_ = true;
    output_.reset();
}

void MusicEngine::watchOutput() {
    // While songs play the audio clock must move: a device whose driver failed (the sound
    // server went away, the device was unplugged) stops pulling audio, and is started again.
    // Nothing is watched while no song plays.
    if (configuration_.output != OutputKind::device || watching_.exchange(true)) return;
    // The delayed block holds the engine weakly, so a pending watch does not keep it alive.
    std::weak_ptr<MusicEngine> weak = weak_from_this();
    const std::uint64_t clock = synth_->frameClock();
    DispatchQueue::main()->asyncAfter(std::chrono::seconds(1), [weak, clock] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the call to watchOutput below, which would otherwise see a watch still
        // pending and return. When nothing sounds the chain ends here, and the next startSong
        // begins it again.
        self->watching_ = false;
        if (!self->synth_->isSounding()) return;
        // The same frame count a second later means that no audio was pulled in between.
        if (self->synth_->frameClock() == clock) {
            Logger("music.engine").error("The audio output stopped; starting it again");
            self->restart();
        }
        self->watchOutput();
    });
}

void MusicEngine::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    // volume_ is kept while the output is off, so switching on brings back the last volume,
    // including one set in the meantime.
    synth_->setOutputVolume(on ? levelOf(volume_) : 0.0f);
}

void MusicEngine::setVolume(float volume) {
    // Checked before the comparison, because NaN equals nothing, itself included, and would
    // otherwise be stored and applied.
    volume = checkedVolume(volume);
    if (volume == volume_) return;
    volume_ = volume;
    if (enabled_) synth_->setOutputVolume(levelOf(volume));
}

float MusicEngine::outputVolume() const { return synth_->outputVolume(); }

std::shared_ptr<PlayingSong> MusicEngine::startSong(const std::vector<PendingSong>& songs,
                                                    const std::shared_ptr<PlayingSongOwner>& owner) {
    MusicSequence sequence = makeSongSequence();
    std::vector<PlayingSong::PlayerInstrument> instruments;
    for (const auto& song : songs) {
        const TarnwickInstrument instrument = TarnwickInstrument::instrument(song.instrument);
        const std::uint32_t tracks = song.compile(instrument.setup, sequence);
        // One entry goes in for each track that compile reports, in song order: songs reporting 2
        // and 1 tracks give two entries of the first instrument and one of the second.
        for (std::uint32_t i = 0; i < tracks; ++i) instruments.push_back({instrument.setup, song.player});
    }
    auto playing = PlayingSong::make(sequence, instruments, owner, weak_from_this());
    if (!playing) {
        throw BardError(
            BardError::infrastructure{"Something went wrong allocating audio resources; song could not be played."});
    }
    lookForDevice();
    watchOutput();
    return playing;
}

std::shared_ptr<AudioSequencer> MusicEngine::acquireSequencer() {
    std::lock_guard guard(poolLock_);
    return sequencerPool_->acquire();
}

std::shared_ptr<SamplerUnit> MusicEngine::acquireSampler(const InstrumentSetup& setup) {
    std::lock_guard guard(poolLock_);
    return samplerPool_->acquire(setup);
}

void MusicEngine::freeSamplers(const std::vector<std::shared_ptr<SamplerUnit>>& samplers) {
    std::lock_guard guard(poolLock_);
    samplerPool_->free(samplers);
}

void MusicEngine::freeSequencer(const std::shared_ptr<AudioSequencer>& sequencer) {
    std::lock_guard guard(poolLock_);
    sequencerPool_->free(sequencer);
}

MusicEngine::PoolCounts MusicEngine::poolCounts() {
    // All four counts are read under one lock, so a sampler on its way from free to playing is not
    // counted twice or missed.
    std::lock_guard guard(poolLock_);
    return {samplerPool_->freeCount(), samplerPool_->playingCount(), sequencerPool_->freeCount(),
            sequencerPool_->playingCount()};
}
