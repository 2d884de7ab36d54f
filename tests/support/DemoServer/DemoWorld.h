#pragma once
// The demo server's world: the generated data files (pictures, lights, the window layout, speech
// bubble artwork, a sound file) and the scene it streams, one game frame at a time.

#include "TWProtocolLib/TextSegment.h"
#include "TWProtocolLib/UdpFrame.h"

#include <cstdint>
#include <optional>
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

}  // namespace demo
