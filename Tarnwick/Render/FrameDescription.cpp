/*
 * Turns a record's move into one affine matrix, compares records by value, and derives the
 * frame-wide lighting from the draw configuration.
 */
#include "Tarnwick/Render/FrameDescription.h"

#include <cmath>

CanvasTransform DrawTransform::matrix() const {
    // offset · pivot · rotation · scale · −pivot, as the canvas applies them one after another.
    const double cosine = std::cos(rotation);
    const double sine = std::sin(rotation);
    CanvasTransform m;
    // Each scale factor multiplies a whole column, so the shape is scaled along its own axes
    // before it turns.
    m.a = cosine * scaleX;
    m.b = sine * scaleX;
    m.c = -sine * scaleY;
    m.d = cosine * scaleY;
    // The pivot itself moves by the offset alone: unrotated, with scaleX 2 and pivot.x 10, tx is
    // offset.x − 10, so x = 10 lands on offset.x + 10.
    m.tx = offset.x + pivot.x - (m.a * pivot.x + m.c * pivot.y);
    m.ty = offset.y + pivot.y - (m.b * pivot.x + m.d * pivot.y);
    return m;
}

bool DrawRecord::operator==(const DrawRecord& o) const {
    // Every field takes part; one added to DrawRecord but not here would let differing records
    // compare equal.
    return role == o.role && target == o.target && paint == o.paint && image.sharesPixelsWith(o.image) &&
           rect == o.rect && transform == o.transform && color == o.color && colorSource == o.colorSource &&
           samplePoint == o.samplePoint && center == o.center && radius == o.radius && alpha == o.alpha &&
           blend == o.blend && clipToImage == o.clipToImage && smooth == o.smooth && phase == o.phase && keys == o.keys;
}

FrameLighting frameLighting(const DrawConfigState& config) {
    FrameLighting lighting;
    lighting.mode = config.lightingMode;
    lighting.scaling = config.scalingMode;
    lighting.background = CanvasColor::grey(backgroundGrey);
    lighting.darknessClear = config.ambientLightShadowShade;
    lighting.tintClear = config.ambientColorAdjustShade;
    // Weakens as effectiveNight grows: 0 gives 0.7, 1 gives 0.35.
    lighting.darkening = 0.7 / (config.effectiveNight + 1);
    lighting.contrast = highContrastAmount;
    return lighting;
}
