/*
 * Keeps the current helper clients behind one mutex and hands out shared pointers, so a caller's
 * client outlives its replacement. Each arrival of assets goes from followSoundFiles to
 * makeSoundClient, which builds on a global queue and files the result through a setter. The music
 * client comes from the starter kept here, and endForQuit takes both out.
 */
#include "Tarnwick/Helpers/HelperClients.h"

#include "Tarnwick/Helpers/DemoTune.h"
#include "Tarnwick/Helpers/MusicProxy.h"
#include "Tarnwick/Helpers/SoundProxy.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Assets/TWAppSession.h"

HelperClients::HelperClients() = default;
HelperClients::~HelperClients() = default;

std::shared_ptr<SoundClient> HelperClients::sound() const {
    std::lock_guard lock(mutex_);
    return sound_;
}
std::shared_ptr<MusicClient> HelperClients::music() const { return musicProxy(); }

void HelperClients::setSound(std::shared_ptr<SoundProxy> client) {
    std::lock_guard lock(mutex_);
    sound_ = client;
    soundProxy_ = std::move(client);
}

void HelperClients::makeSoundClient(std::shared_ptr<TWSoundFile> soundFile, SoundClientMaker make,
                                    UserDefaults& defaults, std::function<bool()> ending) {
    // Numbered in the caller, so the order of calls decides, not the order of finishing: if making
    // 1 ends after call 2, it finds 2 here and is dropped. A null file also takes a number, which
    // drops a making still under way.
    const std::uint64_t generation = ++newestSoundFile_;
    DispatchQueue::global()->async([self = weak_from_this(), soundFile = std::move(soundFile), make = std::move(make),
                                    defaults = &defaults, ending = std::move(ending), generation] {
        if (!soundFile) return;
        std::shared_ptr<SoundProxy> proxy;
        std::shared_ptr<SoundClient> client;
        if (make)
            client = make(*soundFile);
        else
            client = proxy = SoundProxy::create(*soundFile, SoundProxy::Settings::fromDefaults(*defaults));
        // Locked only after the slow making, so a waiting block doesn't keep the holder alive.
        auto helpers = self.lock();
        if ((ending && ending()) || !helpers || generation != helpers->newestSoundFile_.load()) return;
        if (proxy)
            helpers->setSound(std::move(proxy));
        else
            helpers->setSoundClient(std::move(client));
    });
}

std::vector<DefaultsObservation> HelperClients::followSoundFiles(TWAppSession& appSession, SoundClientMaker make,
                                                                 UserDefaults& defaults,
                                                                 std::function<bool()> ending) {
    std::weak_ptr<HelperClients> weak = weak_from_this();
    appSession.whenReady(true, [weak, make = std::move(make), defaults = &defaults,
                                ending = std::move(ending)](const std::shared_ptr<TWAssets>& assets) {
        if (!assets) return;
        if (auto helpers = weak.lock()) helpers->makeSoundClient(assets->soundFile(), make, *defaults, ending);
    });
    // The proxy is looked up anew for each change, since a later sound file replaces it.
    return SoundProxy::followSettings(defaults, [weak] {
        auto helpers = weak.lock();
        return helpers ? helpers->soundProxy() : nullptr;
    });
}

void HelperClients::keepMusicStarter(std::unique_ptr<MusicClientStarter> starter) {
    dispatchPreconditionOnMain();
    musicStarter_ = std::move(starter);
}

void HelperClients::endForQuit() {
    dispatchPreconditionOnMain();
    setSound(nullptr);
    // Must come before setMusic(nullptr): a starter already running may still file its client
    // while its destructor waits, and that client has to be cleared too.
    musicStarter_.reset();
    setMusic(nullptr);
}

void HelperClients::playSoundDemo() const {
    if (auto client = sound()) client->play(-1, {1});
}

void HelperClients::playMusicDemo() const {
    if (auto client = music()) DemoTune::play(*client);
}
