#pragma once
// Builds "snd " sampled-sound resources, well-formed or broken field by field, for the sound
// helper's tests, benchmark, fuzz seeds and the demo server. Written from the resource layout:
// format word, data formats (format 1) or reference count (format 2), commands, then a standard
// (22-byte), extended or compressed (64-byte) sound header followed by its samples.

#include "tests/support/DataFileFixtures/ResourceFileWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace datafixtures {

struct SoundResourceRecipe {
    enum class Header { standard, extended, compressed };

    std::uint16_t format = 1;
    std::vector<std::uint16_t> dataFormats{5};  // types; format 1 only
    std::uint16_t referenceCount = 0;           // format 2 only
    std::uint16_t commandFlags = 0x8000 | 81;
    std::uint16_t commandCount = 1;  // each command is the same buffer command
    // Where the header starts; none: right after the commands.
    std::optional<std::uint32_t> headerOffset;

    Header header = Header::standard;
    std::optional<std::uint8_t> encodingOverride;  // written in place of the header's own byte
    std::uint32_t samplePointer = 0;
    std::uint16_t rateInteger = 22050;
    std::uint16_t rateFraction = 0;
    std::uint32_t channels = 1;               // extended and compressed
    std::optional<std::uint32_t> frameCount;  // none: from the sample bytes
    std::uint16_t bitsPerSample = 8;          // extended and compressed
    std::string compressionFormat = "twos";   // compressed; four characters
    Bytes samples;
};

Bytes soundResource(const SoundResourceRecipe& recipe);

// A standard 8-bit mono sound: `frames` samples of a square wave at `amplitude` (0...127) around
// the offset-binary centre 128.
Bytes squareWaveSound(std::uint32_t frames, int amplitude = 100, std::uint16_t rate = 22050);

// A sound data file holding the given "snd " resources (id, bytes) and version `major`.
Bytes soundDataFile(const std::vector<std::pair<std::uint32_t, Bytes>>& sounds, std::uint32_t major = 1);

}  // namespace datafixtures
