/*
 * Turns members of the environment that may be unset into what a session can use: the two required
 * pointers end the program with a fatal error when null, while missing helpers simply give null
 * clients.
 */
#include "Tarnwick/Session/GameSessionEnvironment.h"

#include "Platform/Core/FatalError.h"
#include "Tarnwick/Helpers/HelperClients.h"

TWAppSession& GameSessionEnvironment::resolvedAppSession() const {
    if (!appSession) fatalError("A game session needs the holder of the shared assets");
    return *appSession;
}
UserDefaults& GameSessionEnvironment::resolvedDefaults() const {
    if (!defaults) fatalError("A game session needs a settings store");
    return *defaults;
}
std::shared_ptr<SoundClient> GameSessionEnvironment::soundClient() const {
    return helpers ? helpers->sound() : nullptr;
}
std::shared_ptr<MusicClient> GameSessionEnvironment::musicClient() const {
    return helpers ? helpers->music() : nullptr;
}
