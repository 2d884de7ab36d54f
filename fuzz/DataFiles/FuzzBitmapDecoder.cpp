// The bitmap decoder and the pixel fill. Input: one byte n, then n bytes of colour map, then the
// "Bit2" record; the colour map's first half doubles as custom colours. Decoding straight into
// pixels must give what decoding and then filling gives, and fail where it fails.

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
    std::optional<PixelImage> straight;
    try {
        straight = TWImageFile::decodeBitmapImage(1, record, colorMap, transparentPalette(), &custom);
    } catch (const std::exception&) {}
    // The same with the 16-byte run stores, whichever the processor would pick.
    std::optional<PixelImage> narrow;
    try {
        narrow = TWImageFile::decodeBitmapImage(1, record, colorMap, transparentPalette(), &custom,
                                                TWImageFile::RunStores::sixteenBytes);
    } catch (const std::exception&) {}
    if (straight.has_value() != narrow.has_value() || (straight && straight->packedPixels() != narrow->packedPixels()))
        __builtin_trap();
    try {
        const auto bitmap = TWImageFile::decodeBitmap(1, record);
        if (bitmap.indices.size() != std::size_t(bitmap.width) * bitmap.height) __builtin_trap();
        const PixelImage plain = TWImageFile::renderBitmap(bitmap, colorMap, opaquePalette(), nullptr);
        const PixelImage coloured = TWImageFile::renderBitmap(bitmap, colorMap, transparentPalette(), &custom);
        if (plain.width() != bitmap.width || coloured.height() != bitmap.height) __builtin_trap();
        if (!straight || straight->packedPixels() != coloured.packedPixels()) __builtin_trap();
    } catch (const std::exception&) {
        // Malformed bitmaps are refused with an error, by both paths.
        if (straight) __builtin_trap();
    }
    return 0;
}
