#pragma once
// TWImageFile: the typed view of the image data file "TW_Images.twdata": one reader per record
// type (image definitions, run-length bitmaps, colour maps, light sources, the game-window layout,
// item definitions), the two 256-colour palettes, the pixel fill and the rendering of one image id
// into a picture.
//
// The readers keep no state and only read the immutable TWFileCore, so any thread may call them.
// They throw TWResourceFileError::resourceNotFound for a missing resource, RXDataReaderError or
// RXBitReaderError (insufficentData) for a record that ends early, and TWResourceFileError::unknown
// for a bitmap that cannot be decoded safely (too large, a run past its last pixel, field widths
// over 32 bits) or a picture that cannot be made.

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/DataFiles/TWFileCore.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Bits of TWImageInfo::flags.
namespace TWImageFlags {
constexpr std::uint32_t translucencyMask = 0x0003;  // level t: drawn opacity (255 − 64 t) / 255
constexpr std::uint32_t animatesRandomly = 0x0004;
constexpr std::uint32_t castsDarkness = 0x0040;
constexpr std::uint32_t flickersLight = 0x0080;
constexpr std::uint32_t lightsOnlyWhenAttacking = 0x0100;
constexpr std::uint32_t emitsLight = 0x0200;
constexpr std::uint32_t castsLongShadow = 0x0800;
constexpr std::uint32_t isShadow = 0x1000;
constexpr std::uint32_t acceptsCustomColors = 0x2000;
constexpr std::uint32_t usedAsSpecialEffect = 0x4000;
constexpr std::uint32_t colorZeroIsTransparent = 0x8000;
}  // namespace TWImageFlags

// Image definition ("PDf5").
struct TWImageInfo {
    std::uint32_t id = 0;  // the id asked for (not stored in the record)
    std::uint32_t recordVersion = 0;
    std::uint32_t bitmapId = 0;
    std::uint32_t colorMapId = 0;
    std::uint32_t checksum = 0;
    std::uint32_t flags = 0;
    std::uint32_t unusedFlags = 0;
    std::uint32_t unusedFlags2 = 0;
    std::uint32_t lightingId = 0;
    std::int16_t layer = 0;
    std::uint16_t frames = 0;
    std::vector<std::uint16_t> animationFrames;
    friend bool operator==(const TWImageInfo&, const TWImageInfo&) = default;
};

// Light source ("Lit1").
struct TWLightingInfo {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
    std::uint16_t radius = 0;
    std::uint16_t layer = 0;
    friend bool operator==(const TWLightingInfo&, const TWLightingInfo&) = default;
};

struct TWWindowDefRect {
    std::uint16_t top = 0;
    std::uint16_t left = 0;
    std::uint16_t bottom = 0;
    std::uint16_t right = 0;
    friend bool operator==(const TWWindowDefRect&, const TWWindowDefRect&) = default;
};

// Game-window layout ("Lay3").
struct TWWindowDef {
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    std::uint32_t backgroundImageId = 0;
    TWWindowDefRect playField;
    TWWindowDefRect inputBox;
    TWWindowDefRect healthBar;
    TWWindowDefRect spiritBar;
    TWWindowDefRect balanceBar;
    TWWindowDefRect textLog;
    TWWindowDefRect leftHand;
    TWWindowDefRect rightHand;
    friend bool operator==(const TWWindowDef&, const TWWindowDef&) = default;
};

// What every game window is built from: window layout 0 and the background picture it names.
struct TWWindowArtwork {
    static constexpr std::uint32_t layoutId = 0;
    TWWindowDef layout;
    PixelImage background;
};

// The body slot of an item.
enum class ItemSlot : std::uint32_t {
    invalid = 1,
    forehead = 2,
    neck = 3,
    shoulder = 4,
    arms = 5,
    gloves = 6,
    finger = 7,
    coat = 8,
    cloak = 9,
    torso = 10,
    waist = 11,
    legs = 12,
    feet = 13,
    right = 14,
    left = 15,
    hands = 16,
    head = 17,
};
// Every case, in order.
extern const std::array<ItemSlot, 17> allItemSlots;
// The slot of a raw value; values outside 1 to 17 give `invalid`.
ItemSlot itemSlotFromRawValue(std::uint32_t rawValue) noexcept;
// The case's name ("invalid", "forehead", … "head").
std::string describe(ItemSlot slot);

// Item definition ("CIm4").
struct ItemDefinition {
    std::uint32_t flags = 0;
    ItemSlot slot = ItemSlot::invalid;
    std::uint32_t imageA = 0;
    std::uint32_t imageB = 0;
    std::uint32_t imageC = 0;
    std::string name;  // UTF-8
    friend bool operator==(const ItemDefinition&, const ItemDefinition&) = default;
};

// 256 pixels (0xAARRGGBB, premultiplied), indexed by the colour map's bytes.
using TWPalette = std::array<std::uint32_t, 256>;
// Entry 0 opaque white.
const TWPalette& opaquePalette();
// Entry 0 fully transparent (all four bytes 0); otherwise equal to the opaque palette.
const TWPalette& transparentPalette();

