#include "QuorrelMusicHelper/AudioOutput.h"

#include "QuorrelMusicHelper/MusicSynth.h"
#include "QuorrelMusicHelper/TWMusicError.h"
#include "Platform/Logging/Logging.h"

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

// The sound device through one of FluidSynth's audio drivers. The driver pulls audio from its
// own thread for as long as it is open, silence included; so it is open only while something
// sounds. A thread of its own opens it when a song starts and closes it once the callback has
// found everything quiet, and otherwise waits.
class DeviceOutput final : public AudioOutput {
public:
    DeviceOutput(std::shared_ptr<MusicSynth> synth, std::vector<std::string> drivers)
        : synth_(std::move(synth)), drivers_(std::move(drivers)) {
        // Opened once here to learn whether any device works at all; closed again at once when
        // nothing sounds.
        std::string tried;
        if (!open(tried))
            throw BardError(BardError::infrastructure{"No audio device could be opened (tried " + tried + ")"});
        thread_ = std::thread([this] { run(); });
    }
    ~DeviceOutput() override {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        quietChanged_.notify_all();
        synth_->interruptWait();
        thread_.join();
        close();
    }

private:
    bool open(std::string& tried) {
        const QuietFluidMessages quiet;  // the caller logs the outcome
        for (const auto& name : drivers_) {
            settings_ = new_fluid_settings();
            if (!settings_) break;
            fluid_settings_setnum(settings_, "synth.sample-rate", synth_->sampleRate());
            if (fluid_settings_setstr(settings_, "audio.driver", name.c_str()) == FLUID_OK) {
                {
                    std::lock_guard lock(mutex_);
                    quiet_ = false;
                }
                driver_ = new_fluid_audio_driver2(settings_, &DeviceOutput::callback, this);
                if (driver_) return true;
            }
            tried += tried.empty() ? name : ", " + name;
            delete_fluid_settings(settings_);
            settings_ = nullptr;
        }
        return false;
    }
    void close() {
        if (driver_) delete_fluid_audio_driver(driver_);
        if (settings_) delete_fluid_settings(settings_);
        driver_ = nullptr;
        settings_ = nullptr;
    }

    void run() {
        for (;;) {
            {
                // Open: until the callback finds nothing sounding.
                std::unique_lock lock(mutex_);
                quietChanged_.wait(lock, [this] { return !running_ || quiet_; });
                if (!running_) return;
            }
            close();
            synth_->waitUntilSounding(running_);
            if (!running_) return;
            std::string tried;
            // A device that cannot be opened now leaves the song's time standing; the engine's
            // watch then starts its output again.
            if (!open(tried)) {
                Logger("music.engine").error("No audio device could be opened", {{"tried", tried}});
                std::unique_lock lock(mutex_);
                quietChanged_.wait(lock, [this] { return !running_; });
                return;
            }
        }
    }

    static int callback(void* data, int len, int, float**, int nout, float** out) {
        auto* self = static_cast<DeviceOutput*>(data);
        if (nout < 2 || len <= 0) return FLUID_OK;
        self->buffer_.resize(static_cast<std::size_t>(len) * 2);
        self->synth_->render(self->buffer_.data(), len);
        for (int i = 0; i < len; ++i) {
            out[0][i] = self->buffer_[2 * i];
            out[1][i] = self->buffer_[2 * i + 1];
        }
        if (!self->synth_->isSounding()) {
            {
                std::lock_guard lock(self->mutex_);
                self->quiet_ = true;
            }
            self->quietChanged_.notify_all();
        }
        return FLUID_OK;
    }

