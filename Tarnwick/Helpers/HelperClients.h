#pragma once
// The application's clients of its two helper programs, as a game session reaches them.
//
// SoundClient and MusicClient are what a session asks of the helpers; SoundProxy and MusicProxy
// (beside this file) are the real clients over the services layer. The application makes one
// HelperClients holder at start-up, hands it to every session through the session environment,
// and fills it in as the clients come to exist (the music client at start-up, the sound client
// once the shared assets are open). A session uses whichever exists when it needs one.

#include "Tarnwick/Helpers/MusicClient.h"
#include "Tarnwick/Helpers/SoundClient.h"

#include "Platform/UserDefaults/UserDefaults.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class MusicClientStarter;
class MusicProxy;
class SoundProxy;
class TWAppSession;
class TWSoundFile;

// The application's helper clients; either may be absent (not made yet, or its making failed).
// Sessions reach them as SoundClient and MusicClient; the application, which makes the proxies,
// reaches them as such (the sound settings it follows, the composer window). Any thread.
class HelperClients : public std::enable_shared_from_this<HelperClients> {
public:
    HelperClients();
    ~HelperClients();
    HelperClients(const HelperClients&) = delete;
    HelperClients& operator=(const HelperClients&) = delete;

    std::shared_ptr<SoundClient> sound() const;
    std::shared_ptr<MusicClient> music() const;
    std::shared_ptr<SoundProxy> soundProxy() const {
        std::lock_guard lock(mutex_);
        return soundProxy_;
    }
    std::shared_ptr<MusicProxy> musicProxy() const {
        std::lock_guard lock(mutex_);
        return music_;
    }
    // The application's own sound client, a proxy (null: none).
    void setSound(std::shared_ptr<SoundProxy> client);
    // A sound client of another kind (a stand-in the application was given): sessions reach it,
    // and soundProxy() is null.
    void setSoundClient(std::shared_ptr<SoundClient> client) {
        std::lock_guard lock(mutex_);
        sound_ = std::move(client);
        soundProxy_ = nullptr;
    }
    void setMusic(std::shared_ptr<MusicProxy> client) {
        std::lock_guard lock(mutex_);
        music_ = std::move(client);
    }

    // How the sound client for a sound data file is made; none: the application's own proxy,
    // with the sound settings stored in the defaults.
    using SoundClientMaker = std::function<std::shared_ptr<SoundClient>(const TWSoundFile&)>;
    // Makes the sound client for the newest sound data file (none: no client is made) and files
    // it here. The client waits up to seconds for the helper's first answer, so it is made on a
    // global queue; makings overlap when updates follow each other, and only the newest file's
    // client is kept. One made once `ending` answers true (the application terminates) is
    // dropped. Any thread; the holder is owned by a shared pointer, and `defaults` outlives it.
    void makeSoundClient(std::shared_ptr<TWSoundFile> soundFile, SoundClientMaker make, UserDefaults& defaults,
                         std::function<bool()> ending);
    // Follows the shared data files for the rest of the run: a sound client for the sound file of
    // the first assets and of every later update (makeSoundClient), and each change of the sound
    // settings handed to the proxy of the moment. Call before the assets can arrive (at
    // start-up); the settings are followed as long as the returned observations live.
    std::vector<DefaultsObservation> followSoundFiles(TWAppSession& appSession, SoundClientMaker make,
                                                      UserDefaults& defaults, std::function<bool()> ending);
    // Keeps the music client's making (a MusicClientStarter) until endForQuit. Main queue.
    void keepMusicStarter(std::unique_ptr<MusicClientStarter> starter);
    // At quit, while every part of the process still stands: the sound client goes, a music
    // client still being made is waited for, then the music client goes. Main queue.
    void endForQuit();

    // The preferences' demos, handed on and never waited for: sound 1 for no session, and the
    // demo tune; nothing while the client is missing.
    void playSoundDemo() const;
    void playMusicDemo() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<SoundClient> sound_;
    std::shared_ptr<SoundProxy> soundProxy_;  // sound_ when it is a proxy
    std::shared_ptr<MusicProxy> music_;
    std::atomic<std::uint64_t> newestSoundFile_{0};
    std::unique_ptr<MusicClientStarter> musicStarter_;  // main queue only
};
