#define AL_ALEXT_PROTOTYPES
#include "QuorrelSoundHelper/SoundEngine.h"
#include "QuorrelSoundHelper/TWSoundCache.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Services/AudioLibraryMessages.h"
#include "RXCache/RXCache.h"
#include "datautils/RXDataReader.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <optional>
#include <random>
#include <utility>

// ---- the output ------------------------------------------------------------------------------

class SoundOutput {
public:
    SoundOutput(ALCdevice* device, ALCcontext* context, bool loopback, int frequency)
        : device(device), context(context), loopback(loopback), frequency(frequency) {
        canPause = !loopback && alcIsExtensionPresent(device, "ALC_SOFT_pause_device");
        canTellConnected = alcIsExtensionPresent(device, "ALC_EXT_disconnect");
    }
    ~SoundOutput() { close(); }

    // Destroys the context and closes the device; later OpenAL work on this output does nothing.
    void close() {
        std::lock_guard guard(mutex);
        if (!device) return;
        alcSetThreadContext(nullptr);
        if (context) alcDestroyContext(context);
        alcCloseDevice(device);
        context = nullptr;
        device = nullptr;
    }
    bool isOpen() {
        std::lock_guard guard(mutex);
        return device != nullptr;
    }
    // False once the device reports itself disconnected (ALC_EXT_disconnect).
    bool isConnected() {
        std::lock_guard guard(mutex);
        if (!device || !canTellConnected) return device != nullptr;
        ALCint connected = ALC_TRUE;
        alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
        return connected != ALC_FALSE;
    }
    // A device output mixes nothing while paused; idle helpers pause it.
    void setPaused(bool pause) {
        std::lock_guard guard(mutex);
        if (!device || !canPause || pause == paused) return;
        if (pause)
            alcDevicePauseSOFT(device);
        else
            alcDeviceResumeSOFT(device);
        paused = pause;
    }
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Holds the output's lock with its context current on this thread: every OpenAL call runs
    // inside one.
    class Scope {
    public:
        explicit Scope(SoundOutput& output) : lock_(output.mutex) {
            if (depth()++ == 0) alcSetThreadContext(output.context);
        }
        // The outermost scope leaves no context behind on the thread.
        ~Scope() {
            if (--depth() == 0) alcSetThreadContext(nullptr);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        static int& depth() {
            thread_local int value = 0;
            return value;
        }
        std::unique_lock<std::recursive_mutex> lock_;
    };

    // Before the first OpenAL call of the process. ALSA's messages go to the log. The OpenAL Soft
    // installed here (1.19) has no log callback, and its log file is buffered until the process
    // ends, so its own messages cannot reach the log as they happen: its log level is set to
    // none, unless the person running the helper set one. Every outcome they would describe is
    // logged by the engine itself.
    static void routeLibraryMessagesToLog() {
        routeAlsaMessagesToLog("sound.alsa");
        static std::once_flag once;
        std::call_once(once, [] { ::setenv("ALSOFT_LOGLEVEL", "0", 0); });
    }

    static std::shared_ptr<SoundOutput> openLoopback(int frequency) {
        ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
        if (!device) return nullptr;
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                     ALC_STEREO_SOFT,
                                     ALC_FORMAT_TYPE_SOFT,
                                     ALC_FLOAT_SOFT,
                                     ALC_FREQUENCY,
                                     frequency,
                                     ALC_HRTF_SOFT,
                                     ALC_FALSE,
                                     ALC_OUTPUT_LIMITER_SOFT,
                                     ALC_FALSE,
                                     ALC_MONO_SOURCES,
                                     255,
                                     ALC_STEREO_SOURCES,
                                     255,
                                     0};
        ALCcontext* context = alcCreateContext(device, attributes);
        if (!context) {
            alcCloseDevice(device);
            return nullptr;
        }
        return std::make_shared<SoundOutput>(device, context, true, frequency);
    }

