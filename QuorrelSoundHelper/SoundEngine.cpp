#define AL_ALEXT_PROTOTYPES
#include "QuorrelSoundHelper/SoundEngine.h"

#include "QuorrelSoundHelper/SoundOutput.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <pthread.h>
#include <optional>
#include <utility>

namespace {

// An OpenAL buffer holding one decoded sound, deleted with the decoded sound.
struct ALBufferHolder {
    std::shared_ptr<SoundOutput> output;
    ALuint name = 0;
    ~ALBufferHolder() {
        SoundOutput::Scope scope(*output);
        if (output->device) alDeleteBuffers(1, &name);
    }
};

ALenum alFormatFor(std::uint32_t channels) {
    switch (channels) {
    case 1: return AL_FORMAT_MONO_FLOAT32;
    case 2: return AL_FORMAT_STEREO_FLOAT32;
    case 4: return AL_FORMAT_QUAD32;
    case 6: return AL_FORMAT_51CHN32;
    case 7: return AL_FORMAT_61CHN32;
    case 8: return AL_FORMAT_71CHN32;
    default: return 0;
    }
}

bool playable(const PCMFormat& format) {
    return alFormatFor(format.channelCount) != 0 && format.sampleRate >= 1 && format.sampleRate <= 384000;
}

// The buffer's OpenAL copy, made on first play. Runs inside the output's scope.
ALuint alBufferFor(const std::shared_ptr<SoundOutput>& output, const PCMBuffer& buffer) {
    std::lock_guard lock(buffer.platformMutex);
    if (auto held = std::static_pointer_cast<ALBufferHolder>(buffer.platformBuffer); held && held->output == output)
        return held->name;
    const std::uint32_t channels = buffer.format.channelCount;
    std::vector<float> interleaved(static_cast<std::size_t>(buffer.frameLength) * channels);
    for (std::uint32_t i = 0; i < buffer.frameLength; ++i)
        for (std::uint32_t c = 0; c < channels; ++c)
            interleaved[static_cast<std::size_t>(i) * channels + c] = buffer.channels[c][i];
    alGetError();
    auto holder = std::make_shared<ALBufferHolder>();
    holder->output = output;
    alGenBuffers(1, &holder->name);
    if (alGetError() != AL_NO_ERROR) {
        holder->name = 0;
        return 0;
    }
    const auto bytes = interleaved.size() * sizeof(float);
    if (bytes > static_cast<std::size_t>(std::numeric_limits<ALsizei>::max())) return 0;
    alBufferData(holder->name, alFormatFor(channels), interleaved.data(), static_cast<ALsizei>(bytes),
                 static_cast<ALsizei>(std::lround(buffer.format.sampleRate)));
    if (alGetError() != AL_NO_ERROR) return 0;
    buffer.platformBuffer = holder;
    return holder->name;
}

// The loopback output mixes in floats without a limiter: what it hands on is clipped to full
// scale, and a NaN (never expected) becomes silence.
void clipToFullScale(std::vector<float>& samples) {
    for (float& sample : samples) sample = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
}

}  // namespace

SoundEngine::Options SoundEngine::Options::fromEnvironment() {
    Options options;
    if (const char* capture = std::getenv("TW_SOUND_HELPER_CAPTURE"); capture && *capture) {
        options.output = Output::capture;
        options.captureFile = capture;
    }
    return options;
}

SoundEngine::SoundEngine(Options options) : options_(std::move(options)) {}

std::shared_ptr<SoundEngine> SoundEngine::create(Options options) {
    auto engine = std::shared_ptr<SoundEngine>(new SoundEngine(std::move(options)));
    engine->start();
    return engine;
}