class TWImageFile {
public:
    // A decoded "Bit2" bitmap: width × height colour indices, row by row from the top-left pixel.
    // Each index keeps its full value (up to 32 bits), so a long colour map is reached whole.
    struct RawBitmapData {
        std::uint16_t height = 0;
        std::uint16_t width = 0;
        std::vector<std::uint32_t> indices;
        friend bool operator==(const RawBitmapData&, const RawBitmapData&) = default;
    };

    explicit TWImageFile(std::shared_ptr<const TWFileCore> file);

    const TWFileCore& file() const noexcept { return *file_; }
    // Set by the update manager; no reader here looks at it.
    std::optional<TWVersion> impersonatedVersion() const { return impersonated_.get(); }
    void setImpersonatedVersion(std::optional<TWVersion> version) { impersonated_.set(version); }

    TWImageInfo imageInfo(std::uint32_t id) const;
    TWLightingInfo lightingInfo(std::uint32_t id) const;
    TWWindowDef windowDef(std::uint32_t id) const;
    // Window layout 0 and its background, read and decoded; throws TWResourceFileError (unknown,
    // with the text "Image file doesn't contain the window layout." or "Image file doesn't contain
    // the window background") when either cannot be read. A file without them cannot show a
    // game window.
    TWWindowArtwork windowArtwork() const;
    ItemDefinition itemDefinition(std::uint32_t id) const;
    RawBitmapData bitmap(std::uint32_t id) const;
    // The "Clrs" bytes of `id`.
    std::vector<std::uint8_t> colorMap(std::uint32_t id) const;

    // One image id rendered into a single picture: the transparent palette when
    // `forceTransparent` is set or the definition makes colour 0 transparent, the custom colours
    // when the definition accepts them and some are given.
    PixelImage image(std::uint32_t id, const std::optional<std::vector<std::uint8_t>>& customColors = std::nullopt,
                     bool forceTransparent = false) const;

    // ---- record parsers: what the readers above apply to the bytes of one resource ----
    static TWImageInfo parseImageInfo(std::uint32_t id, std::span<const std::uint8_t> bytes);
    static TWLightingInfo parseLightingInfo(std::span<const std::uint8_t> bytes);
    static TWWindowDef parseWindowDef(std::span<const std::uint8_t> bytes);
    static ItemDefinition parseItemDefinition(std::uint32_t id, std::span<const std::uint8_t> bytes);
    // How the decoders below take a bitmap's packets: the fastest way this processor has; the
    // same with the 16-byte stores every processor it runs on has; or one packet at a time with
    // every check, which the others must match (tests and the fuzz target compare them).
    enum class DecodeLoop { fastest, sixteenByteStores, checkedOnly };
    // Decodes a "Bit2" record; `id` only names the bitmap in error messages.
    static RawBitmapData decodeBitmap(std::uint32_t id, std::span<const std::uint8_t> bytes,
                                      DecodeLoop loop = DecodeLoop::fastest);
    // Decodes a "Bit2" record straight into the picture that renderBitmap would make of the
    // decoded bitmap, with the same errors, without the intermediate indices.
    static PixelImage decodeBitmapImage(std::uint32_t id, std::span<const std::uint8_t> bytes,
                                        std::span<const std::uint8_t> colorMap, const TWPalette& palette,
                                        const std::vector<std::uint8_t>* customColors,
                                        DecodeLoop loop = DecodeLoop::fastest);
    // Bitmaps with more pixels than this are refused.
    static constexpr std::size_t maxBitmapPixels = BitmapContext::maxPixelCount;

    // ---- pixel fill ----
    // Stores the colour of every index, in order, into `context`: palette entry colorMap[index]
    // at `byteOffset`, which advances by 4 per pixel; `pixelsLeftInRow` counts down, and when a
    // row is complete it restarts at `width` and the offset skips the row's padding. Both
    // counters belong to the caller (start them at 0 and `width`). An index beyond the colour map
    // takes palette entry 0; pixels that would fall outside the context's buffer are dropped.
    static void writePixels(std::span<const std::uint8_t> colorMap, int height, int width,
                            std::span<const std::uint32_t> indices, const TWPalette& palette, BitmapContext& context,
                            std::size_t& byteOffset, int& pixelsLeftInRow);
    // The same, but colour index i below the number of custom colour bytes takes palette entry
    // customColors[i] instead of colorMap[i].
    static void writePixelsWithCustomColors(std::span<const std::uint8_t> colorMap, int height, int width,
                                            std::span<const std::uint32_t> indices, const TWPalette& palette,
                                            BitmapContext& context, std::size_t& byteOffset, int& pixelsLeftInRow,
                                            std::span<const std::uint8_t> customColors);

    // A bitmap coloured into a new picture of its size (custom colours when `customColors` is
    // given). Throws TWResourceFileError::unknown("Couldn't create graphics context") for an empty
    // or oversized bitmap. The image cache builds its pictures with this too.
    static PixelImage renderBitmap(const RawBitmapData& bitmap, std::span<const std::uint8_t> colorMap,
                                   const TWPalette& palette, const std::vector<std::uint8_t>* customColors);

private:
    // The resource's bytes, or resourceNotFound.
    std::span<const std::uint8_t> resource(std::uint32_t type, std::uint32_t id) const;

    std::shared_ptr<const TWFileCore> file_;
    TWImpersonatedVersion impersonated_;
};
