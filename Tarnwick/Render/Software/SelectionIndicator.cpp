/*
 * Draws the turning disc in two steps. The spinner paints the swirl at a given phase into its own
 * bitmap; the drawable fixes its bounds once from the character's image, then on each draw derives
 * the phase from the frame number, scales the spinner's image into those bounds and blackens the
 * same ellipse in the darkness mask.
 */
#include "Tarnwick/Render/Software/SelectionIndicator.h"

#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/Software/QuartzRenderContext.h"

#include <cmath>
#include <numbers>

SelectionSpinner::SelectionSpinner(int size) : size_(size), ctx_(size, size, CanvasFormat::rgba) {
    ctx_.setShouldAntialias(true);
    ctx_.setInterpolationQuality(InterpolationQuality::defaultQuality);
    constexpr double pi = std::numbers::pi;
    // Half of a yin-yang figure: the upper half disc, with a round bulge below its right half
    // and a round notch out of its left half.
    path_.addArc({50, 50}, 50, pi, 0, true);
    // Each arc starts where the last one ended, (100, 50) here and (50, 50) next, so the outline
    // closes at (0, 50).
    path_.addArc({75, 50}, 25, 0, pi, true);
    path_.addArc({25, 50}, 25, 0, pi, false);
}

CanvasImage SelectionSpinner::image(double phase) {
    constexpr double pi = std::numbers::pi;
    ctx_.setFillColor(CanvasColor::rgb(0, 0, 1));
    ctx_.fillEllipse({0, 0, 100, 100});
    ctx_.setFillColor(CanvasColor::rgb(1, 1, 0));
    ctx_.saveGState();
    ctx_.translateBy(50, 50);
    ctx_.rotateBy(-2 * pi * phase);
    ctx_.translateBy(-50, -50);
    ctx_.fillPath(path_, FillRule::winding);
    ctx_.restoreGState();
    return ctx_.makeImage();
}

SelectionIndicatorDrawable::SelectionIndicatorDrawable(CachedImagePtr image, std::int16_t x, std::int16_t y)
    : QRCDrawable(image ? image->layer : 0, LayerType::image, -2, x, y), image_(std::move(image)) {
    const double w = image_ ? image_->width : 0;
    const double h = image_ ? image_->height : 0;
    const double third = (w + 8) / 3;
    // For a 40 by 60 image third is 16: the box starts at x - 24 and -y - 45 and measures 47 by
    // 32. Without an image it shrinks to 7 by 5.
    drawBounds_ = {double(x) - std::trunc(w / 2 + 0.5) - 4, double(-y) - std::trunc(h * 0.5 - 0.5) - std::trunc(third),
                   w + 7, std::trunc(2 * third)};
}

CanvasRect SelectionIndicatorDrawable::draw(QuartzRenderContext& renderer, const DrawConfigState& config,
                                            TWImageCache&) {
    // One turn takes 150 frames. The remainder keeps the sign of the frame number, so -30 is
    // lifted to 120, phase 0.8.
    const std::int64_t frame = config.frameNumber % 150;
    const double phase = double(frame < 0 ? frame + 150 : frame) / 150.0;
    const CanvasRect r = drawBounds_.offsetBy(renderer.width() * 0.5, renderer.height() * 0.5);

    Canvas& context = renderer.context();
    context.saveGState();
    context.setAlpha(0.5);
    context.drawImage(renderer.selectionSpinner().image(phase), r);
    context.restoreGState();

    // Black in the darkness mask: the disc is never darkened.
    Canvas& shadow = renderer.shadowContext();
    shadow.saveGState();
    shadow.setFillColor(CanvasColor::black());
    shadow.fillEllipse(r);
    shadow.restoreGState();
    return r;
}
