#pragma once
// The drawables of one positioned mobile: its picture, its cast shadow and its light. Each paints
// the frame picture and the frame's two lighting pictures (darkness mask and tint).
//
// A mobile picture has 48 frames, 16 columns by 3 rows; the pose byte gives column (bits 0–3) and
// row (bits 4–5). Rows 0 and 1 hold eight facing directions of four steps (frame 4·d + k).

#include "TWProtocolLib/UdpFrame.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Core/DisplayModes.h"
#include "Tarnwick/Render/Scene/CharacterDrawable.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"

#include <cstdint>
#include <optional>
#include <string>

// Where a picture of w × h at game position (x, y) lands in a W × H bitmap (y up): centred on the
// position; of an even width the extra column lies left of it, of an even height above it.
CanvasRect spriteRect(int x, int y, int w, int h, int bitmapWidth, int bitmapHeight);

// The frame at `index` of `image`, or nothing when the image has no such frame.
const PixelImage* frameOf(const CachedImage& image, std::int64_t index);

class MobileDrawable final : public CharacterDrawable {
public:
    MobileDrawable(CachedImagePtr image, std::uint8_t pose, std::int16_t x, std::int16_t y,
                   std::optional<std::string> name, std::uint8_t mobileId, MobileType mobileType, bool beingIgnored);

    const CachedImagePtr& image() const { return image_; }
    int frameX() const { return frameX_; }
    int frameY() const { return frameY_; }

    // Returns the picture's rectangle (the mobile's hit area).
    CanvasRect draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache& imageCache) override;

private:
    CachedImagePtr image_;
    int frameX_;
    int frameY_;
};

class MobileShadowDrawable final : public QRCDrawable {
public:
    // The shadow factory: bias −2 in pose (0, 2), −1 otherwise.
    MobileShadowDrawable(CachedImagePtr image, std::uint8_t pose, std::int16_t x, std::int16_t y);

    struct LongShadow {
        int frame = 0;
        double scaleY = 1;
        double rotation = 0;  // radians
        double dx = 0;
        double dy = 0;
    };
    // The frame, stretch and turn of the long shadow at `shadowAngle`; nothing for angles that
    // give no sun direction (923 and above) or poses beyond the picture's three rows.
    static std::optional<LongShadow> longShadowTransform(std::int64_t shadowAngle, int frameX, int frameY);

    // The short shadow's offset in bitmap pixels at `shadowAngle`.
    static CanvasPoint shortShadowOffset(std::int64_t shadowAngle);

    const CachedImagePtr& image() const { return image_; }
    int frameX() const { return frameX_; }
    int frameY() const { return frameY_; }

    CanvasRect draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache& imageCache) override;

private:
    CachedImagePtr image_;
    int frameX_;
    int frameY_;
};

class MobileLightDrawable final : public QRCDrawable {
public:
    // For a mobile picture that has a light record: bias = the record's layer.
    MobileLightDrawable(const CachedImage& image, const TWLightingInfo& lighting, std::uint8_t pose, std::int16_t x,
                        std::int16_t y);

    int frameX() const { return frameX_; }
    int frameY() const { return frameY_; }
    const TWLightingInfo& lighting() const { return lighting_; }

    CanvasRect draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache& imageCache) override;

private:
    int frameX_;
    int frameY_;
    bool castsLongShadow_;
    bool flickersLighting_;
    int imageWidth_;
    int imageHeight_;
    TWLightingInfo lighting_;
    bool isDarkCaster_;
};
