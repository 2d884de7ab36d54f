#pragma once
// The sound helper's audio output: an OpenAL device (or loopback device) and its context. Every
// OpenAL call runs inside a Scope, which holds the output's lock with its context current.

#include <AL/alc.h>

#include <memory>
#include <mutex>

class SoundOutput {
public:
    SoundOutput(ALCdevice* device, ALCcontext* context, bool loopback, int frequency);
    ~SoundOutput() { close(); }

    // Destroys the context and closes the device; later OpenAL work on this output does nothing.
    void close();
    bool isOpen();
    // False once the device reports itself disconnected (ALC_EXT_disconnect).
    bool isConnected();
    // A device output mixes nothing while paused; idle helpers pause it.
    void setPaused(bool pause);
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Holds the output's lock with its context current on this thread: every OpenAL call runs
    // inside one.
    class Scope {
    public:
        explicit Scope(SoundOutput& output);
        // The outermost scope leaves no context behind on the thread.
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::unique_lock<std::recursive_mutex> lock_;
    };

    // Before the first OpenAL call of the process. ALSA's messages go to the log; OpenAL Soft's
    // log level is set to none (see SoundOutput.cpp).
    static void routeLibraryMessagesToLog();
    // The loopback device at `frequency`; none when it cannot be made.
    static std::shared_ptr<SoundOutput> openLoopback(int frequency);
    // The default device; none when no device opens.
    static std::shared_ptr<SoundOutput> openDevice();

    ALCdevice* device;
    ALCcontext* context;
    const bool loopback;
    const int frequency;
    bool canPause = false;
    bool canTellConnected = false;
    bool paused = false;
    std::recursive_mutex mutex;
};
