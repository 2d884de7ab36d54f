#pragma once
// The music helper's service: its name and its calls, as the application and the helper program
// both number them. Arguments travel in the order listed; every call with a reply is answered
// at most once (the priority call's reply is held and never sent).

#include <cstdint>

namespace MusicHelperProtocol {
inline constexpr const char* serviceName = "com.fennmark.tarnwick.client-macos-helper-music";
inline constexpr const char* programName = "QuorrelMusicHelper";

enum class Method : std::uint16_t {
    loadWithVolume = 1,            // float32 volume, bool enabled; reply: nothing
    setEnabled = 2,                // bool
    setVolume = 3,                 // float32
    stopWithSessionId = 4,         // int64 session, string who; reply: bool
    playWithSessionId = 5,         // int64 session, string who, list of string with, int64 instrument,
                                   // int64 tempo, int64 volume, bool partial, string notes;
                                   // reply: float64 length or nil, list of string messages
    endSessionWithSessionId = 6,   // int64 session
    priorityHackWithFinished = 7,  // reply held, never sent
};
}  // namespace MusicHelperProtocol
