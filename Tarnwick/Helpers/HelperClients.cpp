#include "Tarnwick/Helpers/HelperClients.h"

#include "Tarnwick/Helpers/MusicProxy.h"
#include "Tarnwick/Helpers/SoundProxy.h"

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
