#pragma once
// The two helper services as the application sees them, and the process's clients of them.
//
// SoundHelperProtocol and MusicHelperProtocol are the services' remote interfaces: every argument
// passes by value and replies come back as callbacks. The clients that reach them over the
// service connection are made by the application (the music client at start-up, the sound client
// once the shared assets exist) and published in HelperClients; a session uses whichever exists.

#include "Tarnwick/GameState/SongCommand.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SoundHelperProtocol {
public:
    virtual ~SoundHelperProtocol() = default;
    virtual void loadWithFileBookmark(std::vector<std::uint8_t> bookmark, float volume, bool enabled,
                                      std::function<void()> finished) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setVolume(float volume) = 0;
    virtual void playWithSessionId(std::int64_t sessionId, std::vector<std::uint16_t> soundIds) = 0;
    virtual void endSessionWithSessionId(std::int64_t sessionId) = 0;
    virtual void priorityHackWithFinished(std::function<void()> finished) = 0;
    virtual void crash() = 0;
};

class MusicHelperProtocol {
public:
    virtual ~MusicHelperProtocol() = default;
    virtual void loadWithVolume(float volume, bool enabled, std::function<void()> finished) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setVolume(float volume) = 0;
    virtual void stopWithSessionId(std::int64_t sessionId, std::string who, std::function<void(bool)> callback) = 0;
    virtual void playWithSessionId(std::int64_t sessionId, std::string who, std::vector<std::string> with,
                                   std::int64_t instrument, std::int64_t tempo, std::int64_t volume, bool partial,
                                   std::string notes,
                                   std::function<void(std::optional<std::int64_t>, std::vector<std::string>)> completed) = 0;
    virtual void endSessionWithSessionId(std::int64_t sessionId) = 0;
    virtual void priorityHackWithFinished(std::function<void()> finished) = 0;
};

// What a session hands the sound client.
class SoundClient {
public:
    virtual ~SoundClient() = default;
    virtual void play(std::int64_t sessionId, const std::vector<std::uint16_t>& soundIds) = 0;
    virtual void endSession(std::int64_t sessionId) = 0;
    // The debug command's crash of the helper.
    virtual void crashHelper() {}
};

// What a session hands the music client.
class MusicClient {
public:
    virtual ~MusicClient() = default;
    virtual void handle(std::int64_t sessionId, const SongCommand& command) = 0;
    virtual void endSession(std::int64_t sessionId) = 0;
};

// The process's helper clients; either may be absent (not made yet, or its making failed).
// Any thread.
class HelperClients {
public:
    static std::shared_ptr<SoundClient> sound() {
        std::lock_guard lock(mutex());
        return soundSlot();
    }
    static std::shared_ptr<MusicClient> music() {
        std::lock_guard lock(mutex());
        return musicSlot();
    }
    static void setSound(std::shared_ptr<SoundClient> client) {
        std::lock_guard lock(mutex());
        soundSlot() = std::move(client);
    }
    static void setMusic(std::shared_ptr<MusicClient> client) {
        std::lock_guard lock(mutex());
        musicSlot() = std::move(client);
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::shared_ptr<SoundClient>& soundSlot() {
        static std::shared_ptr<SoundClient> s;
        return s;
    }
    static std::shared_ptr<MusicClient>& musicSlot() {
        static std::shared_ptr<MusicClient> m;
        return m;
    }
};
