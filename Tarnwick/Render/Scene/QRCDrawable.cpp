/*
 * Puts drawables into painting order and builds the draw records that several kinds of drawable
 * have in common. The sort compares five keys and keeps insertion order on ties, so the order in
 * which a scene is filled matters. The recording helpers paint nothing themselves: each fills in
 * one or more records and appends them to the frame, where a later record lies over an earlier
 * one. Lit and ambient pictures each record a pair, first for the darkness and then for the tint.
 */
#include "Tarnwick/Render/Scene/QRCDrawable.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

std::optional<LayerType> layerTypeFromRawValue(std::int64_t rawValue) {
    switch (rawValue) {
    case 1: return LayerType::light;
    case 2: return LayerType::shadow;
    case 3: return LayerType::image;
    default: return std::nullopt;
    }
}

bool drawsBefore(const QRCDrawable& a, const QRCDrawable& b) {
    // Tuples compare key by key, so a later key counts only when all earlier ones are equal: layer
    // 2 in the image pass still comes before layer 3 in the light pass.
    return std::make_tuple(a.layer(), int(a.layerType()), a.layerBias(), a.y(), a.x()) <
           std::make_tuple(b.layer(), int(b.layerType()), b.layerBias(), b.y(), b.x());
}

void sortIntoDrawingOrder(DrawableList& drawables) {
    // The sort must be stable, since two drawables at one position with equal layer, pass and bias
    // have no other rule to order them.
    std::stable_sort(drawables.begin(), drawables.end(),
                     [](const std::unique_ptr<QRCDrawable>& a, const std::unique_ptr<QRCDrawable>& b) {
                         return drawsBefore(*a, *b);
                     });
}

namespace drawing {

DrawRecord silhouette(DrawRole role, DrawTarget target, const PixelImage& frame, CanvasRect rect, CanvasColor color,
                      BlendMode blend, double alpha) {
    DrawRecord record;
    record.role = role;
    record.target = target;
    record.paint = DrawPaint::silhouette;
    record.image = frame;
    record.rect = rect;
    record.color = color;
    record.blend = blend;
    record.alpha = alpha;
    return record;
}

void recordPicture(FrameRecorder& frame, const PixelImage& picture, CanvasRect rect, double alpha) {
    DrawRecord record;
    record.role = DrawRole::picture;
    record.image = picture;
    record.rect = rect;
    record.alpha = alpha;
    frame.add(std::move(record));
    frame.setPictureAlpha(alpha);
}

void recordOutline(FrameRecorder& frame, const PixelImage& picture, CanvasRect rect, int spread, int step,
                   double alpha) {
    // Spread 2 with step 2 visits −2, 0 and 2 on both axes and so records nine silhouettes, the
    // unshifted one included. The step must be positive or the loops never end, and it must divide
    // twice the spread for the outline to be even on both sides.
    for (int dx = -spread; dx <= spread; dx += step)
        for (int dy = -spread; dy <= spread; dy += step)
            frame.add(silhouette(DrawRole::outline, DrawTarget::picture, picture, rect.offsetBy(dx, dy),
                                 CanvasColor::white(), BlendMode::normal, alpha));
}

// Only equality of the channels counts, not brightness, so 128, 128, 128 is white light too.
bool isWhiteLight(const TWLightingInfo& light) { return light.red == light.green && light.green == light.blue; }

CanvasColor colorOf(const TWLightingInfo& light) {
    return CanvasColor::rgb(light.red / 255.0, light.green / 255.0, light.blue / 255.0);
}

void recordLitPicture(FrameRecorder& frame, const PixelImage& picture, CanvasRect rect, CanvasColor darkness,
                      const TWLightingInfo& light) {
    // Copy blending replaces the darkness already recorded under the picture instead of mixing
    // with it.
    frame.add(silhouette(DrawRole::light, DrawTarget::darkness, picture, rect, darkness, BlendMode::copy));
    if (isWhiteLight(light)) {
        DrawRecord own;
        own.role = DrawRole::light;
        own.target = DrawTarget::tint;
        own.image = picture;
        own.rect = rect;
        own.blend = BlendMode::copy;
        own.clipToImage = true;
        frame.add(std::move(own));
    } else {
        frame.add(silhouette(DrawRole::light, DrawTarget::tint, picture, rect, colorOf(light), BlendMode::copy));
    }
}

void recordAmbientSilhouettes(FrameRecorder& frame, const PixelImage& picture, CanvasRect rect, LightingMode mode,
                              CanvasColor shade, CanvasColor tint, int x, int y) {
    const bool intense = mode == LightingMode::intense;
    // The shade and tint passed in are recorded in every mode; under "Intense" the colour source
    // is switched as well.
    DrawRecord darkness = silhouette(DrawRole::shadow, DrawTarget::darkness, picture, rect, shade);
    if (intense) darkness.colorSource = DrawColorSource::darknessUnder;
    frame.add(std::move(darkness));
    DrawRecord tinted = silhouette(DrawRole::shadow, DrawTarget::tint, picture, rect, tint);
    if (intense) {
        tinted.colorSource = DrawColorSource::tintAt;
        // The sample point stays in game coordinates, unlike the rectangle, which is in bitmap
        // coordinates.
        tinted.samplePoint = {double(x), double(y)};
    }
    frame.add(std::move(tinted));
}

void recordLightDisc(FrameRecorder& frame, DrawTarget target, DrawPaint gradient, double cx, double cy, double r,
                     CanvasColor color, double alpha, BlendMode mode) {
    // Written as a negation so that NaN is turned away too, since every comparison with NaN is
    // false.
    if (!(r > 0) || !std::isfinite(r)) return;
    DrawRecord record;
    record.role = DrawRole::light;
    record.target = target;
    record.paint = gradient;
    record.center = {cx, cy};
    record.radius = r;
    // The rectangle is the full square around the disc: centre (50, 40) with radius 10 gives
    // origin (40, 30) and size 20 × 20.
    record.rect = {cx - r, cy - r, 2 * r, 2 * r};
    record.color = color;
    record.alpha = alpha;
    record.blend = mode;
    frame.add(std::move(record));
}

}  // namespace drawing
