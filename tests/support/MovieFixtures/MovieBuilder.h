#pragma once
// Movies built by code: recorded ones (through the real writer, from a scripted run of datagrams)
// and hand-built ones, frame by frame, for the damaged cases.

#include "TWProtocolLib/TWVersion.h"
#include "Tarnwick/GameState/TWGameState.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace MovieFixtures {

using Bytes = std::vector<std::uint8_t>;

inline constexpr TWVersion kRecorderVersion = TWVersion::specific(366, 0);

// A scripted recording: `frames` datagrams numbered from `firstFrame`, each with one line of text
// ("Line <n>") in its reliable stream, the world of `opening` as the snapshot. Written with the
// real writer into `folder`; returns the file.
std::filesystem::path recordMovie(const std::filesystem::path& folder, std::uint32_t frames,
                                  std::uint32_t firstFrame = 1);

// The whole datagram (with its length) of a frame numbered `frameNumber` carrying `reliable`.
Bytes datagram(std::uint32_t frameNumber, const Bytes& reliable = {});

// Hand-built files.
Bytes header(std::uint32_t frameCount, TWVersion recorder = kRecorderVersion,
             TWVersion minimum = TWVersion::specific(353, 0), std::uint16_t length = 24);
Bytes frame(std::uint32_t number, std::uint16_t length, std::uint16_t flags, const Bytes& body);
Bytes emptyGameStateBody();
Bytes staticImagesBody(const std::vector<StaticImage>& images, std::uint32_t closing = 0xFFFFFFFF);
// A minimal movie: the opening frames (no mobiles, no statics) and one frame per datagram.
Bytes minimalMovie(const std::vector<Bytes>& datagrams, std::optional<std::uint32_t> frameCount = std::nullopt);
// A movie `name` in `folder` that plays its opening and `datagrams` frames, then holds a snapshot
// whose end is never found: 64 GiB of zeros (sparse) follow it. Searching them to the end would
// take minutes. A `frameCount` of 0 is one that was never written, which only a repair mends.
std::filesystem::path endlessMovie(const std::filesystem::path& folder, const std::string& name,
                                   std::uint32_t datagrams, std::uint32_t frameCount = 100);

void writeFile(const std::filesystem::path& file, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& file);

}  // namespace MovieFixtures
