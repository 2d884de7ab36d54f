#pragma once
// What a game session asks of the sound helper; SoundProxy is the real client over the services
// layer (see HelperClients.h for how a session reaches it).

#include <cstdint>
#include <vector>

// What a session hands the sound client.
class SoundClient {
public:
    virtual ~SoundClient() = default;
    // Never waits: the call is handed on and the function returns.
    virtual void play(std::int64_t sessionId, const std::vector<std::uint16_t>& soundIds) = 0;
    virtual void endSession(std::int64_t sessionId) = 0;
    // The debug command's crash of the helper.
    virtual void crashHelper() {}
};
