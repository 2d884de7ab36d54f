#pragma once
// The two drawables of a name tag in the frame's drawing order: the tag itself
// (picture plus a clear patch of the darkness mask) and its lighting part (the darkness mask
// only, lit as the frame's lighting allows).

#include "TWProtocolLib/UdpFrame.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/Render/Scene/CharacterDrawable.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"

#include <cstdint>
#include <optional>
#include <string>

// The character it names is the one the tag belongs to, for the renderer's list of visible
// characters.
class NameTagDrawable final : public CharacterDrawable {
public:
    // x and y: the centre of the tag, from the centre of the play field, y downwards.
    NameTagDrawable(int layer, LayerType layerType, int layerBias, int x, int y, CachedImagePtr nameTag, double opacity,
                    std::optional<std::string> name, std::uint8_t mobileId, MobileType mobileType, bool beingIgnored);

    const CachedImagePtr& nameTag() const { return nameTag_; }
    double opacity() const { return opacity_; }

    CanvasRect draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache& imageCache) override;

private:
    CachedImagePtr nameTag_;
    double opacity_;
};

class NameTagLightingDrawable final : public QRCDrawable {
public:
    NameTagLightingDrawable(int layer, LayerType layerType, int layerBias, int x, int y, CachedImagePtr nameTag);

    const CachedImagePtr& nameTag() const { return nameTag_; }

    CanvasRect draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache& imageCache) override;

private:
    CachedImagePtr nameTag_;
};

// A tag into the picture at `opacity` (the picture's alpha is left at `opacity`) and its
// rectangle of the darkness mask black (no darkness) at the same alpha, so night never dims a tag.
void recordNametag(FrameRecorder& frame, const CachedImage& tag, CanvasRect rect, double opacity);
// The lighting part of a tag: its rectangle of the darkness mask black at alpha
// 1 − lightingScaleFactor.
void recordNametagLighting(FrameRecorder& frame, CanvasRect rect, double lightingScaleFactor);