    std::shared_ptr<MusicSynth> synth_;
    std::vector<std::string> drivers_;
    fluid_settings_t* settings_ = nullptr;  // the driver thread's
    fluid_audio_driver_t* driver_ = nullptr;
    std::vector<float> buffer_;
    std::mutex mutex_;
    std::condition_variable quietChanged_;
    bool quiet_ = false;  // under mutex_
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Renders at the pace of real time into a WAV file. Without a file nobody can hear the music:
// the songs keep their timing, their lengths and their messages, but nothing is synthesized (the
// audio clock moves on in steps of 100 ms; no one hears an event late). While nothing sounds it
// does nothing and waits, so the file holds the songs one after the other without the silences
// between them.
class PacedOutput final : public AudioOutput {
public:
    PacedOutput(std::shared_ptr<MusicSynth> synth, const std::optional<std::filesystem::path>& path)
        : synth_(std::move(synth)) {
        if (path) {
            file_ = std::fopen(path->c_str(), "wb");
            if (!file_)
                throw BardError(
                    BardError::infrastructure{"The audio file " + path->string() + " could not be created"});
            writeHeader();
        }
        thread_ = std::thread([this] { run(); });
        // Named before the constructor returns, so that the start-up's priority raise finds it.
        pthread_setname_np(thread_.native_handle(), "tw.audio.music");
    }
    ~PacedOutput() override {
        running_ = false;
        synth_->interruptWait();
        thread_.join();
        if (file_) {
            writeHeader();
            std::fclose(file_);
        }
    }

private:
    void run() {
        const int rate = static_cast<int>(synth_->sampleRate());
        const auto period = std::chrono::milliseconds(file_ ? 10 : 100);
        const int block = static_cast<int>(rate * period.count() / 1000);
        std::vector<float> buffer(file_ ? static_cast<std::size_t>(block) * 2 : 0);
        std::vector<std::int16_t> samples(buffer.size());
        auto next = std::chrono::steady_clock::now();
        int blocksSinceHeader = 0;
        while (running_) {
            if (!synth_->isSounding()) {
                // Nothing sounds: no silence is rendered (nor written) until a song starts.
                synth_->waitUntilSounding(running_);
                if (!running_) break;
                next = std::chrono::steady_clock::now();
            }
            if (!file_) {
                synth_->advance(block);
                next += period;
                std::this_thread::sleep_until(next);
                continue;
            }
            synth_->render(buffer.data(), block);
            for (std::size_t i = 0; i < buffer.size(); ++i)
                samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(buffer[i], -1.0f, 1.0f) * 32767));
            std::fwrite(samples.data(), sizeof(std::int16_t), samples.size(), file_);
            dataBytes_ += samples.size() * sizeof(std::int16_t);
            if (++blocksSinceHeader >= 20) {
                writeHeader();
                blocksSinceHeader = 0;
            }
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    void writeHeader() {
        const std::uint32_t rate = static_cast<std::uint32_t>(synth_->sampleRate());
        const std::uint32_t data = static_cast<std::uint32_t>(std::min<std::uint64_t>(dataBytes_, 0xFFFFFFF0u - 36));
        auto u32 = [](std::uint8_t* p, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        auto u16 = [](std::uint8_t* p, std::uint16_t v) {
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v >> 8);
        };
        std::uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
        u32(h + 4, 36 + data);
        u16(h + 20, 1);  // PCM
        u16(h + 22, 2);
        u32(h + 24, rate);
        u32(h + 28, rate * 4);
        u16(h + 32, 4);
        u16(h + 34, 16);
        std::copy_n("data", 4, h + 36);
        u32(h + 40, data);
        const long end = std::ftell(file_);
        std::fseek(file_, 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, file_);
        if (end > 44) std::fseek(file_, end, SEEK_SET);
        std::fflush(file_);
    }

    std::shared_ptr<MusicSynth> synth_;
    std::FILE* file_ = nullptr;
    std::uint64_t dataBytes_ = 0;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::device(const std::shared_ptr<MusicSynth>& synth,
                                                 std::vector<std::string> drivers) {
    return std::make_unique<DeviceOutput>(synth, std::move(drivers));
}

std::unique_ptr<AudioOutput> AudioOutput::file(const std::shared_ptr<MusicSynth>& synth,
                                               const std::filesystem::path& path) {
    return std::make_unique<PacedOutput>(synth, path);
}

std::unique_ptr<AudioOutput> AudioOutput::silent(const std::shared_ptr<MusicSynth>& synth) {
    return std::make_unique<PacedOutput>(synth, std::nullopt);
}
