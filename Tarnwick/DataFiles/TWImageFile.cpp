/*
 * Looks up resources by type code and id, then reads their bytes field by field into plain
 * structs. The readers fetch bytes through one private lookup, which throws when the resource is
 * missing, and most pass them to a static parser that needs no file object. Rendering chains three
 * lookups: an image definition names the bitmap and the colour map that are decoded together. The
 * window artwork is built on top of that, from a layout and the picture it names. Nothing is kept
 * between calls, so asking twice for an id parses it twice.
 */
#include "Tarnwick/DataFiles/TWImageFile.h"

#include "datautils/MacRoman.h"
#include "datautils/RXDataReader.h"

namespace {
constexpr std::uint32_t imageInfoType = fourCharCode("PDf5");
constexpr std::uint32_t lightingType = fourCharCode("Lit1");
constexpr std::uint32_t windowDefType = fourCharCode("Lay3");
constexpr std::uint32_t itemType = fourCharCode("CIm4");
constexpr std::uint32_t bitmapType = fourCharCode("Bit2");
constexpr std::uint32_t colorMapType = fourCharCode("Clrs");
}  // namespace

const std::array<ItemSlot, 17> allItemSlots = {
    ItemSlot::invalid, ItemSlot::forehead, ItemSlot::neck,  ItemSlot::shoulder, ItemSlot::arms,  ItemSlot::gloves,
    ItemSlot::finger,  ItemSlot::coat,     ItemSlot::cloak, ItemSlot::torso,    ItemSlot::waist, ItemSlot::legs,
    ItemSlot::feet,    ItemSlot::right,    ItemSlot::left,  ItemSlot::hands,    ItemSlot::head,
};

ItemSlot itemSlotFromRawValue(std::uint32_t rawValue) noexcept {
    // The range check comes before the cast, so the result is always a named enumerator: 14 gives
    // right, while 0 and 18 give invalid.
    if (rawValue < 1 || rawValue > 17) return ItemSlot::invalid;
    return static_cast<ItemSlot>(rawValue);
}

std::string describe(ItemSlot slot) {
    // The order must follow the enumerators, which start at 1: slot 14 reads names[13], "right".
    static constexpr const char* names[] = {"invalid", "forehead", "neck",  "shoulder", "arms",  "gloves",
                                            "finger",  "coat",     "cloak", "torso",    "waist", "legs",
                                            "feet",    "right",    "left",  "hands",    "head"};
    const auto raw = static_cast<std::uint32_t>(slot);
    return raw >= 1 && raw <= 17 ? names[raw - 1] : "invalid";
}

TWImageFile::TWImageFile(std::shared_ptr<const TWFileCore> file) : file_(std::move(file)) {}

// The result is a view, not a copy, so callers must copy out whatever they keep.
std::span<const std::uint8_t> TWImageFile::resource(std::uint32_t type, std::uint32_t id) const {
    auto bytes = file_->bytes(type, id);
    if (!bytes) throw TWResourceFileError::resourceNotFound(type, id);
    return *bytes;
}

TWImageInfo TWImageFile::parseImageInfo(std::uint32_t id, std::span<const std::uint8_t> bytes) {
    RXDataReader reader(bytes);
    TWImageInfo info;
    info.id = id;
    // The order of the reads is the record's layout, so moving one shifts every field after it.
    // The fixed part, up to and including the frame count below, takes 38 bytes.
    info.recordVersion = reader.read<std::uint32_t>();
    info.bitmapId = reader.read<std::uint32_t>();
    info.colorMapId = reader.read<std::uint32_t>();
    info.checksum = reader.read<std::uint32_t>();
    info.flags = reader.read<std::uint32_t>();
    info.unusedFlags = reader.read<std::uint32_t>();
    info.unusedFlags2 = reader.read<std::uint32_t>();
    info.lightingId = reader.read<std::uint32_t>();
    info.layer = reader.read<std::int16_t>();
    info.frames = reader.read<std::uint16_t>();
    const auto count = reader.read<std::uint16_t>();
    // The count comes from the file: reserve no more than the record can hold.
    info.animationFrames.reserve(std::min<std::size_t>(count, static_cast<std::size_t>(reader.remainingCount()) / 2));
    // A count larger than the record throws here instead of giving a short list: with a count of
    // 500 and 10 bytes left, 5 entries are reserved and the sixth read fails.
    for (std::uint16_t i = 0; i < count; ++i) info.animationFrames.push_back(reader.read<std::uint16_t>());
    return info;
}

TWLightingInfo TWImageFile::parseLightingInfo(std::span<const std::uint8_t> bytes) {
    RXDataReader reader(bytes);
    TWLightingInfo info;
    info.red = reader.read<std::uint8_t>();
    info.green = reader.read<std::uint8_t>();
    info.blue = reader.read<std::uint8_t>();
    info.alpha = reader.read<std::uint8_t>();
    info.radius = reader.read<std::uint16_t>();
    info.layer = reader.read<std::uint16_t>();
    return info;
}

