/*
 * Builds image files for tests by encoding records and adding them to one writer under a type and
 * an id. The add calls return the builder, so they can be chained. An image becomes up to three
 * records: a definition, a bitmap and a colour map, the last two of which several images can
 * share.
 */
#include "tests/support/DataFileFixtures/ImageFileBuilder.h"

#include <algorithm>

namespace datafixtures {

// Values run diagonally: width 3, height 2 and two colours give 0 1 0, then 1 0 1. A non-empty
// image needs at least one colour, because of the remainder. Palette entries wrap past 255.
SyntheticImage gradientImage(std::uint32_t id, std::uint16_t width, std::uint16_t height, std::uint32_t colors,
                             std::uint8_t firstPaletteIndex) {
    SyntheticImage image;
    image.id = id;
    image.width = width;
    image.height = height;
    // Widened first, since the product of two 16-bit sizes can overflow int.
    image.indices.reserve(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) image.indices.push_back((x + y) % colors);
    for (std::uint32_t i = 0; i < colors; ++i)
        image.colorMap.push_back(static_cast<std::uint8_t>(firstPaletteIndex + i));
    return image;
}

ImageFileBuilder& ImageFileBuilder::setVersion(std::uint32_t major, std::uint8_t minor) {
    writer_.add("Vers", 0, encodeVersion(major, minor));
    return *this;
}

ImageFileBuilder& ImageFileBuilder::addImage(const SyntheticImage& image) {
    const std::uint32_t bitmapId = image.bitmapId.value_or(image.id);
    const std::uint32_t colorMapId = image.colorMapId.value_or(image.id);
    // Works on a copy, so the caller's image keeps its own ids.
    ImageDefinitionRecord definition = image.definition;
    definition.bitmapId = bitmapId;
    definition.colorMapId = colorMapId;
    writer_.add("PDf5", image.id, encodeImageDefinition(definition));
    // The first image with a given bitmap id supplies the pixels. A later one adds only its
    // definition, and its indices are ignored.
    if (std::find(bitmapIds_.begin(), bitmapIds_.end(), bitmapId) == bitmapIds_.end()) {
        bitmapIds_.push_back(bitmapId);
        writer_.add(
            "Bit2", bitmapId,
            encodeBitmap(bitmapFromIndices(image.width, image.height, image.indices, image.valueBits, image.runBits)));
    }
    if (std::find(colorMapIds_.begin(), colorMapIds_.end(), colorMapId) == colorMapIds_.end()) {
        colorMapIds_.push_back(colorMapId);
        writer_.add("Clrs", colorMapId, encodeColorMap(image.colorMap));
    }
    return *this;
}

ImageFileBuilder& ImageFileBuilder::addLight(std::uint32_t id, const LightRecord& light) {
    writer_.add("Lit1", id, encodeLight(light));
    return *this;
}

ImageFileBuilder& ImageFileBuilder::addItem(std::uint32_t id, const ItemRecord& item) {
    writer_.add("CIm4", id, encodeItem(item));
    return *this;
}

ImageFileBuilder& ImageFileBuilder::addWindowLayout(std::uint32_t id, const WindowLayoutRecord& layout) {
    writer_.add("Lay3", id, encodeWindowLayout(layout));
    return *this;
}

// Ids added here are not remembered, so addImage can still add a record with the same type and id.
ImageFileBuilder& ImageFileBuilder::addRaw(std::string_view type, std::uint32_t id, Bytes bytes) {
    writer_.add(type, id, std::move(bytes));
    return *this;
}

}  // namespace datafixtures
