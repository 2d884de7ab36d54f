#pragma once
// The music helper's interface (HelperInterface.h): loading it, and playing and stopping a
// performer's notes. Every request with a reply is answered exactly once, except the priority
// request, whose reply is held and never sent.

#include "HelperProtocols/HelperInterface.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class MusicHelperMethod : std::uint16_t {
    loadWithVolume = 1,
    setEnabled = 2,
    setVolume = 3,
    stopWithSessionId = 4,
    playWithSessionId = 5,
    endSessionWithSessionId = 6,
    priorityHackWithFinished = 7,
};

struct MusicHelperProtocol : HelperInterface<MusicHelperMethod> {
    static constexpr const char* serviceName = "com.fennmark.tarnwick.client-macos-helper-music";
    static constexpr const char* programName = "QuorrelMusicHelper";

    struct LoadWithVolume {
        static constexpr Method method = Method::loadWithVolume;
        using Reply = EmptyReply;
        float volume = 0;
        bool enabled = false;
        ServiceList encode() const;
        static LoadWithVolume decode(const ServiceArguments& arguments);
        friend bool operator==(const LoadWithVolume&, const LoadWithVolume&) = default;
    };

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

    using Requests = RequestsWith<LoadWithVolume, StopWithSessionId, PlayWithSessionId>;
};
