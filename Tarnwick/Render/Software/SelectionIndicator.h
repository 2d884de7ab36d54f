#pragma once
// The turning disc under the selected character: a yellow swirl on a blue disc, drawn half
// transparent and flattened under the character's feet, with the darkness cleared beneath it.

#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Software/QRCDrawable.h"

#include <cstdint>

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

class SelectionIndicatorDrawable final : public QRCDrawable {
public:
    SelectionIndicatorDrawable(CachedImagePtr image, std::int16_t x, std::int16_t y);

    const CachedImagePtr& image() const { return image_; }
    // Where the disc goes, relative to the centre of the play field (y up).
    const CanvasRect& drawBounds() const { return drawBounds_; }

    CanvasRect draw(QuartzRenderContext& renderer, const DrawConfigState& config, TWImageCache& imageCache) override;

private:
    CachedImagePtr image_;
    CanvasRect drawBounds_;
};
