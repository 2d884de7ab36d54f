#pragma once
// Decoding of the game's sampled-sound resources ("snd ") into playable float buffers.
//
// One shape is accepted: format 1, one sampled-sound data format, one buffer command, and a
// standard, extended or compressed ("twos") sound header whose samples follow it inside the
// resource. Everything else is refused with a TWSoundError carrying a fixed text.
//
// The bytes come from a downloaded file: every count is checked against the bytes present (with
// overflow checks) before anything is allocated; a resource that ends early fails with the data
// reader's insufficentData, never reads past its bytes.

#include "Tarnwick/DataFiles/TWFileCore.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

class TWSoundError : public std::runtime_error {
public:
    static TWSoundError unsupported(std::string text) { return TWSoundError(std::move(text)); }
    const std::string& text() const noexcept { return text_; }
    bool operator==(const TWSoundError& other) const { return text_ == other.text_; }

private:
    explicit TWSoundError(std::string text) : std::runtime_error(text), text_(std::move(text)) {}
    std::string text_;
};

// Printed form: "unsupported(\"...\")".
std::string describe(const TWSoundError& error);

struct SoundFixedPoint {
    std::uint16_t integerComponent = 0;
    std::uint16_t fractionalComponent = 0;
    double hertz() const { return integerComponent + fractionalComponent / 65536.0; }
};

enum class SoundDataFormatType : std::uint16_t { squareWaveSynth = 1, waveTableSynth = 3, sampledSynth = 5 };

struct SoundDataFormat {
    SoundDataFormatType type = SoundDataFormatType::sampledSynth;
    std::uint32_t options = 0;
};

struct SoundCommand {
    std::uint16_t flags = 0;
    std::uint16_t length = 0;
    std::uint32_t offset = 0;
};

enum class SoundHeaderType : std::uint8_t { standard = 0x00, extended = 0xFF, compressed = 0xFE, unknown = 0x13 };

// A buffer's sample format: 32-bit float, non-interleaved, this rate and channel count.
struct PCMFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    friend bool operator==(const PCMFormat&, const PCMFormat&) = default;
};

// Printed form, e.g. "<1 ch, 22050 Hz, Float32, non-inter>".
std::string describe(const PCMFormat& format);

// A decoded sound: one float array per channel, each `frameLength` samples long.
struct PCMBuffer {
    PCMFormat format;
    std::uint32_t frameCapacity = 0;
    std::uint32_t frameLength = 0;
    std::vector<std::vector<float>> channels;

    // The playing engine's own copy of the samples, made on first play and released with the
    // buffer (opaque here; see SoundEngine).
    mutable std::mutex platformMutex;
    mutable std::shared_ptr<void> platformBuffer;
};

// Channel counts beyond this are refused as an unsupported format (no output plays them, and a
// header with no sample bytes must not make the decoder allocate billions of empty channels).
inline constexpr std::uint32_t maximumSoundChannels = 8;

// Decodes one resource's bytes. Throws TWSoundError or RXDataReaderError.
std::shared_ptr<const PCMBuffer> decodeSoundResource(std::span<const std::uint8_t> resource);

// The sound `id` of a sound data file: its "snd " resource decoded. A missing resource throws
// TWResourceFileError::resourceNotFound; otherwise as decodeSoundResource.
std::shared_ptr<const PCMBuffer> loadSound(const TWFileCore& file, std::uint32_t id);
