#pragma once
// The sound helper's interface (HelperInterface.h): the sound data file opened, and a session's
// sounds played.

#include "HelperProtocols/HelperInterface.h"

#include <cstdint>
#include <vector>

enum class SoundHelperMethod : std::uint16_t {
    loadWithFileBookmark = 1,
    setEnabled = 2,
    setVolume = 3,
    playWithSessionId = 4,
    endSessionWithSessionId = 5,
    priorityHackWithFinished = 6,
    crash = 7,
};

struct SoundHelperProtocol : HelperInterface<SoundHelperMethod> {
    static constexpr const char* serviceName = "com.fennmark.tarnwick.client-macos-helper-sound";
    static constexpr const char* programName = "QuorrelSoundHelper";

    // Opens the sound data file the bookmark names (see SoundFileBookmark) and applies the
    // settings; answered once the file is open, never when the bookmark does not resolve.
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

    // Ends the helper process at once with status 255 (the debug command).
    using Crash = HelperRequests::NoArguments<Method::crash>;

    using Requests = RequestsWith<LoadWithFileBookmark, PlayWithSessionId, Crash>;
};