    static std::shared_ptr<SoundOutput> openDevice() {
        ALCdevice* device = alcOpenDevice(nullptr);
        if (!device) return nullptr;
        // Many sounds together can go past full scale: the device's limiter keeps them within it.
        const ALCint attributes[] = {ALC_HRTF_SOFT,     ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_TRUE, ALC_MONO_SOURCES,
                                     255,               ALC_STEREO_SOURCES, 255, 0};
        ALCcontext* context = alcCreateContext(device, attributes);
        if (!context) {
            alcCloseDevice(device);
            return nullptr;
        }
        ALCint frequency = 0;
        alcGetIntegerv(device, ALC_FREQUENCY, 1, &frequency);
        return std::make_shared<SoundOutput>(device, context, false, frequency);
    }

    ALCdevice* device;
    ALCcontext* context;
    const bool loopback;
    const int frequency;
    bool canPause = false;
    bool canTellConnected = false;
    bool paused = false;
    std::recursive_mutex mutex;
};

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

std::string makeUuid() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    char text[37];
    const auto a = random(), b = random();
    std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

// A message that may repeat thousands of times a second (every sound beyond what the output can
// play, a sound missing from the data file that every frame names) is written at most once per
// interval for each key, with the number of occurrences the line stands for ("repeats"). What is
// held back is not lost: its count is written when the interval ends, even when no later
// occurrence comes, and at the latest when the engine shuts down (the helper's exit).
class RepeatedMessage : public std::enable_shared_from_this<RepeatedMessage> {
public:
    using Write = std::function<void(LogMetadata metadata)>;
    static std::shared_ptr<RepeatedMessage> make(std::chrono::seconds interval, Write write) {
        return std::shared_ptr<RepeatedMessage>(new RepeatedMessage(interval, std::move(write)));
    }

    // Writes the message now with "repeats" added to `metadata`, or holds it back and counts it.
    void occur(std::uint32_t key, LogMetadata metadata) {
        std::unique_lock lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        auto& entry = entries_[key];
        if (entry.last && now - *entry.last < interval_) {
            ++entry.held;
            entry.latest = std::move(metadata);
            scheduleFlush(*entry.last + interval_ - now);
            return;
        }
        entry.last = now;
        metadata["repeats"] = std::to_string(std::exchange(entry.held, 0) + 1);
        lock.unlock();
        write_(std::move(metadata));
    }

    // Writes the count of every key's held-back occurrences (`all`), or only of those whose
    // interval has ended.
    void flush(bool all = true) {
        std::vector<LogMetadata> lines;
        {
            std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            std::optional<std::chrono::steady_clock::duration> nextDue;
            for (auto it = entries_.begin(); it != entries_.end();) {
                auto& entry = it->second;
                const bool due = all || !entry.last || now - *entry.last >= interval_;
                if (entry.held > 0 && due) {
                    entry.latest["repeats"] = std::to_string(std::exchange(entry.held, 0));
                    lines.push_back(std::move(entry.latest));
                    entry.latest = {};
                    entry.last = now;
                } else if (entry.held > 0) {
                    const auto wait = *entry.last + interval_ - now;
                    nextDue = nextDue ? std::min(*nextDue, wait) : wait;
                } else if (due) {
                    // Quiet for a whole interval: the next occurrence is written at once anyway.
                    it = entries_.erase(it);
                    continue;
                }
                ++it;
            }
            flushScheduled_ = false;
            if (nextDue) scheduleFlush(*nextDue);
        }
        for (auto& line : lines) write_(std::move(line));
    }

private:
    RepeatedMessage(std::chrono::seconds interval, Write write) : interval_(interval), write_(std::move(write)) {}

    // mutex_ held.
    void scheduleFlush(std::chrono::steady_clock::duration after) {
        if (flushScheduled_) return;
        flushScheduled_ = true;
        DispatchQueue::global(QualityOfService::utility)
            ->asyncAfter(std::chrono::duration_cast<DispatchDuration>(after) + std::chrono::milliseconds(1),
                         [weak = weak_from_this()] {
                             if (auto self = weak.lock()) self->flush(false);
                         });
    }

