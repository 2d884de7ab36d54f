#pragma once
// The demo server's world: the generated data files (pictures, lights, the window layout, speech
// bubble artwork, a sound file) and the scene it streams, one game frame at a time.

#include "TWProtocolLib/TextSegment.h"
#include "TWProtocolLib/UdpFrame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace demo {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kDataVersion = 1224;

// The image data file ("TW_Images.twdata") of version kDataVersion.
Bytes buildImageFile();
// The sound data file ("TW_Sounds.twdata") of version kDataVersion.
Bytes buildSoundFile();

// The busy scene (the server's --busy), as a crowded place on a real server: the village at night
// by the fire's light, a crowd of this many more walking about, and someone speaking every other
// frame.
inline constexpr int kBusyCrowd = 40;

// The scene at tick `tick` (ticks come a few times per second). Every mobile stands in every
// frame; their definitions go out with the frames that `withDefinitions` marks.
UdpFrame sceneAt(std::uint64_t tick, bool withDefinitions, bool busy = false);
// What a character finds on arriving: its inventory and the other players online (and the night,
// in the busy scene).
TextSegment arrivalSegment(bool busy = false);
// What is said at `tick`, if anything: text-log lines and speech bubbles.
std::optional<TextSegment> speechAt(std::uint64_t tick, bool busy = false);

// What the server makes of the client's datagrams, as a game server does: every frame echoes the
// low byte of the command sequence of the newest datagram heard, whether that datagram carried a
// command or not. The client moves its sequence on with every datagram that has no command
// outstanding, so echoing only the sequences of datagrams with a command would leave every
// idle answer unacknowledged, and the client would count each as a datagram lost.
class ClientAcknowledger {
public:
    // One datagram, in the order heard: its sequence and command text (empty when none). Answers
    // the command when it is one not heard before (a command repeats under one number until
    // acknowledged).
    std::optional<std::string> hear(std::uint32_t sequence, const std::string& command);
    // The acknowledgement byte for the next frame.
    std::uint8_t clientAck() const { return static_cast<std::uint8_t>(newestSequence_ & 0xFFu); }

private:
    std::uint32_t newestSequence_ = 0;
    std::optional<std::uint32_t> lastCommandSequence_;
};

}  // namespace demo
