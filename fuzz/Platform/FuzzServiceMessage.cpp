// The services message codec over arbitrary bytes: a frame header, then a body. Whatever decodes
// must encode back to the very same bytes (the format has one spelling per message).

#include "Platform/Services/ServiceMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= ServiceCodec::frameHeaderSize) {
        try {
            (void)ServiceCodec::bodyLength(std::span<const std::uint8_t, ServiceCodec::frameHeaderSize>(data, 4));
        } catch (const ServiceCodecError&) {}
    }
    ServiceMessage message;
    try {
        message = ServiceCodec::decodeBody(std::span<const std::uint8_t>(data, size));
    } catch (const ServiceCodecError&) {
        return 0;
    }
    const auto frame = ServiceCodec::encode(message);
    if (frame.size() != size + ServiceCodec::frameHeaderSize ||
        std::memcmp(frame.data() + ServiceCodec::frameHeaderSize, data, size) != 0)
        __builtin_trap();
    return 0;
}
