#pragma once
// Which pixels of the frame bitmaps change from one scene to the next: a renderer paints only
// those again and keeps the rest of the last frame's bitmaps.

#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/PixelBox.h"

#include <optional>
#include <vector>

// The boxes of a `width` × `height` frame whose pixels may differ between playing `before` and
// playing `after` on freshly cleared bitmaps: around every record that is not part of a common
// run of both (a record that moved, came or went). No boxes: the scenes paint the same pixels.
// Nothing when only a whole repaint is sure to be right (a scene that changed where a record reads
// pixels other than its own: a sampled colour, a moved backdrop) or is about as cheap.
std::optional<std::vector<PixelBox>> changedAreas(const std::vector<DrawRecord>& before,
                                                  const std::vector<DrawRecord>& after, int width, int height);

// `boxes` grown so that each can be painted again by itself: a record of `scene` that samples its
// picture scaled or turned lies wholly inside any box it reaches (cairo steps through such a
// picture from the corner of the area it paints, so where that corner lies shifts the samples),
// and boxes that then overlap or touch are joined.
std::vector<PixelBox> repaintableAreas(std::vector<PixelBox> boxes, const std::vector<DrawRecord>& scene, int width,
                                       int height);

