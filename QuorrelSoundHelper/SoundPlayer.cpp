/*
 * Ties one OpenAL source to the output it was made on, so the source lives as long as the player.
 * Starting a player only sets a flag, while stopping it also halts the source.
 */
#include "QuorrelSoundHelper/SoundPlayer.h"

#include "QuorrelSoundHelper/SoundOutput.h"

#include <AL/al.h>

#include <cstdio>
#include <mutex>
#include <random>

namespace {

std::string makeUuid() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    char text[37];
    const auto a = random(), b = random();
    // Version digit 4 is literal, and 0x8000 plus 14 random bits keeps the fourth group between
    // 8000 and BFFF.
    std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace

SoundPlayer::SoundPlayer(std::weak_ptr<SoundPlayerPool> owningPool, std::shared_ptr<SoundOutput> output,
                         unsigned source)
    : owningPool_(std::move(owningPool)), id_(makeUuid()), output_(std::move(output)), source_(source) {}

SoundPlayer::~SoundPlayer() {
    SoundOutput::Scope scope(*output_);
    if (!output_->device) return;
    alSourceStop(source_);
    // A buffer still attached to a source cannot be deleted, so it is detached first.
    alSourcei(source_, AL_BUFFER, 0);
    alDeleteSources(1, &source_);
}

void SoundPlayer::stop() {
    SoundOutput::Scope scope(*output_);
    alSourceStop(source_);
    playing_ = false;
}
