#pragma once
// The selection disc (see Scene/SelectionIndicatorDrawable.h), painted at any turning phase for
// both renderers.

#include "Tarnwick/DataFiles/PixelImage.h"
#include "Tarnwick/Render/Raster/CanvasPath.h"
#include "Tarnwick/Render/Raster/PixelPainter.h"

// Paints the disc at any turning phase into a bitmap of its own, reused for every phase.
class SelectionSpinner {
public:
    // The swirl's coordinates are laid out for size 100.
    explicit SelectionSpinner(int size);

    double size() const { return size_; }
    // The disc turned by `phase` (0 to 1) of a full turn, clockwise.
    PixelImage image(double phase);

private:
    double size_;
    PixelPainter painter_;
    CanvasPath disc_;
    CanvasPath swirl_;
};
