#pragma once
// The drawables of the static pictures of a frame (ground, walls, trees, lamps): a picture that is
// no shadow, a picture that is itself a shadow, and the light of a picture that emits one.

#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"

#include <cstdint>

class StaticNonShadowDrawable final : public QRCDrawable {
public:
    StaticNonShadowDrawable(CachedImagePtr image, int x, int y);
    const CachedImagePtr& image() const { return image_; }

    // The frame index shown at this draw: 0 for a one-frame picture, else an entry of the
    // animation list picked by frame number (or at random); nothing when the picture does not
    // have the frame the list names.
    static std::optional<std::size_t> frameIndex(const CachedImage& image, std::int64_t frameNumber,
                                                 FrameRecorder& frame);

    CanvasRect draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache& imageCache) override;

private:
    CachedImagePtr image_;
};

class StaticShadowDrawable final : public QRCDrawable {
public:
    StaticShadowDrawable(CachedImagePtr image, int x, int y);
    const CachedImagePtr& image() const { return image_; }

    CanvasRect draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache& imageCache) override;

private:
    CachedImagePtr image_;
};

class StaticLightDrawable final : public QRCDrawable {
public:
    // Bias = the light record's layer.
    StaticLightDrawable(const CachedImage& image, const TWLightingInfo& lighting, int x, int y);
    const TWLightingInfo& lighting() const { return lighting_; }

    CanvasRect draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache& imageCache) override;

private:
    bool flickersLighting_;
    int imageWidth_;
    int imageHeight_;
    TWLightingInfo lighting_;
};
