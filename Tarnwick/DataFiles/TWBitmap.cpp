// Bitmap decoding, the two palettes, the pixel fill and the rendering of one bitmap.

#include "Tarnwick/DataFiles/TWImageFile.h"

#include "datautils/FastRXBitReader.h"
#include "datautils/RXDataReader.h"

#include <algorithm>
#include <limits>

// ---- palettes --------------------------------------------------------------------------------

namespace {

TWPalette makePalette(bool transparentZero) {
    TWPalette palette{};
    static constexpr std::uint8_t cube[6] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
    // The 6 × 6 × 6 cube without its last entry (black, which ends the table instead).
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) {
                const int entry = 36 * r + 6 * g + b;
                if (entry < 215) palette[static_cast<std::size_t>(entry)] = makeArgb(0xFF, cube[r], cube[g], cube[b]);
            }
    static constexpr std::uint8_t ramp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    // The grey ramp differs from the colour ramps in two places (DE, and 03 for the darkest).
    static constexpr std::uint8_t greys[10] = {0xEE, 0xDE, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x03};
    for (std::size_t i = 0; i < 10; ++i) {
        palette[215 + i] = makeArgb(0xFF, ramp[i], 0, 0);
        palette[225 + i] = makeArgb(0xFF, 0, ramp[i], 0);
        palette[235 + i] = makeArgb(0xFF, 0, 0, ramp[i]);
        palette[245 + i] = makeArgb(0xFF, greys[i], greys[i], greys[i]);
    }
    palette[255] = makeArgb(0xFF, 0, 0, 0);
    if (transparentZero) palette[0] = 0;
    return palette;
}

}  // namespace

const TWPalette& opaquePalette() {
    static const TWPalette palette = makePalette(false);
    return palette;
}

const TWPalette& transparentPalette() {
    static const TWPalette palette = makePalette(true);
    return palette;
}

// ---- decoding --------------------------------------------------------------------------------

TWImageFile::RawBitmapData TWImageFile::decodeBitmap(std::uint32_t id, std::span<const std::uint8_t> bytes) {
    RXDataReader reader(bytes);
    RawBitmapData bitmap;
    bitmap.height = reader.read<std::uint16_t>();
    bitmap.width = reader.read<std::uint16_t>();
    reader.skip(4);
    const int valueBits = reader.read<std::uint8_t>();
    const int runBits = reader.read<std::uint8_t>();

    const std::size_t total = std::size_t(bitmap.width) * bitmap.height;
    if (total == 0) return bitmap;
    if (total > maxBitmapPixels)
        throw TWResourceFileError::unknown("Bitmap " + std::to_string(id) + " is too large (" +
                                           std::to_string(bitmap.width) + " × " + std::to_string(bitmap.height) +
                                           " pixels).");
    if (valueBits > 32 || runBits > 32)
        throw TWResourceFileError::unknown("Bitmap " + std::to_string(id) + " has unsupported field widths (" +
                                           std::to_string(valueBits) + " value bits, " + std::to_string(runBits) +
                                           " run bits).");

    bitmap.indices.resize(total);
    std::uint32_t* out = bitmap.indices.data();
    FastRXBitReader bits(reader.remainingSpan());

    std::size_t position = 0;
    while (position < total) {
        const bool literal = bits.readUnsigned(1) != 0;
        const std::uint64_t run = std::uint64_t(bits.readUnsigned(runBits)) + 1;
        if (run > total - position)
            throw TWResourceFileError::unknown("Bitmap " + std::to_string(id) + " has a run past its last pixel.");
        std::uint32_t* runStart = out + position;
        if (literal) {
            for (std::uint64_t k = 0; k < run; ++k) runStart[k] = bits.readUnsigned(valueBits);
        } else {
            std::fill_n(runStart, run, bits.readUnsigned(valueBits));
        }
        position += static_cast<std::size_t>(run);
    }
    return bitmap;
}

// ---- pixel fill ------------------------------------------------------------------------------

namespace {

// Colour index → pixel, built once per fill so that the per-pixel work is one bounded lookup. The
// table covers the first 65536 indices; a wider index (a colour map that long is rare) looks the
// map up directly, so every index reaches its own entry.
struct ColorTable {
    static constexpr std::size_t tabled = std::size_t(1) << 16;
    std::vector<std::uint32_t> pixels;
    std::span<const std::uint8_t> colorMap;
    std::span<const std::uint8_t> customColors;
    const TWPalette* palette;
    std::uint32_t fallback = 0;  // for an index beyond both the colour map and the custom colours