TWWindowDef TWImageFile::parseWindowDef(std::span<const std::uint8_t> bytes) {
    RXDataReader reader(bytes);
    TWWindowDef def;
    def.height = reader.read<std::uint32_t>();
    def.width = reader.read<std::uint32_t>();
    def.backgroundImageId = reader.read<std::uint32_t>();
    // The list gives the order of the rectangles in the record, which need not stay the order of
    // the struct's members. With 12 bytes before them and 8 for each, a layout takes 76 bytes.
    for (TWWindowDefRect* rect : {&def.playField, &def.inputBox, &def.healthBar, &def.spiritBar, &def.balanceBar,
                                  &def.textLog, &def.leftHand, &def.rightHand}) {
        rect->top = reader.read<std::uint16_t>();
        rect->left = reader.read<std::uint16_t>();
        rect->bottom = reader.read<std::uint16_t>();
        rect->right = reader.read<std::uint16_t>();
    }
    return def;
}

ItemDefinition TWImageFile::parseItemDefinition(std::uint32_t /*id*/, std::span<const std::uint8_t> bytes) {
    RXDataReader reader(bytes);
    ItemDefinition item;
    item.flags = reader.read<std::uint32_t>();
    // An unknown slot number does not reject the item; it becomes invalid.
    item.slot = itemSlotFromRawValue(reader.read<std::uint32_t>());
    item.imageA = reader.read<std::uint32_t>();
    item.imageB = reader.read<std::uint32_t>();
    item.imageC = reader.read<std::uint32_t>();
    // Every Mac OS Roman byte decodes, so the name always reads; the records pad it with NULs.
    std::string name = decodeMacRoman(reader.remainingSpan());
    // NULs are trimmed at both ends, but those between characters stay.
    const auto first = name.find_first_not_of('\0');
    if (first == std::string::npos) {
        name.clear();
    } else {
        // The tail goes first because erasing the front would shift the positions. For two NULs,
        // "Axe" and a NUL, first is 2: cutting from 5 and then dropping 2 leaves "Axe".
        name.erase(name.find_last_not_of('\0') + 1);
        name.erase(0, first);
    }
    item.name = std::move(name);
    return item;
}

TWImageInfo TWImageFile::imageInfo(std::uint32_t id) const { return parseImageInfo(id, resource(imageInfoType, id)); }

TWLightingInfo TWImageFile::lightingInfo(std::uint32_t id) const {
    return parseLightingInfo(resource(lightingType, id));
}

TWWindowDef TWImageFile::windowDef(std::uint32_t id) const { return parseWindowDef(resource(windowDefType, id)); }

TWWindowArtwork TWImageFile::windowArtwork() const {
    TWWindowArtwork artwork;
    // Two separate try blocks let the error tell which part failed; the original exception is
    // replaced.
    try {
        artwork.layout = windowDef(TWWindowArtwork::layoutId);
    } catch (const std::exception&) {
        throw TWResourceFileError::unknown("Image file doesn't contain the window layout.");
    }
    try {
        artwork.background = image(artwork.layout.backgroundImageId);
    } catch (const std::exception&) {
        throw TWResourceFileError::unknown("Image file doesn't contain the window background");
    }
    return artwork;
}

ItemDefinition TWImageFile::itemDefinition(std::uint32_t id) const {
    return parseItemDefinition(id, resource(itemType, id));
}

TWImageFile::RawBitmapData TWImageFile::bitmap(std::uint32_t id) const {
    return decodeBitmap(id, resource(bitmapType, id));
}

std::vector<std::uint8_t> TWImageFile::colorMap(std::uint32_t id) const {
    const auto bytes = resource(colorMapType, id);
    return {bytes.begin(), bytes.end()};
}

PixelImage TWImageFile::image(std::uint32_t id, const std::optional<std::vector<std::uint8_t>>& customColors,
                              bool forceTransparent) const {
    const TWImageInfo info = imageInfo(id);
    const auto bitmapBytes = resource(bitmapType, info.bitmapId);
    const auto colors = resource(colorMapType, info.colorMapId);
    const bool transparent = forceTransparent || (info.flags & TWImageFlags::colorZeroIsTransparent);
    // Colours given for an image that does not accept them are ignored without an error. An empty
    // list still counts as given, but replaces no colour.
    const bool custom = (info.flags & TWImageFlags::acceptsCustomColors) && customColors.has_value();
    // The bitmap's id is passed, not the image's, so decoding errors name the bitmap.
    return decodeBitmapImage(info.bitmapId, bitmapBytes, colors, transparent ? transparentPalette() : opaquePalette(),
                             custom ? &*customColors : nullptr);
}
