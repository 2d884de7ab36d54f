/*
 * Turns a finished tag picture into draw records. The tag drawable records the picture and a patch
 * of the darkness mask; the lighting drawable records a mask patch alone. Both work out their
 * rectangle from the same formula, so a pair built with one position and one picture covers the
 * same pixels. The rectangle is also what draw() returns.
 */
#include "Tarnwick/Render/Scene/NametagDrawables.h"

#include "Platform/Core/FatalError.h"
#include "Tarnwick/Render/Raster/TWNametagCache.h"
#include "Tarnwick/Render/SceneTypes.h"

#include <utility>

NameTagDrawable::NameTagDrawable(int layer, LayerType layerType, int layerBias, int x, int y, CachedImagePtr nameTag,
                                 double opacity, std::optional<std::string> name, std::uint8_t mobileId,
                                 MobileType mobileType, bool beingIgnored)
    : CharacterDrawable(layer, layerType, layerBias, x, y, {std::move(name), mobileId, mobileType, beingIgnored, true}),
      nameTag_(std::move(nameTag)),
      opacity_(opacity) {
    // Checked here because draw() reads the picture's size through this pointer without testing
    // it.
    if (!nameTag_) fatalError("A name-tag drawable needs its tag");
}

CanvasRect NameTagDrawable::draw(FrameRecorder& frame, const DrawConfigState&, TWImageCache&) {
    const CanvasRect rect = nametagRect(frame.width(), frame.height(), x(), y(), nameTag_->width, nameTag_->height);
    recordNametag(frame, *nameTag_, rect, opacity_);
    return rect;
}

NameTagLightingDrawable::NameTagLightingDrawable(int layer, LayerType layerType, int layerBias, int x, int y,
                                                 CachedImagePtr nameTag)
    : QRCDrawable(layer, layerType, layerBias, x, y), nameTag_(std::move(nameTag)) {
    if (!nameTag_) fatalError("A name-tag drawable needs its tag");
}

CanvasRect NameTagLightingDrawable::draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache&) {
    const CanvasRect rect = nametagRect(frame.width(), frame.height(), x(), y(), nameTag_->width, nameTag_->height);
    recordNametagLighting(frame, rect, config.lightingScaleFactor);
    return rect;
}

void recordNametag(FrameRecorder& frame, const CachedImage& tag, CanvasRect rect, double opacity) {
    // A tag without frames records no picture and leaves the picture's alpha alone, yet its mask
    // patch below is still recorded.
    if (!tag.frames.empty()) {
        DrawRecord picture;
        picture.role = DrawRole::tag;
        picture.image = tag.frames.front();
        picture.rect = rect;
        picture.alpha = opacity;
        frame.add(std::move(picture));
        frame.setPictureAlpha(opacity);
    }
    DrawRecord clear;
    clear.role = DrawRole::tag;
    clear.target = DrawTarget::darkness;
    clear.paint = DrawPaint::fill;
    clear.rect = rect;
    // The patch fades with the tag: a tag at opacity 0.25 clears the darkness with alpha 0.25
    // only.
    clear.color = CanvasColor::grey(0, opacity);
    frame.add(std::move(clear));
}

void recordNametagLighting(FrameRecorder& frame, CanvasRect rect, double lightingScaleFactor) {
    DrawRecord lit;
    lit.role = DrawRole::tag;
    lit.target = DrawTarget::darkness;
    lit.paint = DrawPaint::fill;
    lit.rect = rect;
    // A factor of 0.3 gives black at alpha 0.7, and a factor of 1 gives alpha 0, which leaves the
    // mask as it was. The factor is not clamped here.
    lit.color = CanvasColor::grey(0, 1 - lightingScaleFactor);
    frame.add(std::move(lit));
}