void SoundEngine::start() {
    bool paced = options_.output == Output::capture;
    SoundOutput::routeLibraryMessagesToLog();
    if (options_.output == Output::device) {
        output_ = SoundOutput::openDevice();
        if (!output_) {
            logger_.warning("No audio device could be opened; sounds play silently until one can be");
            lastReopenAttempt_ = std::chrono::steady_clock::now();
            deviceMissing_ = true;
            paced = true;
        }
    }
    if (!output_) output_ = SoundOutput::openLoopback(options_.sampleRate);
    if (!output_) throw SoundEngineError("the audio output could not be started");
    {
        SoundOutput::Scope scope(*output_);
        alDistanceModel(AL_NONE);
    }
    {
        std::lock_guard lock(lock_);
        applyOutputVolume(0);
        for (double rate : {22050.0, 44100.0, 8000.0})
            for (std::uint32_t channels : {1u, 2u}) {
                const PCMFormat format{rate, channels};
                pools_.emplace_back(format, SoundPlayerPool::create(output_, format, options_.playersPerPool));
            }
    }
    // Named here, before create returns, so that the start-up's priority raise finds them.
    if (paced) {
        renderer_ = std::thread([this] { renderLoop(); });
        pthread_setname_np(renderer_.native_handle(), "tw.audio.render");
    }
    poller_ = std::thread([this] { pollLoop(); });
    pthread_setname_np(poller_.native_handle(), "tw.audio.poll");
    std::lock_guard lock(lock_);
    for (auto& [format, pool] : pools_) pool->playAll();
    // Nothing plays yet.
    output_->setPaused(true);
}

void SoundEngine::shutdown() {
    {
        std::lock_guard lock(workMutex_);
        if (shutDown_) return;
        shutDown_ = true;
        stopping_ = true;
    }
    work_.notify_all();
    if (poller_.joinable()) poller_.join();
    if (renderer_.joinable()) renderer_.join();
    std::vector<Flight> flights;
    {
        std::lock_guard lock(flightsMutex_);
        flights.swap(flights_);
    }
    inFlight_ = 0;
    flights.clear();
    std::shared_ptr<SoundOutput> output;
    {
        std::lock_guard lock(lock_);
        pools_.clear();
        output = output_;
    }
    // Decoded sounds still cached elsewhere keep the output object, but not its device.
    if (output) output->close();
    // The counts of lines held back are written before the helper leaves.
    LoggingSystem::writeHeldBackLines();
    std::lock_guard lock(quietMutex_);
    quiet_.notify_all();
}

SoundEngine::~SoundEngine() { shutdown(); }

void SoundEngine::applyOutputVolume(float gain) {
    outputVolume_ = gain;
    SoundOutput::Scope scope(*output_);
    alListenerf(AL_GAIN, gain);
}

void SoundEngine::setEnabled(bool enabled) {
    std::lock_guard lock(lock_);
    if (enabled == enabled_) return;
    enabled_ = enabled;
    applyOutputVolume(enabled ? std::pow(volume_, 1.75f) : 0.0f);
}

void SoundEngine::setVolume(float volume) {
    // A client may send anything: the gain stays a number within 0...1.
    if (!std::isfinite(volume)) volume = 0;
    volume = std::clamp(volume, 0.0f, 1.0f);
    std::lock_guard lock(lock_);
    if (volume == volume_) return;
    volume_ = volume;
    if (enabled_) applyOutputVolume(std::pow(volume_, 1.75f));
}

bool SoundEngine::enabled() const {
    std::lock_guard lock(lock_);
    return enabled_;
}

float SoundEngine::volume() const {
    std::lock_guard lock(lock_);
    return volume_;
}

std::shared_ptr<SoundPlayerPool> SoundEngine::poolFor(const PCMFormat& format, bool startPlayers) {
    for (auto& [known, pool] : pools_)
        if (known == format) return pool;
    if (!playable(format)) {
        // Asked again by every sound of the format, which every frame may name.
        logger_.throttled(LogLevel::error, "No player can play this format", {{"format", describe(format)}});
        return nullptr;
    }
    auto pool = SoundPlayerPool::create(output_, format, options_.playersPerPool);
    pools_.emplace_back(format, pool);
    if (startPlayers) pool->playAll();
    return pool;
}

std::shared_ptr<SoundOutput> SoundEngine::liveOutput() {
    if (options_.output != Output::device) return output_;
    const auto now = std::chrono::steady_clock::now();
    if (output_->loopback) {
        // No device could be opened so far, and sounds play silently: one may have come since
        // (headphones plugged in, a sound server started after the game). Looked for only when a
        // sound is asked for, and at most every few seconds, since opening can take a while.
        if (!lastReopenAttempt_ || now - *lastReopenAttempt_ >= options_.deviceLookInterval) {
            lastReopenAttempt_ = now;
            restartLocked();
        }
    } else if (!output_->isConnected()) {
        // Not at every sound while no device can be had: at most once a second.
        if (!lastReopenAttempt_ || now - *lastReopenAttempt_ >= std::chrono::seconds(1)) {
            lastReopenAttempt_ = now;
            if (!lossReported_) logger_.notice("The audio device was lost; opening the default device again");
            lossReported_ = true;
            restartLocked();
        }
    }
    return output_;
}

