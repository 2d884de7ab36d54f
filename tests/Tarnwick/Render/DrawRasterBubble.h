#pragma once
// Draws one placed bubble into a canvas as the renderers show it (bubbleDrawing()): for tests
// that look at a bubble's picture by itself, outside a frame.

#include "Tarnwick/Render/Raster/TWSpeechBubbleFactory.h"
#include "Tarnwick/Render/Software/Canvas.h"

inline void drawRasterBubble(Canvas& context, const TWSpeechBubbleFactory& factory,
                             const VisibleBubble<RasterBubbleImage>& bubble) {
    const BubbleDrawing drawing = bubbleDrawing(factory, bubble);
    context.drawImage(drawing.artwork, drawing.rect);
    context.drawImage(drawing.text, drawing.rect.offsetBy(drawing.textOffsetX, 0));
}
