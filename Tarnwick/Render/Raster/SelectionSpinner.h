#pragma once
// The software renderer's selection disc (see Scene/SelectionIndicatorDrawable.h), painted with the
// canvas at any turning phase.

#include "Tarnwick/Render/Raster/Canvas.h"

// Paints the disc at any turning phase into a bitmap of its own, reused for every phase.
class SelectionSpinner {
public:
    // The swirl's coordinates are laid out for size 100.
    explicit SelectionSpinner(int size);

    double size() const { return size_; }
    // The disc turned by `phase` (0 to 1) of a full turn, clockwise.
    CanvasImage image(double phase);

private:
    double size_;
    Canvas ctx_;
    CanvasPath path_;
};
