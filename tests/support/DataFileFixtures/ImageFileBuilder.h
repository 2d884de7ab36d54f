#pragma once
// Builds small synthetic image data files ("TW_Images.twdata" look-alikes): images made of a
// definition, a bitmap and a colour map, plus light sources, item definitions, window layouts
// and the version resource. Also builds sound data files' containers through the same writer.

#include "tests/support/DataFileFixtures/RecordEncoders.h"
#include "tests/support/DataFileFixtures/ResourceFileWriter.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace datafixtures {

// One picture: its colour indices row by row and the records that draw it. By default the
// bitmap and colour map share the image's id.
struct SyntheticImage {
    std::uint32_t id = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint32_t> indices;  // width × height colour indices, top row first
    Bytes colorMap;                      // palette index per colour index
    ImageDefinitionRecord definition;    // bitmapId and colorMapId are filled in by the builder
    std::optional<std::uint32_t> bitmapId;
    std::optional<std::uint32_t> colorMapId;
    std::uint8_t valueBits = 8;
    std::uint8_t runBits = 4;
};

// An image whose colour index at (x, y) is (x + y) mod `colors`, with an identity-like colour map
// (colour index i → palette index `firstPaletteIndex` + i).
SyntheticImage gradientImage(std::uint32_t id, std::uint16_t width, std::uint16_t height, std::uint32_t colors = 8,
                             std::uint8_t firstPaletteIndex = 1);

class ImageFileBuilder {
public:
    ImageFileBuilder& setVersion(std::uint32_t major, std::uint8_t minor = 0);
    // Adds "PDf5", "Bit2" and "Clrs" records (the last two only once per id).
    ImageFileBuilder& addImage(const SyntheticImage& image);
    ImageFileBuilder& addLight(std::uint32_t id, const LightRecord& light);
    ImageFileBuilder& addItem(std::uint32_t id, const ItemRecord& item);
    ImageFileBuilder& addWindowLayout(std::uint32_t id, const WindowLayoutRecord& layout);
    ImageFileBuilder& addRaw(std::string_view type, std::uint32_t id, Bytes bytes);

    ResourceFileWriter& writer() { return writer_; }
    Bytes build() const { return writer_.build(); }
    void writeTo(const std::filesystem::path& path) const { writer_.writeTo(path); }

private:
    ResourceFileWriter writer_;
    std::vector<std::uint32_t> bitmapIds_;
    std::vector<std::uint32_t> colorMapIds_;
};

}  // namespace datafixtures
