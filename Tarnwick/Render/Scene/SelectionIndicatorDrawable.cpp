/*
 * Fits a flat disc to the size of the character's picture once, in the constructor, then at draw
 * time shifts that box to the middle of the bitmap and records two shapes over it, one for the
 * picture and one for the darkness mask.
 */
#include "Tarnwick/Render/Scene/SelectionIndicatorDrawable.h"

#include "Tarnwick/Render/SceneTypes.h"

#include <cmath>

SelectionIndicatorDrawable::SelectionIndicatorDrawable(CachedImagePtr image, std::int16_t x, std::int16_t y)
    : QRCDrawable(image ? image->layer : 0, LayerType::image, -2, x, y), image_(std::move(image)) {
    const double w = image_ ? image_->width : 0;
    const double h = image_ ? image_->height : 0;
    const double third = (w + 8) / 3;
    // y is negated because this box has y up. A 40 × 60 picture at (0, 0) gives third = 16 and the
    // box (-24, -45, 47, 32).
    drawBounds_ = {double(x) - std::trunc(w / 2 + 0.5) - 4, double(-y) - std::trunc(h * 0.5 - 0.5) - std::trunc(third),
                   w + 7, std::trunc(2 * third)};
}

CanvasRect SelectionIndicatorDrawable::draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache&) {
    const std::int64_t frameNumber = config.frameNumber % 150;
    const CanvasRect r = drawBounds_.offsetBy(frame.width() * 0.5, frame.height() * 0.5);

    DrawRecord disc;
    disc.role = DrawRole::selection;
    disc.paint = DrawPaint::spinner;
    // The remainder keeps the sign of the frame number, so -1 becomes 149 and the phase stays
    // within 0 to 1.
    disc.phase = double(frameNumber < 0 ? frameNumber + 150 : frameNumber) / 150.0;
    disc.rect = r;
    disc.alpha = 0.5;
    frame.add(std::move(disc));

    // Black in the darkness mask: the disc is never darkened.
    DrawRecord clear;
    clear.role = DrawRole::selection;
    clear.target = DrawTarget::darkness;
    clear.paint = DrawPaint::ellipse;
    clear.rect = r;
    clear.color = CanvasColor::black();
    frame.add(std::move(clear));
    return r;
}
