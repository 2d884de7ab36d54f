/*
 * Paints name tags in two ways, each placing its rectangle with nametagRect from the renderer's
 * size, the game position and the tag's size. NameTagDrawable draws the tag's picture and blackens
 * the darkness mask beneath it at the same opacity; NameTagLightingDrawable touches the mask
 * alone, by the frame's lighting factor. Both return the rectangle they covered.
 */
#include "Tarnwick/Render/Software/NametagDrawables.h"

#include "Platform/Core/FatalError.h"
#include "Tarnwick/Render/Nametag.h"
#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/Software/QuartzRenderContext.h"

#include <utility>

NameTagDrawable::NameTagDrawable(int layer, LayerType layerType, int layerBias, int x, int y, CachedImagePtr nameTag,
                                 double opacity, std::optional<std::string> name, std::uint8_t mobileId,
                                 MobileType mobileType, bool beingIgnored)
    : QRCDrawable(layer, layerType, layerBias, x, y),
      nameTag_(std::move(nameTag)),
      opacity_(opacity),
      name_(std::move(name)),
      mobileId_(mobileId),
      mobileType_(mobileType),
      beingIgnored_(beingIgnored) {
    // Tests the member because the parameter has already been moved from; draw() dereferences the
    // tag without a check of its own.
    if (!nameTag_) fatalError("A name-tag drawable needs its tag");
}

CanvasRect NameTagDrawable::draw(QuartzRenderContext& renderer, const DrawConfigState&, TWImageCache&) {
    const CanvasRect rect = nametagRect(renderer.width(), renderer.height(), x(), y(), nameTag_->width, nameTag_->height);
    drawNametag(renderer.context(), renderer.shadowContext(), *nameTag_, rect, opacity_);
    return rect;
}

NameTagLightingDrawable::NameTagLightingDrawable(int layer, LayerType layerType, int layerBias, int x, int y,
                                                 CachedImagePtr nameTag)
    : QRCDrawable(layer, layerType, layerBias, x, y), nameTag_(std::move(nameTag)) {
    if (!nameTag_) fatalError("A name-tag drawable needs its tag");
}

CanvasRect NameTagLightingDrawable::draw(QuartzRenderContext& renderer, const DrawConfigState& config, TWImageCache&) {
    const CanvasRect rect = nametagRect(renderer.width(), renderer.height(), x(), y(), nameTag_->width, nameTag_->height);
    drawNametagLighting(renderer.shadowContext(), rect, config.lightingScaleFactor);
    return rect;
}

void drawNametag(Canvas& context, Canvas& shadowContext, const CachedImage& tag, CanvasRect rect, double opacity) {
    // A tag without frames puts down no picture, yet its rectangle is still filled in the mask.
    if (!tag.frames.empty()) {
        // Set outside a saved state, so this alpha stays in the context after the return.
        context.setAlpha(opacity);
        context.drawImage(CanvasImage(tag.frames.front()), rect);
    }
    shadowContext.saveGState();
    shadowContext.setFillColor(CanvasColor::grey(0, opacity));
    shadowContext.fillRect(rect);
    shadowContext.restoreGState();
}

void drawNametagLighting(Canvas& shadowContext, CanvasRect rect, double lightingScaleFactor) {
    shadowContext.saveGState();
    // A factor of 1 gives alpha 0 and leaves the mask as it was; 0.25 lays black over it at 0.75.
    shadowContext.setFillColor(CanvasColor::grey(0, 1 - lightingScaleFactor));
    shadowContext.fillRect(rect);
    shadowContext.restoreGState();
}
