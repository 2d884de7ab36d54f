#define AL_ALEXT_PROTOTYPES
#include "QuorrelSoundHelper/SoundEngine.h"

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
#include <random>

// ---- the output ------------------------------------------------------------------------------

class SoundOutput {
public:
    SoundOutput(ALCdevice* device, ALCcontext* context, bool loopback, int frequency)
        : device(device), context(context), loopback(loopback), frequency(frequency) {}
    ~SoundOutput() {
        alcSetThreadContext(nullptr);
        if (context) alcDestroyContext(context);
        if (device) alcCloseDevice(device);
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
        const ALCint attributes[] = {ALC_HRTF_SOFT, ALC_FALSE, ALC_MONO_SOURCES, 255, ALC_STEREO_SOURCES, 255, 0};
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
    std::recursive_mutex mutex;
};

namespace {

// An OpenAL buffer holding one decoded sound, deleted with the decoded sound.
struct ALBufferHolder {
    std::shared_ptr<SoundOutput> output;
    ALuint name = 0;
    ~ALBufferHolder() {
        SoundOutput::Scope scope(*output);
        alDeleteBuffers(1, &name);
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

void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

// ---- players and pools -------------------------------------------------------------------------

SoundPlayer::SoundPlayer(std::weak_ptr<SoundPlayerPool> owningPool, std::shared_ptr<SoundOutput> output,
                         unsigned source)
    : owningPool_(std::move(owningPool)), id_(makeUuid()), output_(std::move(output)), source_(source) {}

SoundPlayer::~SoundPlayer() {
    SoundOutput::Scope scope(*output_);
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
    logger_.info("Constructing new player");
    auto output = output_.lock();
    if (!output) return nullptr;
    SoundOutput::Scope scope(*output);
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
        logger_.error("No more players can be made", {{"format", describe(format_)}});
        return nullptr;
    }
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
    if (options_.output == Output::device) {
        output_ = SoundOutput::openDevice();
        if (!output_) {
            logger_.warning("No audio device could be opened; sounds play silently");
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
    if (paced) renderer_ = std::thread([this] { renderLoop(); });
    poller_ = std::thread([this] { pollLoop(); });
    std::lock_guard lock(lock_);
    for (auto& [format, pool] : pools_) pool->playAll();
}

SoundEngine::~SoundEngine() {
    stopping_ = true;
    if (poller_.joinable()) poller_.join();
    if (renderer_.joinable()) renderer_.join();
    {
        SoundOutput::Scope scope(*output_);
        flights_.clear();
    }
    pools_.clear();
}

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

void SoundEngine::play(std::shared_ptr<const PCMBuffer> buffer, std::int64_t sessionId) {
    if (!buffer || outputVolume_ == 0) return;
    std::shared_ptr<SoundPlayer> player;
    std::shared_ptr<SoundPlayerPool> pool;
    {
        std::lock_guard lock(lock_);
        if (!enabled_) return;
        pool = poolFor(buffer->format, true);
        if (!pool) return;
        std::lock_guard poolLock(pool->lock());
        player = pool->acquire(sessionId);
    }
    if (!player) return;
    if (!player->isPlaying()) player->play();
    bool scheduled = false;
    {
        SoundOutput::Scope scope(*output_);
        if (const ALuint name = alBufferFor(output_, *buffer)) {
            alSourceStop(player->source());
            alSourcei(player->source(), AL_BUFFER, static_cast<ALint>(name));
            alSourcePlay(player->source());
            flights_.push_back({player, std::move(buffer)});
            ++inFlight_;
            scheduled = true;
        }
    }
    if (!scheduled) {
        logger_.error("A sound could not be handed to the output");
        pool->free(player);
    }
}

void SoundEngine::endSession(std::int64_t sessionId) {
    std::lock_guard lock(lock_);
    for (auto& [format, pool] : pools_) pool->stopSession(sessionId);
}

bool SoundEngine::waitUntilQuiet(std::chrono::milliseconds timeout) {
    std::unique_lock lock(quietMutex_);
    return quiet_.wait_for(lock, timeout, [this] { return inFlight_ == 0; });
}

void SoundEngine::pollLoop() {
    nameThisThread("tw.audio.poll");
    while (!stopping_) {
        std::this_thread::sleep_for(options_.pollInterval);
        std::vector<Flight> done;
        {
            SoundOutput::Scope scope(*output_);
            for (auto it = flights_.begin(); it != flights_.end();) {
                ALint state = AL_STOPPED;
                alGetSourcei(it->player->source(), AL_SOURCE_STATE, &state);
                if (state == AL_PLAYING || state == AL_PAUSED) {
                    ++it;
                    continue;
                }
                alSourcei(it->player->source(), AL_BUFFER, 0);
                done.push_back(std::move(*it));
                it = flights_.erase(it);
            }
        }
        for (auto& flight : done) {
            if (auto pool = flight.player->owningPool().lock()) pool->free(flight.player);
            flight = {};
            if (--inFlight_ == 0) {
                std::lock_guard lock(quietMutex_);
                quiet_.notify_all();
            }
        }
    }
}

void SoundEngine::renderLoop() {
    nameThisThread("tw.audio.render");
    std::FILE* file = nullptr;
    if (options_.output == Output::capture) {
        file = std::fopen(options_.captureFile.c_str(), "ab");
        if (!file) logger_.error("The capture file cannot be written", {{"path", options_.captureFile.string()}});
    }
    const int frames = std::max(options_.renderBlockFrames, 1);
    std::vector<float> block(static_cast<std::size_t>(frames) * 2);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / output_->frequency));
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
        {
            SoundOutput::Scope scope(*output_);
            alcRenderSamplesSOFT(output_->device, block.data(), frames);
        }
        if (file) {
            std::fwrite(block.data(), sizeof(float), block.size(), file);
            std::fflush(file);
        }
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (now - next > std::chrono::milliseconds(100)) next = now;  // fell behind: do not race to catch up
        std::this_thread::sleep_until(next);
    }
    if (file) std::fclose(file);
}

std::vector<float> SoundEngine::render(int frames) {
    std::vector<float> samples(static_cast<std::size_t>(std::max(frames, 0)) * 2);
    if (!output_->loopback || frames <= 0) return samples;
    SoundOutput::Scope scope(*output_);
    alcRenderSamplesSOFT(output_->device, samples.data(), frames);
    return samples;
}

int SoundEngine::sampleRate() const { return output_->frequency; }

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
            logger_.error("Error playing sound", {{"id", std::to_string(id)}, {"error", error}});
            continue;
        }
        player(std::move(buffer));
    }
}

std::vector<std::uint32_t> TWSoundCache::cachedIds() { return storage_->cache.keysByRecency(); }
