#include "Tarnwick/Render/Raster/SelectionSpinner.h"

#include <cmath>
#include <numbers>

SelectionSpinner::SelectionSpinner(int size) : size_(size), ctx_(size, size, CanvasFormat::rgba) {
    ctx_.setShouldAntialias(true);
    ctx_.setInterpolationQuality(InterpolationQuality::defaultQuality);
    constexpr double pi = std::numbers::pi;
    // Half of a yin-yang figure: the upper half disc, with a round bulge below its right half
    // and a round notch out of its left half.
    path_.addArc({50, 50}, 50, pi, 0, true);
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
