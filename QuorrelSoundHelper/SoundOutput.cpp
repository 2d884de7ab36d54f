#define AL_ALEXT_PROTOTYPES
#include "QuorrelSoundHelper/SoundOutput.h"

#include "Platform/Services/AudioLibraryMessages.h"

#include <AL/alext.h>

#include <cstdlib>

SoundOutput::SoundOutput(ALCdevice* device, ALCcontext* context, bool loopback, int frequency)
    : device(device), context(context), loopback(loopback), frequency(frequency) {
    canPause = !loopback && alcIsExtensionPresent(device, "ALC_SOFT_pause_device");
    canTellConnected = alcIsExtensionPresent(device, "ALC_EXT_disconnect");
}

namespace {

// How many scopes this thread is inside.
int& scopeDepth() {
    thread_local int value = 0;
    return value;
}

}  // namespace

SoundOutput::Scope::Scope(SoundOutput& output) : lock_(output.mutex) {
    if (scopeDepth()++ == 0) alcSetThreadContext(output.context);
}

SoundOutput::Scope::~Scope() {
    if (--scopeDepth() == 0) alcSetThreadContext(nullptr);
}

void SoundOutput::close() {
    std::lock_guard guard(mutex);
    if (!device) return;
    alcSetThreadContext(nullptr);
    if (context) alcDestroyContext(context);
    alcCloseDevice(device);
    context = nullptr;
    device = nullptr;
}

bool SoundOutput::isOpen() {
    std::lock_guard guard(mutex);
    return device != nullptr;
}

bool SoundOutput::isConnected() {
    std::lock_guard guard(mutex);
    if (!device || !canTellConnected) return device != nullptr;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

void SoundOutput::setPaused(bool pause) {
    std::lock_guard guard(mutex);
    if (!device || !canPause || pause == paused) return;
    if (pause)
        alcDevicePauseSOFT(device);
    else
        alcDeviceResumeSOFT(device);
    paused = pause;
}

// Before the first OpenAL call of the process. ALSA's messages go to the log. The OpenAL Soft
// installed here (1.19) has no log callback, and its log file is buffered until the process
// ends, so its own messages cannot reach the log as they happen: its log level is set to
// none, unless the person running the helper set one. Every outcome they would describe is
// logged by the engine itself.
void SoundOutput::routeLibraryMessagesToLog() {
    routeAlsaMessagesToLog("sound.alsa");
    static std::once_flag once;
    std::call_once(once, [] { ::setenv("ALSOFT_LOGLEVEL", "0", 0); });
}

std::shared_ptr<SoundOutput> SoundOutput::openLoopback(int frequency) {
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

std::shared_ptr<SoundOutput> SoundOutput::openDevice() {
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
