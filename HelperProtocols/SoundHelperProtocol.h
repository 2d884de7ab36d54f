#pragma once
// The sound helper's interface, defined once for the application's client and the helper: the
// service's name, its calls in the order they are numbered, and one struct per request and reply
// with its encoding. Decoding treats the arguments as outside input: a wrong count or type
// raises ServiceCodecError (the helper then closes that connection).

#include "HelperProtocols/HelperRequest.h"
#include "Platform/Services/ServiceMessage.h"

#include <cstdint>
#include <tuple>
#include <vector>

namespace SoundHelperProtocol {
inline constexpr const char* serviceName = "com.fennmark.tarnwick.client-macos-helper-sound";
inline constexpr const char* programName = "QuorrelSoundHelper";

enum class Method : std::uint16_t {
    loadWithFileBookmark = 1,
    setEnabled = 2,
    setVolume = 3,
    playWithSessionId = 4,
    endSessionWithSessionId = 5,
    priorityHackWithFinished = 6,
    crash = 7,
};

// Opens the sound data file the bookmark names (see SoundFileBookmark) and applies the settings;
// answered once the file is open, never when the bookmark does not resolve.
struct LoadWithFileBookmark {
    static constexpr Method method = Method::loadWithFileBookmark;
    using Reply = EmptyReply;
    ServiceData bookmark;
    float volume = 0;
    bool enabled = false;
    ServiceList encode() const;
    static LoadWithFileBookmark decode(const ServiceArguments& arguments);
    friend bool operator==(const LoadWithFileBookmark&, const LoadWithFileBookmark&) = default;
};

using SetEnabled = HelperRequests::SetEnabled<Method::setEnabled>;

using SetVolume = HelperRequests::SetVolume<Method::setVolume>;

// The sound ids travel as numbers; ids outside 0...65535 are skipped when decoding (the others
// still play).
struct PlayWithSessionId {
    static constexpr Method method = Method::playWithSessionId;
    std::int64_t sessionId = 0;
    std::vector<std::uint16_t> ids;
    ServiceList encode() const;
    static PlayWithSessionId decode(const ServiceArguments& arguments);
    friend bool operator==(const PlayWithSessionId&, const PlayWithSessionId&) = default;
};

using EndSessionWithSessionId = HelperRequests::EndSession<Method::endSessionWithSessionId>;

// Its reply is held by the helper for the life of the connection and never sent.
using PriorityHackWithFinished = HelperRequests::NoArguments<Method::priorityHackWithFinished>;

// Ends the helper process at once with status 255 (the debug command).
using Crash = HelperRequests::NoArguments<Method::crash>;

// Every request of the interface, each once (the helper serves them with HelperRequest::serve).
using Requests = std::tuple<LoadWithFileBookmark, SetEnabled, SetVolume, PlayWithSessionId, EndSessionWithSessionId,
                            PriorityHackWithFinished, Crash>;
}  // namespace SoundHelperProtocol
