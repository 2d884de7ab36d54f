// The bitmap decoder and the pixel fill. Input: one byte n, then n bytes of colour map, then the
// "Bit2" record; the colour map's first half doubles as custom colours. Every fast way of decoding
// (straight into pixels, or the indices; the processor's widest stores or 16-byte ones) must give
// what the checked packet-by-packet decoding, then filling, gives, and fail where it fails.

#include "Tarnwick/DataFiles/TWImageFile.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace {
constexpr std::size_t maxFuzzPixels = 1 << 16;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t mapLength = std::min<std::size_t>(data[0], size - 1);
    const std::span<const std::uint8_t> colorMap(data + 1, mapLength);
    const std::span<const std::uint8_t> record(data + 1 + mapLength, size - 1 - mapLength);
    // Large pictures are legal (and bounded by the decoder); skipping them keeps the fuzzer fast.
    if (record.size() >= 4 &&
        std::size_t((record[0] << 8) | record[1]) * std::size_t((record[2] << 8) | record[3]) > maxFuzzPixels)
        return 0;
    const std::vector<std::uint8_t> custom(colorMap.begin(),
                                           colorMap.begin() + static_cast<std::ptrdiff_t>(mapLength / 2));
    using Loop = TWImageFile::DecodeLoop;
    std::optional<TWImageFile::RawBitmapData> checked;
    try {
        checked = TWImageFile::decodeBitmap(1, record, Loop::checkedOnly);
    } catch (const std::exception&) {}
    for (const Loop loop : {Loop::fastest, Loop::sixteenByteStores}) {
        std::optional<TWImageFile::RawBitmapData> indices;
        try {
            indices = TWImageFile::decodeBitmap(1, record, loop);
        } catch (const std::exception&) {}
        if (indices != checked) __builtin_trap();
    }
    std::optional<PixelImage> coloured;
    if (checked) {
        if (checked->indices.size() != std::size_t(checked->width) * checked->height) __builtin_trap();
        try {
            const PixelImage plain = TWImageFile::renderBitmap(*checked, colorMap, opaquePalette(), nullptr);
            if (plain.width() != checked->width) __builtin_trap();
            coloured = TWImageFile::renderBitmap(*checked, colorMap, transparentPalette(), &custom);
            if (coloured->height() != checked->height) __builtin_trap();
        } catch (const std::exception&) {}
    }
    for (const Loop loop : {Loop::fastest, Loop::sixteenByteStores}) {
        // Malformed bitmaps (and empty ones, which make no picture) are refused by every way.
        std::optional<PixelImage> straight;
        try {
            straight = TWImageFile::decodeBitmapImage(1, record, colorMap, transparentPalette(), &custom, loop);
        } catch (const std::exception&) {}
        if (straight.has_value() != coloured.has_value() ||
            (straight && straight->packedPixels() != coloured->packedPixels()))
            __builtin_trap();
    }
    return 0;
}
