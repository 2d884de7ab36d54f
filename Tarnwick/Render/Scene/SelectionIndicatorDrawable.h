#pragma once
// The turning disc under the selected character: a yellow swirl on a blue disc, drawn half
// transparent and flattened under the character's feet, with the darkness cleared beneath it.
// Each renderer paints the disc itself at the phase the record carries.

#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"

#include <cstdint>

class SelectionIndicatorDrawable final : public QRCDrawable {
public:
    SelectionIndicatorDrawable(CachedImagePtr image, std::int16_t x, std::int16_t y);

    const CachedImagePtr& image() const { return image_; }
    // Where the disc goes, relative to the centre of the play field (y up).
    const CanvasRect& drawBounds() const { return drawBounds_; }

    CanvasRect draw(FrameRecorder& frame, const DrawConfigState& config, TWImageCache& imageCache) override;

private:
    CachedImagePtr image_;
    CanvasRect drawBounds_;
};
