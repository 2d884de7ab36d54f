#pragma once
// What a game session asks of the music helper; MusicProxy is the real client over the services
// layer (see HelperClients.h for how a session reaches it).

#include "Tarnwick/GameState/SongCommand.h"

#include <cstdint>

// What a session hands the music client.
class MusicClient {
public:
    virtual ~MusicClient() = default;
    virtual void handle(std::int64_t sessionId, const SongCommand& command) = 0;
    virtual void endSession(std::int64_t sessionId) = 0;
};
