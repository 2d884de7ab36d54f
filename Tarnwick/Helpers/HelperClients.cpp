#include "Tarnwick/Helpers/HelperClients.h"

#include "Tarnwick/Helpers/MusicProxy.h"
#include "Tarnwick/Helpers/SoundProxy.h"

std::shared_ptr<SoundClient> HelperClients::sound() const { return soundProxy(); }
std::shared_ptr<MusicClient> HelperClients::music() const { return musicProxy(); }
