#pragma once
// The sound helper's service: its name and its calls, as the application and the helper program
// both number them. Arguments travel in the order listed.

#include <cstdint>

namespace SoundHelperProtocol {
inline constexpr const char* serviceName = "com.fennmark.tarnwick.client-macos-helper-sound";
inline constexpr const char* programName = "QuorrelSoundHelper";

enum class Method : std::uint16_t {
    loadWithFileBookmark = 1,      // data bookmark, float32 volume, bool enabled; reply: nothing
    setEnabled = 2,                // bool
    setVolume = 3,                 // float32
    playWithSessionId = 4,         // int64 session, list of int64 sound ids (each 0...65535)
    endSessionWithSessionId = 5,   // int64 session
    priorityHackWithFinished = 6,  // reply held, never sent
    crash = 7,                     // none
};
}  // namespace SoundHelperProtocol
