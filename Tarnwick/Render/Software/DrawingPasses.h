#pragma once
// The drawing passes of one software-rendered frame around the playing of its description: the
// frame bitmaps cleared, night and light colour composed over the picture (or its contrast
// raised), and the finished picture copied, scaled, into the target.

#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/Core/DisplayModes.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Render/Raster/TWSpeechBubbleFactory.h"
#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/FrameDescription.h"
#include "Tarnwick/Render/Scene/FrameDescriber.h"
#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Software/SoftwareFramePlayer.h"
#include "Tarnwick/Render/Scene/QRCDrawable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Fills the darkness mask with the open ground's darkness, the tint bitmap with the sky's tint
// and the picture with the background grey; clips and alpha of all three reset first.
void clearFrameBitmaps(Canvas& context, Canvas& shadowContext, Canvas& colorAdjust, const FrameLighting& lighting);
// The same inside `area` only (the drawing state is reset all the same).
void clearFrameBitmaps(Canvas& context, Canvas& shadowContext, Canvas& colorAdjust, const FrameLighting& lighting,
                       PixelBox area);

// Night: the tint laid over the picture as a colour blend and the picture darkened, both through
// the darkness mask ("Intense", "Normal", "Reduced"); nothing ("Disabled"); or the contrast
// raised instead ("High Contrast").
void composeLighting(Canvas& context, Canvas& shadowContext, Canvas& colorAdjust, const FrameLighting& lighting);
// The same on the pixels of `area` only.
void composeLighting(Canvas& context, Canvas& shadowContext, Canvas& colorAdjust, const FrameLighting& lighting,
                     PixelBox area);
inline void composeLighting(Canvas& context, Canvas& shadowContext, Canvas& colorAdjust,
                            const DrawConfigState& config) {
    composeLighting(context, shadowContext, colorAdjust, frameLighting(config));
}

// Spreads every colour channel away from mid-grey by `contrast` (1 leaves the picture alone).
void raiseContrast(Canvas& context, double contrast);
void raiseContrast(Canvas& context, double contrast, PixelBox area);
// The same on one 8-bit sRGB channel value.
std::uint8_t contrastChannel(std::uint8_t value, double contrast);

// The integer factor of the smooth upscale: enough for the picture to cover the target.
int resizeFactor(int imageWidth, int imageHeight, int targetWidth, int targetHeight);

// Copies the frame picture into `target` when the target is the picture's size times one whole
// factor, every picture pixel becoming a square of factor × factor pixels: what a nearest-neighbour
// stretch gives there, and what smoothing the exact upscale at its own size gives too. False (and
// nothing drawn) for other sizes and formats.
bool replicatePixels(Canvas& frame, Canvas& target);

// Copies the frame picture into the whole of `target`. "Jagged", or a target no larger than the
// picture: a nearest-neighbour stretch. A whole multiple of the picture: replicatePixels. Otherwise
// the pixels repeated by a whole factor into `resizeContext` (kept while the sizes stay), shrunk
// into the target with a bilinear filter.
void drawIntoTarget(Canvas& frame, Canvas& target, ScalingMode scalingMode, std::unique_ptr<Canvas>& resizeContext);