bool SoundEngine::restartLocked() {
    if (options_.output != Output::device || stopping_) return false;
    auto fresh = SoundOutput::openDevice();
    // Without a device every look fails alike: each outcome is logged when it differs from the
    // last one (the audio libraries' own lines go to the log at debug level).
    if (!fresh) {
        if (!deviceMissing_) logger_.warning("No audio device could be opened; trying again with a later sound");
        deviceMissing_ = true;
        return false;
    }
    if (deviceMissing_) logger_.notice("An audio device could be opened; sounds play on it now");
    deviceMissing_ = false;
    lossReported_ = false;
    // What played on the old device is dropped with it.
    std::vector<Flight> dropped;
    {
        std::lock_guard flights(flightsMutex_);
        dropped.swap(flights_);
    }
    auto old = std::exchange(output_, fresh);
    {
        SoundOutput::Scope scope(*output_);
        alDistanceModel(AL_NONE);
    }
    applyOutputVolume(outputVolume_);
    for (auto& [format, pool] : pools_) pool->rebuild(output_);
    for (auto& flight : dropped) {
        flight.player.reset();
        flightEnded();
    }
    dropped.clear();
    old->close();
    ++restarts_;
    return true;
}

void SoundEngine::play(std::shared_ptr<const PCMBuffer> buffer, std::int64_t sessionId) {
    if (!buffer || outputVolume_ == 0) return;
    std::shared_ptr<SoundPlayer> player;
    std::shared_ptr<SoundPlayerPool> pool;
    std::shared_ptr<SoundOutput> output;
    bool firstInFlight = false;
    {
        std::lock_guard lock(lock_);
        if (!enabled_ || stopping_) return;
        output = liveOutput();
        pool = poolFor(buffer->format, true);
        if (!pool) return;
        {
            std::lock_guard poolLock(pool->lock());
            player = pool->acquire(sessionId);
        }
        if (!player) return;
        // Counted in flight from here on, so that the poll thread does not pause the output
        // under the sound that is about to start.
        firstInFlight = inFlight_++ == 0;
        player->output()->setPaused(false);
    }
    // Only the first sound in flight can find the poll and render threads waiting.
    if (firstInFlight) {
        {
            std::lock_guard lock(workMutex_);
        }
        work_.notify_all();
    }
    if (!player->isPlaying()) player->play();
    output = player->output();
    bool scheduled = false;
    {
        SoundOutput::Scope scope(*output);
        if (const ALuint name = output->device ? alBufferFor(output, *buffer) : 0) {
            alSourceStop(player->source());
            alSourcei(player->source(), AL_BUFFER, static_cast<ALint>(name));
            alSourcePlay(player->source());
            scheduled = true;
        }
    }
    if (!scheduled) {
        logger_.throttled(LogLevel::error, "A sound could not be handed to the output");
        pool->free(player);
        flightEnded();
        return;
    }
    std::lock_guard flights(flightsMutex_);
    flights_.push_back({player, std::move(buffer), ServiceTransaction::begin()});
}

void SoundEngine::endSession(std::int64_t sessionId) {
    std::lock_guard lock(lock_);
    for (auto& [format, pool] : pools_) pool->stopSession(sessionId);
}

bool SoundEngine::waitUntilQuiet(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    {
        std::unique_lock lock(quietMutex_);
        if (!quiet_.wait_until(lock, deadline, [this] { return inFlight_ == 0; })) return false;
    }
    // The paced output may have begun a block while the last sound was still in flight.
    std::unique_lock lock(workMutex_);
    return work_.wait_until(lock, deadline, [this] { return !renderingBlock_; });
}

void SoundEngine::flightEnded() {
    if (--inFlight_ == 0) {
        std::lock_guard lock(quietMutex_);
        quiet_.notify_all();
    }
}

