#include "Tarnwick/Render/Raster/SelectionSpinner.h"

#include <numbers>

SelectionSpinner::SelectionSpinner(int size) : size_(size), painter_(size, size) {
    constexpr double pi = std::numbers::pi;
    disc_.addEllipse({0, 0, 100, 100});
    // Half of a yin-yang figure: the upper half disc, with a round bulge below its right half
    // and a round notch out of its left half.
    swirl_.addArc({50, 50}, 50, pi, 0, true);
    swirl_.addArc({75, 50}, 25, 0, pi, true);
    swirl_.addArc({25, 50}, 25, 0, pi, false);
}

PixelImage SelectionSpinner::image(double phase) {
    constexpr double pi = std::numbers::pi;
    // The disc is painted over the last phase's picture: the swirl turns inside it.
    painter_.fillPath(disc_, CanvasColor::rgb(0, 0, 1), FillRule::winding, true);
    const CanvasTransform saved = painter_.transform();
    painter_.translateBy(50, 50);
    painter_.rotateBy(-2 * pi * phase);
    painter_.translateBy(-50, -50);
    painter_.fillPath(swirl_, CanvasColor::rgb(1, 1, 0), FillRule::winding, true);
    painter_.setTransform(saved);
    return painter_.image();
}
