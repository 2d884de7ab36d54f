#pragma once
// The music helper's interface, defined once for the application's client and the helper: the
// service's name, its calls in the order they are numbered, and one struct per request and reply
// with its encoding. Every request with a reply is answered exactly once, except the priority
// request, whose reply is held and never sent. Decoding treats the arguments as outside input: a
// wrong count or type raises ServiceCodecError.

#include "HelperProtocols/HelperRequest.h"
#include "Platform/Services/ServiceMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace MusicHelperProtocol {
inline constexpr const char* serviceName = "com.fennmark.tarnwick.client-macos-helper-music";
inline constexpr const char* programName = "QuorrelMusicHelper";

enum class Method : std::uint16_t {
    loadWithVolume = 1,
    setEnabled = 2,
    setVolume = 3,
    stopWithSessionId = 4,
    playWithSessionId = 5,
    endSessionWithSessionId = 6,
    priorityHackWithFinished = 7,
};

struct LoadWithVolume {
    static constexpr Method method = Method::loadWithVolume;
    using Reply = EmptyReply;
    float volume = 0;
    bool enabled = false;
    ServiceList encode() const;
    static LoadWithVolume decode(const ServiceArguments& arguments);
    friend bool operator==(const LoadWithVolume&, const LoadWithVolume&) = default;
};

using SetEnabled = HelperRequests::SetEnabled<Method::setEnabled>;

using SetVolume = HelperRequests::SetVolume<Method::setVolume>;

// Whether something was stopped or cleared.
struct StopReply {
    bool stopped = false;
    ServiceList encode() const;
    static StopReply decode(const ServiceArguments& arguments);
    friend bool operator==(const StopReply&, const StopReply&) = default;
};

struct StopWithSessionId {
    static constexpr Method method = Method::stopWithSessionId;
    using Reply = StopReply;
    std::int64_t sessionId = 0;
    std::string who;
    ServiceList encode() const;
    static StopWithSessionId decode(const ServiceArguments& arguments);
    friend bool operator==(const StopWithSessionId&, const StopWithSessionId&) = default;
};

// The song's length in seconds when it started, and the messages for the performer.
struct PlayReply {
    std::optional<double> length;
    std::vector<std::string> messages;
    ServiceList encode() const;
    static PlayReply decode(const ServiceArguments& arguments);
    friend bool operator==(const PlayReply&, const PlayReply&) = default;
};

// One performer's notes; `with` is the group, performer included, each name once.
struct PlayWithSessionId {
    static constexpr Method method = Method::playWithSessionId;
    using Reply = PlayReply;
    std::int64_t sessionId = 0;
    std::string who;
    std::vector<std::string> with;
    std::int64_t instrument = 0;
    std::int64_t tempo = 120;
    std::int64_t volume = 100;
    bool partial = false;
    std::string notes;
    ServiceList encode() const;
    static PlayWithSessionId decode(const ServiceArguments& arguments);
    friend bool operator==(const PlayWithSessionId&, const PlayWithSessionId&) = default;
};

using EndSessionWithSessionId = HelperRequests::EndSession<Method::endSessionWithSessionId>;

// Its reply is held by the helper for the life of the connection and never sent.
using PriorityHackWithFinished = HelperRequests::NoArguments<Method::priorityHackWithFinished>;

// Every request of the interface, each once (the helper serves them with HelperRequest::serve).
using Requests = std::tuple<LoadWithVolume, SetEnabled, SetVolume, StopWithSessionId, PlayWithSessionId,
                            EndSessionWithSessionId, PriorityHackWithFinished>;
}  // namespace MusicHelperProtocol