    ColorTable(std::span<const std::uint8_t> colorMap, std::span<const std::uint8_t> customColors,
               const TWPalette& palette)
        : colorMap(colorMap), customColors(customColors), palette(&palette), fallback(palette[0]) {
        const std::size_t size = std::min(std::max(colorMap.size(), customColors.size()), tabled);
        pixels.resize(size);
        for (std::size_t i = 0; i < size; ++i) pixels[i] = lookUp(i);
    }

    std::uint32_t lookUp(std::size_t index) const noexcept {
        if (index < customColors.size()) return (*palette)[customColors[index]];
        if (index < colorMap.size()) return (*palette)[colorMap[index]];
        return fallback;
    }

    std::uint32_t operator[](std::uint32_t index) const noexcept {
        return index < pixels.size() ? pixels[index] : lookUp(index);
    }
};

void fill(const ColorTable& table, int width, std::span<const std::uint32_t> indices, BitmapContext& context,
          std::size_t& byteOffset, int& pixelsLeftInRow) {
    if (width <= 0) return;
    const std::size_t padding = context.bytesPerRow() - std::size_t(width) * 4;
    const std::size_t capacity = context.byteCount();
    std::uint8_t* const base = context.data();
    std::size_t i = 0;
    while (i < indices.size()) {
        if (pixelsLeftInRow <= 0 || pixelsLeftInRow > width) pixelsLeftInRow = width;
        const std::size_t chunk = std::min<std::size_t>(static_cast<std::size_t>(pixelsLeftInRow), indices.size() - i);
        // Whole chunks are checked against the buffer; pixels outside it are dropped.
        if (base && byteOffset % 4 == 0 && byteOffset <= capacity && chunk <= (capacity - byteOffset) / 4) {
            auto* destination = reinterpret_cast<std::uint32_t*>(base + byteOffset);
            const std::uint32_t* source = indices.data() + i;
            for (std::size_t k = 0; k < chunk; ++k) destination[k] = table[source[k]];
        }
        byteOffset += chunk * 4;
        i += chunk;
        pixelsLeftInRow -= static_cast<int>(chunk);
        if (pixelsLeftInRow == 0) {
            pixelsLeftInRow = width;
            byteOffset += padding;
        }
    }
}

}  // namespace

void TWImageFile::writePixels(std::span<const std::uint8_t> colorMap, int /*height*/, int width,
                              std::span<const std::uint32_t> indices, const TWPalette& palette, BitmapContext& context,
                              std::size_t& byteOffset, int& pixelsLeftInRow) {
    fill(ColorTable(colorMap, {}, palette), width, indices, context, byteOffset, pixelsLeftInRow);
}

void TWImageFile::writePixelsWithCustomColors(std::span<const std::uint8_t> colorMap, int /*height*/, int width,
                                              std::span<const std::uint32_t> indices, const TWPalette& palette,
                                              BitmapContext& context, std::size_t& byteOffset, int& pixelsLeftInRow,
                                              std::span<const std::uint8_t> customColors) {
    fill(ColorTable(colorMap, customColors, palette), width, indices, context, byteOffset, pixelsLeftInRow);
}

PixelImage TWImageFile::renderBitmap(const RawBitmapData& bitmap, std::span<const std::uint8_t> colorMap,
                                     const TWPalette& palette, const std::vector<std::uint8_t>* customColors) {
    auto context = BitmapContext::create(bitmap.width, bitmap.height);
    if (!context) throw TWResourceFileError::unknown("Couldn't create graphics context");
    std::size_t byteOffset = 0;
    int pixelsLeftInRow = bitmap.width;
    if (customColors) {
        writePixelsWithCustomColors(colorMap, bitmap.height, bitmap.width, bitmap.indices, palette, *context,
                                    byteOffset, pixelsLeftInRow, *customColors);
    } else {
        writePixels(colorMap, bitmap.height, bitmap.width, bitmap.indices, palette, *context, byteOffset,
                    pixelsLeftInRow);
    }
    PixelImage image = std::move(*context).makeImage();
    if (image.isNull()) throw TWResourceFileError::unknown("Failed to create CGImage from CGContext");
    return image;
}