    struct Entry {
        std::optional<std::chrono::steady_clock::time_point> last;  // when a line was last written
        std::size_t held = 0;
        LogMetadata latest;  // the metadata of the latest occurrence held back
    };
    std::mutex mutex_;
    std::chrono::seconds interval_;
    Write write_;
    // One entry per key seen within the last interval; the keys are sound ids, so at most 65,536.
    std::map<std::uint32_t, Entry> entries_;
    bool flushScheduled_ = false;
};

RepeatedMessage& noMorePlayers() {
    static const auto message = RepeatedMessage::make(std::chrono::seconds(10), [](LogMetadata metadata) {
        const Logger logger("sound.playerPool");
        // A player is announced before it is made; a failing one only with this rule's lines.
        logger.info("Constructing new player");
        logger.error("No more players can be made", metadata);
    });
    return *message;
}

RepeatedMessage& notHandedToOutput() {
    static const auto message = RepeatedMessage::make(std::chrono::seconds(10), [](LogMetadata metadata) {
        Logger("sound.engine").error("A sound could not be handed to the output", metadata);
    });
    return *message;
}

RepeatedMessage& soundNotPlayable() {
    static const auto message = RepeatedMessage::make(std::chrono::seconds(10), [](LogMetadata metadata) {
        Logger("sound.cache").error("Error playing sound", metadata);
    });
    return *message;
}

void flushRepeatedMessages() {
    noMorePlayers().flush();
    notHandedToOutput().flush();
    soundNotPlayable().flush();
}

// The loopback output mixes in floats without a limiter: what it hands on is clipped to full
// scale, and a NaN (never expected) becomes silence.
void clipToFullScale(std::vector<float>& samples) {
    for (float& sample : samples) sample = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
}

}  // namespace

// ---- players and pools -------------------------------------------------------------------------

SoundPlayer::SoundPlayer(std::weak_ptr<SoundPlayerPool> owningPool, std::shared_ptr<SoundOutput> output,
                         unsigned source)
    : owningPool_(std::move(owningPool)), id_(makeUuid()), output_(std::move(output)), source_(source) {}

SoundPlayer::~SoundPlayer() {
    SoundOutput::Scope scope(*output_);
    if (!output_->device) return;
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    alDeleteSources(1, &source_);
}

void SoundPlayer::stop() {
    SoundOutput::Scope scope(*output_);
    alSourceStop(source_);
    playing_ = false;
}

SoundPlayerPool::SoundPlayerPool(std::weak_ptr<SoundOutput> output, PCMFormat format)
    : output_(std::move(output)), format_(format) {}

std::shared_ptr<SoundPlayerPool> SoundPlayerPool::create(std::weak_ptr<SoundOutput> output, PCMFormat format,
                                                         int count) {
    auto pool = std::shared_ptr<SoundPlayerPool>(new SoundPlayerPool(std::move(output), format));
    std::printf("Building SoundPlayerPool: %s\n", describe(format).c_str());
    std::fflush(stdout);
    std::lock_guard lock(pool->lock_);
    pool->free_.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        if (auto player = pool->build()) pool->free_.push_back(std::move(player));
    return pool;
}

std::shared_ptr<SoundPlayer> SoundPlayerPool::build() {
    auto output = output_.lock();
    if (!output) {
        logger_.info("Constructing new player");
        return nullptr;
    }
    SoundOutput::Scope scope(*output);
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
        // The output has no more sources: this repeats with every sound beyond them.
        noMorePlayers().occur(0, {{"format", describe(format_)}});
        return nullptr;
    }
    logger_.info("Constructing new player");
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0, 0, 0);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0);
    return std::make_shared<SoundPlayer>(weak_from_this(), std::move(output), source);
}

void SoundPlayerPool::playAll() {
    std::lock_guard lock(lock_);
    for (auto& player : free_) player->play();
}