void SoundEngine::pollLoop() {
    for (;;) {
        {
            // Idle: no wake-up until a sound goes into flight.
            std::unique_lock lock(workMutex_);
            work_.wait(lock, [this] { return stopping_ || inFlight_ > 0; });
            if (stopping_) return;
        }
        std::this_thread::sleep_for(options_.pollInterval);
        std::vector<Flight> done;
        bool lost = false;
        {
            std::lock_guard flights(flightsMutex_);
            for (auto it = flights_.begin(); it != flights_.end();) {
                auto& output = *it->player->output();
                SoundOutput::Scope scope(output);
                ALint state = AL_STOPPED;
                if (output.device) alGetSourcei(it->player->source(), AL_SOURCE_STATE, &state);
                if (state == AL_PLAYING || state == AL_PAUSED) {
                    ++it;
                    continue;
                }
                if (output.device) alSourcei(it->player->source(), AL_BUFFER, 0);
                done.push_back(std::move(*it));
                it = flights_.erase(it);
            }
            // A lost device never finishes its sounds: replace it (below, without this lock).
            if (!flights_.empty() && options_.output == Output::device)
                lost = !flights_.front().player->output()->isConnected();
        }
        for (auto& flight : done) {
            if (auto pool = flight.player->owningPool().lock()) pool->free(flight.player);
            flight = {};
            flightEnded();
        }
        if (lost) {
            std::lock_guard lock(lock_);
            liveOutput();
        }
        if (inFlight_ == 0) {
            std::lock_guard lock(lock_);
            if (inFlight_ == 0) output_->setPaused(true);
        }
    }
}

void SoundEngine::renderLoop() {
    std::FILE* file = nullptr;
    if (options_.output == Output::capture) {
        file = std::fopen(options_.captureFile.c_str(), "ab");
        if (!file) logger_.error("The capture file cannot be written", {{"path", options_.captureFile.string()}});
    }
    const int frames = std::max(options_.renderBlockFrames, 1);
    std::vector<float> block(static_cast<std::size_t>(frames) * 2);
    // The loopback output renders at the engine's sample rate.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / std::max(options_.sampleRate, 1)));
    auto next = std::chrono::steady_clock::now();
    const auto blockDone = [this] {
        {
            std::lock_guard lock(workMutex_);
            renderingBlock_ = false;
        }
        work_.notify_all();
    };
    for (;;) {
        {
            // Nothing plays: nothing to render until a sound goes into flight.
            std::unique_lock lock(workMutex_);
            if (!stopping_ && inFlight_ == 0) {
                work_.wait(lock, [this] { return stopping_ || inFlight_ > 0; });
                next = std::chrono::steady_clock::now();
            }
            if (stopping_) break;
            // Taken with the check above: whoever waits for quiet then also waits for this block.
            renderingBlock_ = true;
        }
        // The output may be replaced meanwhile (a device that appeared takes over from the silent
        // loopback): it is read under the engine's lock, and once it is no loopback there is
        // nothing left to pace.
        std::shared_ptr<SoundOutput> output;
        {
            std::lock_guard lock(lock_);
            output = output_;
        }
        if (!output->loopback) break;
        {
            SoundOutput::Scope scope(*output);
            if (!output->device) break;
            alcRenderSamplesSOFT(output->device, block.data(), frames);
        }
        clipToFullScale(block);
        if (file) {
            std::fwrite(block.data(), sizeof(float), block.size(), file);
            std::fflush(file);
        }
        blockDone();
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (now - next > std::chrono::milliseconds(100)) next = now;  // fell behind: do not race to catch up
        std::this_thread::sleep_until(next);
    }
    blockDone();  // also when the loop left mid-block (the output is no loopback any more)
    if (file) std::fclose(file);
}

std::vector<float> SoundEngine::render(int frames) {
    std::vector<float> samples(static_cast<std::size_t>(std::max(frames, 0)) * 2);
    std::shared_ptr<SoundOutput> output;
    {
        std::lock_guard lock(lock_);
        output = output_;
    }
    if (!output || !output->loopback || frames <= 0) return samples;
    {
        SoundOutput::Scope scope(*output);
        if (output->device) alcRenderSamplesSOFT(output->device, samples.data(), frames);
    }
    clipToFullScale(samples);
    return samples;
}

int SoundEngine::sampleRate() const {
    std::lock_guard lock(lock_);
    return output_->frequency;
}

std::vector<SoundEngine::PoolInfo> SoundEngine::pools() {
    std::vector<std::pair<PCMFormat, std::shared_ptr<SoundPlayerPool>>> copy;
    {
        std::lock_guard lock(lock_);
        copy = pools_;
    }
    std::vector<PoolInfo> result;
    for (auto& [format, pool] : copy) result.push_back({format, pool->counts()});
    return result;
}
