// The sound resource decoder over arbitrary bytes: it refuses or gives a buffer whose channel
// arrays all hold exactly its frame count, never more channels than allowed.

#include "QuorrelSoundHelper/SoundResource.h"

#include "datautils/RXDataReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<const PCMBuffer> buffer;
    try {
        buffer = decodeSoundResource(std::span<const std::uint8_t>(data, size));
    } catch (const TWSoundError&) {
        return 0;
    } catch (const RXDataReaderError&) {
        return 0;
    }
    if (buffer->channels.size() != buffer->format.channelCount || buffer->format.channelCount == 0 ||
        buffer->format.channelCount > maximumSoundChannels || !(buffer->format.sampleRate > 0))
        __builtin_trap();
    float sum = 0;
    for (const auto& channel : buffer->channels) {
        if (channel.size() != buffer->frameLength) __builtin_trap();
        for (float s : channel) {
            if (!(s >= -1.0001f && s <= 1.0001f)) __builtin_trap();
            sum += s;
        }
    }
    return sum > 1e30f ? 1 : 0;
}