std::shared_ptr<SoundPlayer> SoundPlayerPool::acquire(std::int64_t sessionId) {
    std::lock_guard lock(lock_);
    if (!free_.empty()) {
        auto player = std::move(free_.back());
        free_.pop_back();
        playing_[sessionId].push_back(player);
        return player;
    }
    logger_.debug("Assigning new player");
    if (output_.expired()) return nullptr;
    auto player = build();
    if (!player) return nullptr;
    playing_[sessionId].push_back(player);
    player->play();
    return player;
}

void SoundPlayerPool::free(const std::shared_ptr<SoundPlayer>& player) {
    logger_.debug("Releasing player");
    std::lock_guard lock(lock_);
    for (auto& [session, players] : playing_) {
        auto found =
            std::find_if(players.begin(), players.end(), [&](const auto& p) { return p->id() == player->id(); });
        if (found == players.end()) continue;
        players.erase(found);
        free_.push_back(player);
        return;
    }
}

void SoundPlayerPool::stopSession(std::int64_t sessionId) {
    std::lock_guard lock(lock_);
    auto found = playing_.find(sessionId);
    if (found == playing_.end()) return;
    for (auto& player : found->second) player->stop();
}

void SoundPlayerPool::rebuild(std::weak_ptr<SoundOutput> output) {
    std::vector<std::shared_ptr<SoundPlayer>> old;
    std::lock_guard lock(lock_);
    std::size_t count = free_.size();
    for (auto& [session, players] : playing_) {
        count += players.size();
        old.insert(old.end(), players.begin(), players.end());
        players.clear();
    }
    old.insert(old.end(), free_.begin(), free_.end());
    free_.clear();
    output_ = std::move(output);
    for (std::size_t i = 0; i < count; ++i)
        if (auto player = build()) free_.push_back(std::move(player));
    for (auto& player : free_) player->play();
}

SoundPlayerPool::Counts SoundPlayerPool::counts() {
    std::lock_guard lock(lock_);
    Counts counts;
    counts.free = free_.size();
    for (const auto& [session, players] : playing_) counts.playing[session] = players.size();
    return counts;
}

// ---- the engine --------------------------------------------------------------------------------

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
    // The counts of messages held back are written before the helper leaves.
    flushRepeatedMessages();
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
        logger_.error("No player can play this format", {{"format", describe(format)}});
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

bool SoundEngine::restartAfterConfigurationChange() {
    std::lock_guard lock(lock_);
    return restartLocked();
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
        notHandedToOutput().occur(0, {});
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

// ---- the sound cache ---------------------------------------------------------------------------

struct TWSoundCache::Storage {
    RXCache<std::uint32_t, std::shared_ptr<const PCMBuffer>> cache{50};
};

TWSoundCache::TWSoundCache(std::shared_ptr<const TWFileCore> soundFile)
    : soundFile_(std::move(soundFile)), storage_(std::make_unique<Storage>()) {}

TWSoundCache::~TWSoundCache() = default;

void TWSoundCache::play(const std::vector<std::uint16_t>& ids,
                        const std::function<void(std::shared_ptr<const PCMBuffer>)>& player) {
    for (const std::uint16_t id : ids) {
        std::shared_ptr<const PCMBuffer> buffer;
        std::string error;
        try {
            buffer = storage_->cache.readThrough(std::uint32_t{id},
                                                 [this](std::uint32_t key) { return loadSound(*soundFile_, key); });
        } catch (const TWSoundError& e) {
            error = describe(e);
        } catch (const RXDataReaderError& e) {
            error = e.describe();
        } catch (const TWResourceFileError& e) {
            error = describe(e);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!buffer) {
            // A sound missing from the data file is named again with every frame that has it.
            soundNotPlayable().occur(id, {{"id", std::to_string(id)}, {"error", error}});
            continue;
        }
        player(std::move(buffer));
    }
}

std::vector<std::uint32_t> TWSoundCache::cachedIds() { return storage_->cache.keysByRecency(); }
